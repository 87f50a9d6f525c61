# Firmware images that a vendor bundles with the package: -DHIDFW_FIRMWARE_IMAGES="a/VELTRO.bin;..."
# They are installed read-only (root's, mode 0644) into the program folder, the first place the
# programs look, so that a bundled image wins over one a user or an administrator puts elsewhere.
#
# Included by Packaging.cmake, or run as a script (that is how the tests check a list of their own):
#   cmake "-DIMAGES=a/VELTRO.bin;b/DEDUZI-D50.bin" -DHEADER=update/FirmwareImage.h -P FirmwareImages.cmake

# Stops the configure step unless every one of IMAGES exists, has a name the programs look for (the
# names and the record size are read from HEADER, the core's own definitions), holds a whole,
# positive number of records, and no name comes twice.
function(hidfw_check_firmware_images IMAGES HEADER)
  file(STRINGS "${HEADER}" _lines REGEX "(ImageName|ImageRecordSize) = ")
  set(_names)
  set(_record_size)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "ImageName = \"([^\"]+)\"")
      list(APPEND _names "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "ImageRecordSize = ([0-9]+)")
      set(_record_size "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT _names OR NOT _record_size)
    message(FATAL_ERROR "The image names and record size cannot be read from ${HEADER}")
  endif()
  string(REPLACE ";" " or " _names_text "${_names}")

  set(_seen)
  foreach(_image IN LISTS IMAGES)
    if(NOT EXISTS "${_image}" OR IS_DIRECTORY "${_image}")
      message(FATAL_ERROR "HIDFW_FIRMWARE_IMAGES: '${_image}' is not a file")
    endif()
    get_filename_component(_name "${_image}" NAME)
    list(FIND _names "${_name}" _known)
    if(_known EQUAL -1)
      message(FATAL_ERROR "HIDFW_FIRMWARE_IMAGES: '${_image}' is named ${_name}; the programs "
                          "look only for ${_names_text}")
    endif()
    list(FIND _seen "${_name}" _again)
    if(NOT _again EQUAL -1)
      message(FATAL_ERROR "HIDFW_FIRMWARE_IMAGES: ${_name} is given twice")
    endif()
    list(APPEND _seen "${_name}")
    file(SIZE "${_image}" _size)
    math(EXPR _rest "${_size} % ${_record_size}")
    if(_size EQUAL 0 OR NOT _rest EQUAL 0)
      message(FATAL_ERROR "HIDFW_FIRMWARE_IMAGES: '${_image}' holds ${_size} bytes, not a whole "
                          "number of ${_record_size}-byte records")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(required IMAGES HEADER)
    if(NOT DEFINED ${required})
      message(FATAL_ERROR "Set -D${required}=...")
    endif()
  endforeach()
  hidfw_check_firmware_images("${IMAGES}" "${HEADER}")
endif()
