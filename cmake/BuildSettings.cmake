# The build's numeric settings: the accepted-device table and the loader command.
#
# Included by the top-level CMakeLists.txt and by packaging/UdevRule.cmake. Run as a script, it
# checks the settings it is given (the defaults otherwise) and prints them as the build would use
# them; that is how the tests try a table of settings:
#   cmake -DHIDFW_ACCEPTED_VENDOR_ID=0x1234 -P cmake/BuildSettings.cmake

include_guard(GLOBAL)

# The defaults are placeholders from the open pid.codes test range; a product build sets its own,
# e.g. -DHIDFW_ACCEPTED_VENDOR_ID=0x1234.
set(HIDFW_ACCEPTED_VENDOR_ID "0x1209" CACHE STRING "USB vendor ID of accepted boards")
set(HIDFW_ACCEPTED_PRODUCT_IDS "0x0001;0x0002;0x0003;0x0004;0x0005;0x0006;0x0007;0x0008"
    CACHE STRING "The USB product IDs of accepted boards, one or more")
set(HIDFW_ALTERNATE_IMAGE_PRODUCT_ID "0x0008" CACHE STRING
    "Product ID (one of the accepted ones) whose boards get the alternate image")
set(HIDFW_LOADER_SIGNATURE "0xB0;0x07;0x1D" CACHE STRING
    "Three bytes that make a board restart into its loader")

# The group that the udev rule lets open the boards besides the user at the seat (Debian's
# convention for devices that such users may use).
set(HIDFW_UDEV_GROUP "plugdev")

# Writes into OUT_VAR the number NUMBER in one spelling: 0x, then upper-case hex digits.
function(hidfw_hex OUT_VAR NUMBER)
  math(EXPR hex "${NUMBER}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" hex "${hex}")
  string(TOUPPER "${hex}" hex)
  set(${OUT_VAR} "0x${hex}" PARENT_SCOPE)
endfunction()

# Writes into OUT_VAR the number that TEXT spells, as hidfw_hex spells it. TEXT is hex with a 0x or
# 0X prefix (0x1209) or decimal (4617), with any number of leading zeros; anything else, and any
# number above MAX, stops the build with an error that names SETTING.
function(hidfw_number OUT_VAR SETTING TEXT MAX)
  string(STRIP "${TEXT}" text)
  hidfw_hex(max_hex "${MAX}")
  if(text MATCHES "^0[xX]([0-9a-fA-F]+)$")
    set(digits "${CMAKE_MATCH_1}")
    set(prefix "0x")
    set(longest 8)
  elseif(text MATCHES "^[0-9]+$")
    set(digits "${text}")
    set(prefix "")
    set(longest 9)
  else()
    message(FATAL_ERROR "${SETTING}: '${TEXT}' is not a number; write it in hex (0x1209) or "
                        "in decimal (4617)")
  endif()
  # Without its leading zeros (REGEX REPLACE would take "^0+" again after each match).
  string(REGEX MATCH "[^0].*$|0$" digits "${digits}")
  # The length is checked first, so that no number of digits can overflow the arithmetic.
  string(LENGTH "${digits}" length)
  set(value -1)
  if(NOT length GREATER longest)
    math(EXPR value "${prefix}${digits}")
  endif()
  if(value EQUAL -1 OR value GREATER MAX)
    message(FATAL_ERROR "${SETTING}: ${TEXT} is too large; the largest allowed is ${max_hex}")
  endif()
  hidfw_hex(value "${value}")
  set(${OUT_VAR} "${value}" PARENT_SCOPE)
endfunction()

# Writes into OUT_VAR the numbers of the list LIST, each at most MAX, as "n1, n2, ..." for a C++
# initialiser, and into OUT_VAR_COUNT how many there are. The list must hold at least MIN_COUNT
# and, unless MAX_COUNT is empty, at most MAX_COUNT of them. With DISTINCT, no number may be there
# twice, however it is spelled.
function(hidfw_number_list OUT_VAR SETTING LIST MIN_COUNT MAX_COUNT MAX WHAT)
  cmake_parse_arguments(PARSE_ARGV 7 arg "DISTINCT" "" "")
  list(LENGTH LIST length)
  if(MIN_COUNT EQUAL MAX_COUNT)
    set(wanted "${MIN_COUNT}")
  elseif(MAX_COUNT STREQUAL "" AND MIN_COUNT EQUAL 1)
    set(wanted "one or more")
  elseif(MAX_COUNT STREQUAL "")
    set(wanted "at least ${MIN_COUNT}")
  else()
    set(wanted "${MIN_COUNT} to ${MAX_COUNT}")
  endif()
  if(length LESS MIN_COUNT OR (NOT MAX_COUNT STREQUAL "" AND length GREATER MAX_COUNT))
    message(FATAL_ERROR "${SETTING} must hold ${wanted} ${WHAT}, it holds ${length}")
  endif()
  set(seen)
  set(spelled)
  foreach(item IN LISTS LIST)
    hidfw_number(value "${SETTING}" "${item}" ${MAX})
    list(FIND seen ${value} earlier)
    if(arg_DISTINCT AND NOT earlier EQUAL -1)
      list(GET spelled ${earlier} first)
      message(FATAL_ERROR "${SETTING} must hold distinct ${WHAT}: '${first}' and '${item}' are "
                          "the same number")
    endif()
    list(APPEND seen ${value})
    list(APPEND spelled "${item}")
  endforeach()
  string(REPLACE ";" ", " text "${seen}")
  set(${OUT_VAR} "${text}" PARENT_SCOPE)
  set(${OUT_VAR}_COUNT "${length}" PARENT_SCOPE)
endfunction()

# Checks the settings and sets, for BuildConfig.h.in, HIDFW_ACCEPTED_VENDOR_ID_VALUE,
# HIDFW_ACCEPTED_PRODUCT_IDS_LIST (and HIDFW_ACCEPTED_PRODUCT_IDS_LIST_COUNT, how many),
# HIDFW_ALTERNATE_IMAGE_PRODUCT_ID_VALUE and HIDFW_LOADER_SIGNATURE_LIST, each number as hidfw_hex
# spells it.
macro(hidfw_check_build_settings)
  hidfw_number(HIDFW_ACCEPTED_VENDOR_ID_VALUE HIDFW_ACCEPTED_VENDOR_ID
               "${HIDFW_ACCEPTED_VENDOR_ID}" 0xFFFF)
  hidfw_number_list(HIDFW_ACCEPTED_PRODUCT_IDS_LIST HIDFW_ACCEPTED_PRODUCT_IDS
                    "${HIDFW_ACCEPTED_PRODUCT_IDS}" 1 "" 0xFFFF "product IDs" DISTINCT)
  hidfw_number(HIDFW_ALTERNATE_IMAGE_PRODUCT_ID_VALUE HIDFW_ALTERNATE_IMAGE_PRODUCT_ID
               "${HIDFW_ALTERNATE_IMAGE_PRODUCT_ID}" 0xFFFF)
  string(REPLACE ", " ";" _hidfw_products "${HIDFW_ACCEPTED_PRODUCT_IDS_LIST}")
  list(FIND _hidfw_products "${HIDFW_ALTERNATE_IMAGE_PRODUCT_ID_VALUE}" _hidfw_alternate)
  if(_hidfw_alternate EQUAL -1)
    message(FATAL_ERROR "HIDFW_ALTERNATE_IMAGE_PRODUCT_ID (${HIDFW_ALTERNATE_IMAGE_PRODUCT_ID}) "
                        "must be one of HIDFW_ACCEPTED_PRODUCT_IDS")
  endif()
  hidfw_number_list(HIDFW_LOADER_SIGNATURE_LIST HIDFW_LOADER_SIGNATURE
                    "${HIDFW_LOADER_SIGNATURE}" 3 3 0xFF "bytes")
endmacro()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  hidfw_check_build_settings()
  message("vendor ${HIDFW_ACCEPTED_VENDOR_ID_VALUE}; "
          "${HIDFW_ACCEPTED_PRODUCT_IDS_LIST_COUNT} products ${HIDFW_ACCEPTED_PRODUCT_IDS_LIST}; "
          "alternate ${HIDFW_ALTERNATE_IMAGE_PRODUCT_ID_VALUE}; "
          "signature ${HIDFW_LOADER_SIGNATURE_LIST}")
endif()
