# A vendor's build: the names under which its packages, programs and rule are known. The defaults
# are the project's own; a vendor who rebrands the boards sets its own, e.g.
#   -DHIDFW_VENDOR_NAME="Acme Boards Ltd" -DHIDFW_PACKAGE_NAME_SUFFIX=-acme
#   -DHIDFW_VERSION_SUFFIX=+acme1 -DHIDFW_APPSTREAM_ID=com.acme.boardupdate
# They reach the Debian packages' names and version (packaging/build-deb.sh), the udev rule's file
# name, the AppStream metainfo, the Windows version resources, the MSI and the zip.

include_guard(GLOBAL)

set(HIDFW_VENDOR_NAME "The hidfw developers" CACHE STRING
    "Who makes this build: the metainfo's developer, the Windows files' company, the MSI's manufacturer")
set(HIDFW_PACKAGE_NAME_SUFFIX "" CACHE STRING
    "Appended to the package names (hidfw-cli<suffix>, hidfw<suffix>) and to the udev rule's file name")
set(HIDFW_VERSION_SUFFIX "" CACHE STRING
    "Appended to the version that the packages, the programs' resources and the file names carry")
set(HIDFW_APPSTREAM_ID "io.github.hidfw.hidfw" CACHE STRING
    "AppStream ID of the window; the command-line tool's is this ID followed by _cli")

# Checks the settings and sets HIDFW_FULL_VERSION (the project's version and the suffix),
# HIDFW_APPSTREAM_WINDOW_ID, HIDFW_APPSTREAM_CLI_ID and HIDFW_UDEV_RULE_NAME (which the programs
# look for when a board cannot be opened).
macro(hidfw_check_vendor_settings)
  if(NOT HIDFW_PACKAGE_NAME_SUFFIX MATCHES "^(-[a-z0-9][a-z0-9.+-]*)?$")
    message(FATAL_ERROR "HIDFW_PACKAGE_NAME_SUFFIX: '${HIDFW_PACKAGE_NAME_SUFFIX}' is not a "
                        "dash and lower-case letters, digits, '.', '+' or '-' (e.g. -acme)")
  endif()
  if(NOT HIDFW_VERSION_SUFFIX MATCHES "^(\\+[A-Za-z0-9.~]+)?$")
    message(FATAL_ERROR "HIDFW_VERSION_SUFFIX: '${HIDFW_VERSION_SUFFIX}' is not a '+' and "
                        "letters, digits, '.' or '~' (e.g. +acme1)")
  endif()
  if(NOT HIDFW_APPSTREAM_ID MATCHES "^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z][A-Za-z0-9_]*)+$")
    message(FATAL_ERROR "HIDFW_APPSTREAM_ID: '${HIDFW_APPSTREAM_ID}' is not a reverse-DNS name "
                        "such as com.example.boardupdate")
  endif()
  if(HIDFW_VENDOR_NAME STREQUAL "" OR HIDFW_VENDOR_NAME MATCHES "[<>&\"\n]")
    message(FATAL_ERROR "HIDFW_VENDOR_NAME: '${HIDFW_VENDOR_NAME}' must be plain text")
  endif()
  set(HIDFW_FULL_VERSION "${PROJECT_VERSION}${HIDFW_VERSION_SUFFIX}")
  set(HIDFW_APPSTREAM_WINDOW_ID "${HIDFW_APPSTREAM_ID}")
  set(HIDFW_APPSTREAM_CLI_ID "${HIDFW_APPSTREAM_ID}_cli")
  set(HIDFW_UDEV_RULE_NAME "70-hidfw${HIDFW_PACKAGE_NAME_SUFFIX}.rules")
endmacro()

# One loud warning when the accepted table is still the placeholder from the pid.codes test range
# (vendor 0x1209, products 0x0000 to 0x0010): such a build is for trying the program, not for a
# product. VENDOR and PRODUCTS are the checked values of cmake/BuildSettings.cmake.
function(hidfw_warn_placeholder_ids VENDOR PRODUCTS)
  if(NOT VENDOR STREQUAL "0x1209")
    return()
  endif()
  string(REPLACE ", " ";" products "${PRODUCTS}")
  set(test_range)
  foreach(product IN LISTS products)
    math(EXPR value "${product}")
    if(value LESS_EQUAL 16)
      list(APPEND test_range ${product})
    endif()
  endforeach()
  if(test_range)
    string(REPLACE ";" ", " test_range "${test_range}")
    message(WARNING "This build accepts the PLACEHOLDER USB IDs of the pid.codes test range "
      "(vendor 0x1209, products ${test_range}): every board with those IDs is taken for one of "
      "yours, and the udev rule, the metainfo and the packages carry them. A product build sets "
      "its own: -DHIDFW_ACCEPTED_VENDOR_ID=... -DHIDFW_ACCEPTED_PRODUCT_IDS=...")
  endif()
endfunction()

# Run as a script, it checks the settings it is given and prints what the build would use; that is
# how the tests try a table of them:
#   cmake -DHIDFW_VERSION_SUFFIX=+acme1 -DVENDOR=0x1209 "-DPRODUCTS=0x1, 0x2" -P cmake/VendorSettings.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(PROJECT_VERSION 0.1.0)
  hidfw_check_vendor_settings()
  hidfw_warn_placeholder_ids("${VENDOR}" "${PRODUCTS}")
  message("version ${HIDFW_FULL_VERSION}; AppStream ${HIDFW_APPSTREAM_WINDOW_ID} "
          "${HIDFW_APPSTREAM_CLI_ID}; vendor ${HIDFW_VENDOR_NAME}")
endif()
