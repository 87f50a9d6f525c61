# Installing hidfw and making its packages (.deb and a relocatable .tar.gz).
#
# Layout under the install prefix (/usr for the .deb):
#   lib/hidfw/            the executables: they look for the firmware images in their own folder
#   bin/                  launchers that start them from there
#   lib/udev/rules.d/     the rule that lets the local user open the accepted boards
#   share/applications/, share/icons/hicolor/, share/man/man1/, share/doc/hidfw/
#
# Packages: cmake --build <build> --target package, or packaging/build-deb.sh (see its README).

include(${CMAKE_CURRENT_LIST_DIR}/UdevRule.cmake)

set(HIDFW_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(HIDFW_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

set(HIDFW_PROGRAM_FOLDER "lib/hidfw" CACHE STRING
    "Folder of the executables and their firmware images, under the install prefix")
set(HIDFW_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Folder of the udev rule, under the install prefix (udev reads /usr/lib/udev/rules.d and \
/etc/udev/rules.d: with another prefix, give one of those as an absolute path)")
set(HIDFW_UDEV_RULE_NAME "70-hidfw.rules")
set(HIDFW_PACKAGE_MAINTAINER "The hidfw maintainers <maintainers@hidfw.example>" CACHE STRING
    "Maintainer field of the .deb")

# Paths as they are once installed, for the manual pages.
foreach(dir PROGRAM_FOLDER UDEV_RULES_DIR)
  if(IS_ABSOLUTE "${HIDFW_${dir}}")
    set(_absolute "${HIDFW_${dir}}")
  else()
    set(_absolute "${CMAKE_INSTALL_PREFIX}/${HIDFW_${dir}}")
  endif()
  string(REPLACE "-" "\\-" HIDFW_${dir}_ABSOLUTE_MAN "${_absolute}")
endforeach()
string(REPLACE "-" "\\-" _rule_name_man "${HIDFW_UDEV_RULE_NAME}")
set(HIDFW_UDEV_RULE_ABSOLUTE_MAN "${HIDFW_UDEV_RULES_DIR_ABSOLUTE_MAN}/${_rule_name_man}")

math(EXPR _seconds "${HIDFW_UPGRADE_WAIT_TIMEOUT_MS} / 1000")
math(EXPR _millis "${HIDFW_UPGRADE_WAIT_TIMEOUT_MS} % 1000 + 1000")
string(SUBSTRING "${_millis}" 1 3 _millis)
string(REGEX REPLACE "0+$" "" _millis "${_millis}")
set(HIDFW_UPGRADE_WAIT_TIMEOUT_S "${_seconds}")
if(_millis)
  string(APPEND HIDFW_UPGRADE_WAIT_TIMEOUT_S ".${_millis}")
endif()

# The udev rule, from the accepted-device table.
hidfw_write_udev_rule(${HIDFW_PACKAGING_OUT}/${HIDFW_UDEV_RULE_NAME}
                      "${HIDFW_ACCEPTED_VENDOR_ID}" "${HIDFW_ACCEPTED_PRODUCT_IDS}")
install(FILES ${HIDFW_PACKAGING_OUT}/${HIDFW_UDEV_RULE_NAME} DESTINATION ${HIDFW_UDEV_RULES_DIR})

# The executables, each in the program folder with a launcher in bin/.
if(IS_ABSOLUTE "${HIDFW_PROGRAM_FOLDER}")
  message(FATAL_ERROR "HIDFW_PROGRAM_FOLDER must be relative to the install prefix")
endif()
file(RELATIVE_PATH HIDFW_LAUNCHER_TO_PROGRAM_FOLDER /prefix/bin /prefix/${HIDFW_PROGRAM_FOLDER})

set(_man_pages)
foreach(program hidfw hidfw-cli)
  if(NOT TARGET ${program})
    continue()
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${HIDFW_PROGRAM_FOLDER})
  set(HIDFW_LAUNCHED ${program})
  configure_file(${HIDFW_PACKAGING_DIR}/launcher.sh.in ${HIDFW_PACKAGING_OUT}/bin/${program} @ONLY)
  install(PROGRAMS ${HIDFW_PACKAGING_OUT}/bin/${program} DESTINATION bin)

  configure_file(${HIDFW_PACKAGING_DIR}/${program}.1.in ${HIDFW_PACKAGING_OUT}/${program}.1 @ONLY)
  add_custom_command(
    OUTPUT ${HIDFW_PACKAGING_OUT}/${program}.1.gz
    COMMAND gzip -n9 -f -k ${HIDFW_PACKAGING_OUT}/${program}.1
    DEPENDS ${HIDFW_PACKAGING_OUT}/${program}.1
    COMMENT "Compressing the manual page ${program}.1"
    VERBATIM)
  list(APPEND _man_pages ${HIDFW_PACKAGING_OUT}/${program}.1.gz)
  install(FILES ${HIDFW_PACKAGING_OUT}/${program}.1.gz DESTINATION share/man/man1)
endforeach()

# The menu entry and its icon, drawn from the window's own icon (app/CarsIcon.h).
set(_icons)
if(TARGET hidfw)
  add_executable(hidfw_icon_writer ${HIDFW_PACKAGING_DIR}/IconWriter.cpp)
  target_include_directories(hidfw_icon_writer PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(hidfw_icon_writer PRIVATE Qt6::Gui)
  target_compile_options(hidfw_icon_writer PRIVATE ${HIDFW_WARNINGS})
  set(_icons ${HIDFW_PACKAGING_OUT}/icons/16x16/hidfw.png ${HIDFW_PACKAGING_OUT}/icons/32x32/hidfw.png)
  add_custom_command(
    OUTPUT ${_icons}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HIDFW_PACKAGING_OUT}/icons/16x16
                                               ${HIDFW_PACKAGING_OUT}/icons/32x32
    COMMAND hidfw_icon_writer ${_icons}
    DEPENDS hidfw_icon_writer ${PROJECT_SOURCE_DIR}/app/CarsIcon.h
    COMMENT "Writing the menu icons from the window's icon"
    VERBATIM)
  foreach(size 16x16 32x32)
    install(FILES ${HIDFW_PACKAGING_OUT}/icons/${size}/hidfw.png
            DESTINATION share/icons/hicolor/${size}/apps)
  endforeach()
  install(FILES ${HIDFW_PACKAGING_DIR}/hidfw.desktop DESTINATION share/applications)
endif()
add_custom_target(hidfw_packaging_files ALL DEPENDS ${_man_pages} ${_icons})

# What Debian wants of every package: the licence, and for a native package a changelog.
configure_file(${HIDFW_PACKAGING_DIR}/changelog ${HIDFW_PACKAGING_OUT}/changelog COPYONLY)
set(_changelog_out ${HIDFW_PACKAGING_OUT}/changelog.gz)
add_custom_command(
  OUTPUT ${_changelog_out}
  COMMAND gzip -n9 -f -k ${HIDFW_PACKAGING_OUT}/changelog
  DEPENDS ${HIDFW_PACKAGING_OUT}/changelog
  VERBATIM)
add_custom_target(hidfw_changelog ALL DEPENDS ${_changelog_out})
install(FILES ${HIDFW_PACKAGING_DIR}/copyright ${_changelog_out} DESTINATION share/doc/hidfw)

file(STRINGS ${HIDFW_PACKAGING_DIR}/changelog _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^hidfw \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/changelog has no entry for version ${PROJECT_VERSION} at its top: "
                  "add one before making packages")
endif()

# The packages.
set(CPACK_PACKAGE_NAME hidfw)
set(CPACK_PACKAGE_VENDOR "The hidfw developers")
set(CPACK_PACKAGE_CONTACT "${HIDFW_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for USB HID controller boards")
set(CPACK_PACKAGE_DESCRIPTION
    "hidfw finds an accepted controller board, restarts it into its loader and\n\
sends it a new firmware image over HID feature reports. It comes as a window\n\
(Firmware Update) and as a command-line tool, hidfw-cli, for benches and\n\
scripts; both can be tried against a simulated board with --simulate.\n\
.\n\
A udev rule gives the user of the active local session access to the boards.")
set(CPACK_RESOURCE_FILE_LICENSE ${HIDFW_PACKAGING_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.cache/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HIDFW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET hidfw)
  # The window cannot open without a platform plugin, which no library dependency brings in.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation2")  # the captions' font
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${HIDFW_PACKAGING_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)

if(HIDFW_BUILD_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/packaging ${CMAKE_BINARY_DIR}/tests/packaging)
endif()
