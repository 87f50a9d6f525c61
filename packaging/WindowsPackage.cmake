# What the Windows build ships: version resources in both programs, stripped programs, the zip's
# README and licences, and the installer's source for wixl (scripts/build-windows.sh makes the
# zip and the MSI from them).

set(HIDFW_WINDOWS_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)
set(HIDFW_WINDOWS_OUT ${CMAKE_BINARY_DIR}/packaging)
include(${CMAKE_CURRENT_LIST_DIR}/Words.cmake)
string(REPLACE "." "," HIDFW_RC_VERSION_COMMAS "${PROJECT_VERSION},0")
# The zip's name and its folder's, also the folder that the MSI takes its files from.
set(HIDFW_WINDOWS_PACKAGE_NAME "hidfw${HIDFW_PACKAGE_NAME_SUFFIX}-${HIDFW_FULL_VERSION}-windows-x64")
file(WRITE ${HIDFW_WINDOWS_OUT}/package-name "${HIDFW_WINDOWS_PACKAGE_NAME}\n")

# <target> <description>: the target's version resource; the program is linked stripped.
function(hidfw_windows_program target description)
  set(HIDFW_RC_NAME ${target})
  set(HIDFW_RC_FILE ${target}.exe)
  set(HIDFW_RC_DESCRIPTION "${description}")
  configure_file(${HIDFW_WINDOWS_PACKAGING_DIR}/version.rc.in
                 ${HIDFW_WINDOWS_OUT}/${target}-version.rc @ONLY)
  target_sources(${target} PRIVATE ${HIDFW_WINDOWS_OUT}/${target}-version.rc)
  target_link_options(${target} PRIVATE -s)
endfunction()
enable_language(RC)
hidfw_windows_program(hidfw-cli "${HIDFW_CLI_SUMMARY}")
hidfw_windows_program(hidfw "${HIDFW_WINDOW_NAME}")

configure_file(${HIDFW_WINDOWS_PACKAGING_DIR}/README.txt.in ${HIDFW_WINDOWS_OUT}/README.txt @ONLY)

# The licences of hidfw and of what is compiled into the programs, from Debian's own copyright
# files of the headers and runtimes that the build takes.
set(_licences
    "hidfw.txt=${PROJECT_SOURCE_DIR}/LICENSE"
    "CLI11.txt=/usr/share/doc/libcli11-dev/copyright"
    "nlohmann-json.txt=/usr/share/doc/nlohmann-json3-dev/copyright"
    "mingw-w64-runtime.txt=/usr/share/doc/mingw-w64-common/copyright"
    "gcc-runtime.txt=/usr/share/doc/gcc-mingw-w64-base/copyright")
set(HIDFW_MSI_LICENCE_FILES "")
set(_first TRUE)
foreach(_licence IN LISTS _licences)
  string(REGEX MATCH "^([^=]+)=(.*)$" _ "${_licence}")
  set(_name "${CMAKE_MATCH_1}")
  set(_from "${CMAKE_MATCH_2}")
  if(NOT EXISTS "${_from}")
    message(FATAL_ERROR "The Windows build's licence notice ${_from} is missing (its package)")
  endif()
  configure_file("${_from}" ${HIDFW_WINDOWS_OUT}/licences/${_name} COPYONLY)
  string(MAKE_C_IDENTIFIER "Licence_${_name}" _id)
  set(_keypath "")
  if(_first)
    set(_keypath " KeyPath=\"yes\"")
    set(_first FALSE)
  endif()
  string(APPEND HIDFW_MSI_LICENCE_FILES
         "              <File Id=\"${_id}\" Name=\"${_name}\" Source=\"../${HIDFW_WINDOWS_PACKAGE_NAME}/licences/${_name}\"${_keypath}/>\n")
endforeach()

# The installer. Its codes are derived from the vendor's names, so that each vendor's build is a
# product of its own and the same build gives the same codes; a new version is a new product.
set(_namespace 6f1d4b1e-9d43-4c4a-8b43-2a7f0c6c3d10)
set(_vendor "${HIDFW_VENDOR_NAME}${HIDFW_PACKAGE_NAME_SUFFIX}")
string(UUID HIDFW_MSI_UPGRADE_CODE NAMESPACE ${_namespace} NAME "upgrade ${_vendor}" TYPE SHA1 UPPER)
string(UUID HIDFW_MSI_PRODUCT_CODE NAMESPACE ${_namespace}
       NAME "product ${_vendor} ${HIDFW_FULL_VERSION}" TYPE SHA1 UPPER)
foreach(_component CLI WINDOW README LICENCES IMAGES)
  string(UUID HIDFW_MSI_GUID_${_component} NAMESPACE ${_namespace}
         NAME "component ${_vendor} ${_component}" TYPE SHA1 UPPER)
endforeach()
# The MSI takes its files from the zip's folder that scripts/build-windows.sh fills (and signs),
# by paths relative to the .wxs file's folder, as wixl wants them.
set(HIDFW_MSI_CLI_EXE ../${HIDFW_WINDOWS_PACKAGE_NAME}/hidfw-cli.exe)
set(HIDFW_MSI_WINDOW_EXE ../${HIDFW_WINDOWS_PACKAGE_NAME}/hidfw.exe)
set(HIDFW_MSI_README ../${HIDFW_WINDOWS_PACKAGE_NAME}/README.txt)
get_target_property(_window_folder hidfw BINARY_DIR)
file(RELATIVE_PATH HIDFW_MSI_ICON ${HIDFW_WINDOWS_OUT} ${_window_folder}/cars.ico)
configure_file(${HIDFW_WINDOWS_PACKAGING_DIR}/hidfw.wxs.in ${HIDFW_WINDOWS_OUT}/hidfw.wxs @ONLY)
