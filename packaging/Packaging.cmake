# Installing hidfw, by component; the two .deb (hidfw-cli and hidfw) take one component each
# (debian/rules), the relocatable .tar.gz all of them.
#
# Layout under the install prefix (/usr for the .deb), by component:
#   cli     lib/hidfw/hidfw-cli, bin/hidfw-cli (launcher), lib/udev/rules.d/70-hidfw.rules, the
#           bundled firmware images (lib/hidfw/), its manual page, bash and fish completions,
#           AppStream metainfo, the station's systemd unit (lib/systemd/system/) and its settings
#           (/etc/hidfw/station.conf: StationService.cmake); package hidfw-cli, no Qt
#   window  lib/hidfw/hidfw, bin/hidfw, menu entry, icons, AppStream metainfo, manual page;
#           package hidfw, which depends on hidfw-cli for the rule and the images
#   archive the .tar.gz's README (only there)
# Each package has its own share/doc/<package>/ with the copyright and the changelog.
#
# Packages: packaging/build-deb.sh (see its README); the .tar.gz alone: cmake --build <build> --target package.

include(${CMAKE_CURRENT_LIST_DIR}/UdevRule.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/FirmwareImages.cmake)

set(HIDFW_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(HIDFW_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

set(HIDFW_PROGRAM_FOLDER "lib/hidfw" CACHE STRING
    "Folder of the executables and their bundled firmware images, under the install prefix")
set(HIDFW_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Folder of the udev rule, under the install prefix (udev reads /usr/lib/udev/rules.d and \
/etc/udev/rules.d: with another prefix, give one of those as an absolute path)")
set(HIDFW_FIRMWARE_IMAGES "" CACHE STRING
    "Firmware images to bundle (a list of files named VELTRO.bin or DEDUZI-D50.bin), installed \
read-only into the program folder")

# The changelog's top entry: the version it is for and its date, the AppStream release date.
file(STRINGS ${HIDFW_PACKAGING_DIR}/changelog _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^hidfw \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/changelog has no entry for version ${PROJECT_VERSION} at its top: "
                  "add one before making packages")
endif()
file(STRINGS ${HIDFW_PACKAGING_DIR}/changelog _changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT _changelog_trailer MATCHES
   "^ -- ([^<]+ <[^>]+>)  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "packaging/changelog: the top entry's trailer line is not "
                      "' -- Name <address>  Day, DD Mon YYYY hh:mm:ss +zzzz'")
endif()
set(_day "${CMAKE_MATCH_2}")
set(_year "${CMAKE_MATCH_4}")
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _months "${CMAKE_MATCH_3}" _month)
math(EXPR _month "${_month} + 101")
math(EXPR _day "${_day} + 100")
string(SUBSTRING "${_month}" 1 2 _month)
string(SUBSTRING "${_day}" 1 2 _day)
set(HIDFW_RELEASE_DATE "${_year}-${_month}-${_day}")

# Paths as they are once installed, for the manual pages.
foreach(dir PROGRAM_FOLDER UDEV_RULES_DIR)
  if(IS_ABSOLUTE "${HIDFW_${dir}}")
    set(_absolute "${HIDFW_${dir}}")
  else()
    set(_absolute "${CMAKE_INSTALL_PREFIX}/${HIDFW_${dir}}")
  endif()
  string(REPLACE "-" "\\-" HIDFW_${dir}_ABSOLUTE_MAN "${_absolute}")
endforeach()
string(REPLACE "-" "\\-" HIDFW_SHARE_ABSOLUTE_MAN "${CMAKE_INSTALL_PREFIX}/share")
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

include(${CMAKE_CURRENT_LIST_DIR}/Words.cmake)
set(CPACK_PACKAGE_VENDOR "${HIDFW_VENDOR_NAME}")

# The udev rule and the AppStream modaliases, from the accepted-device table.
hidfw_write_udev_rule(${HIDFW_PACKAGING_OUT}/${HIDFW_UDEV_RULE_NAME}
                      "${HIDFW_ACCEPTED_VENDOR_ID}" "${HIDFW_ACCEPTED_PRODUCT_IDS}")
install(FILES ${HIDFW_PACKAGING_OUT}/${HIDFW_UDEV_RULE_NAME} DESTINATION ${HIDFW_UDEV_RULES_DIR}
        COMPONENT cli)
hidfw_modalias_xml(HIDFW_MODALIAS_XML "${HIDFW_ACCEPTED_VENDOR_ID}" "${HIDFW_ACCEPTED_PRODUCT_IDS}")

# The bundled firmware images, beside the programs.
if(IS_ABSOLUTE "${HIDFW_PROGRAM_FOLDER}")
  message(FATAL_ERROR "HIDFW_PROGRAM_FOLDER must be relative to the install prefix")
endif()
if(HIDFW_FIRMWARE_IMAGES)
  hidfw_check_firmware_images("${HIDFW_FIRMWARE_IMAGES}" ${PROJECT_SOURCE_DIR}/update/FirmwareImage.h)
  install(FILES ${HIDFW_FIRMWARE_IMAGES} DESTINATION ${HIDFW_PROGRAM_FOLDER}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT cli)
endif()

# Per program: the executable in the program folder, a launcher in bin/, a manual page, metainfo.
file(RELATIVE_PATH HIDFW_LAUNCHER_TO_PROGRAM_FOLDER /prefix/bin /prefix/${HIDFW_PROGRAM_FOLDER})
set(_generated)
function(hidfw_install_program program component metainfo_id)
  install(TARGETS ${program} RUNTIME DESTINATION ${HIDFW_PROGRAM_FOLDER} COMPONENT ${component})
  set(HIDFW_LAUNCHED ${program})
  configure_file(${HIDFW_PACKAGING_DIR}/launcher.sh.in ${HIDFW_PACKAGING_OUT}/bin/${program} @ONLY)
  install(PROGRAMS ${HIDFW_PACKAGING_OUT}/bin/${program} DESTINATION bin COMPONENT ${component})

  set(_page ${HIDFW_PACKAGING_OUT}/${program}.1)
  if(program STREQUAL hidfw-cli)
    # Its synopsis, commands, options, exit codes and examples are written by the program itself
    # from its parser, into the page's template.
    configure_file(${HIDFW_PACKAGING_DIR}/${program}.1.in ${_page}.in @ONLY)
    add_custom_command(
      OUTPUT ${_page}
      COMMAND ${program} --manual-page ${_page}.in > ${_page}
      DEPENDS ${program} ${_page}.in
      COMMENT "Writing the manual page ${program}.1 from the program's options"
      VERBATIM)
  else()
    configure_file(${HIDFW_PACKAGING_DIR}/${program}.1.in ${_page} @ONLY)
  endif()
  add_custom_command(
    OUTPUT ${HIDFW_PACKAGING_OUT}/${program}.1.gz
    COMMAND gzip -n9 -f -k ${HIDFW_PACKAGING_OUT}/${program}.1
    DEPENDS ${HIDFW_PACKAGING_OUT}/${program}.1
    COMMENT "Compressing the manual page ${program}.1"
    VERBATIM)
  install(FILES ${HIDFW_PACKAGING_OUT}/${program}.1.gz DESTINATION share/man/man1
          COMPONENT ${component})

  set(_metainfo ${HIDFW_PACKAGING_OUT}/${metainfo_id}.metainfo.xml)
  configure_file(${HIDFW_PACKAGING_DIR}/${program}.metainfo.xml.in ${_metainfo} @ONLY)
  install(FILES ${_metainfo} DESTINATION share/metainfo COMPONENT ${component})

  # What Debian wants of every package: its own copyright file (the licences of all that the
  # binaries carry) and changelog.
  set(_package hidfw${HIDFW_PACKAGE_NAME_SUFFIX})
  if(component STREQUAL cli)
    set(_package hidfw-cli${HIDFW_PACKAGE_NAME_SUFFIX})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${HIDFW_PACKAGING_OUT}/changelog.gz
          DESTINATION share/doc/${_package} COMPONENT ${component})
  set(_generated ${_generated} ${HIDFW_PACKAGING_OUT}/${program}.1.gz PARENT_SCOPE)
endfunction()

configure_file(${HIDFW_PACKAGING_DIR}/changelog ${HIDFW_PACKAGING_OUT}/changelog COPYONLY)
add_custom_command(
  OUTPUT ${HIDFW_PACKAGING_OUT}/changelog.gz
  COMMAND gzip -n9 -f -k ${HIDFW_PACKAGING_OUT}/changelog
  DEPENDS ${HIDFW_PACKAGING_OUT}/changelog
  VERBATIM)
list(APPEND _generated ${HIDFW_PACKAGING_OUT}/changelog.gz)

include(${HIDFW_PACKAGING_DIR}/StationService.cmake)
hidfw_install_program(hidfw-cli cli ${HIDFW_APPSTREAM_CLI_ID})

# Shell completions, written by hidfw-cli itself from its options.
set(_completions ${HIDFW_PACKAGING_OUT}/completions/hidfw-cli
                 ${HIDFW_PACKAGING_OUT}/completions/hidfw-cli.fish)
add_custom_command(
  OUTPUT ${_completions}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${HIDFW_PACKAGING_OUT}/completions
  COMMAND hidfw-cli --completion bash > ${HIDFW_PACKAGING_OUT}/completions/hidfw-cli
  COMMAND hidfw-cli --completion fish > ${HIDFW_PACKAGING_OUT}/completions/hidfw-cli.fish
  DEPENDS hidfw-cli
  COMMENT "Writing the shell completions of hidfw-cli"
  VERBATIM)
list(APPEND _generated ${_completions})
install(FILES ${HIDFW_PACKAGING_OUT}/completions/hidfw-cli
        DESTINATION share/bash-completion/completions COMPONENT cli)
install(FILES ${HIDFW_PACKAGING_OUT}/completions/hidfw-cli.fish
        DESTINATION share/fish/vendor_completions.d COMPONENT cli)

set(CPACK_COMPONENTS_ALL cli)
if(TARGET hidfw)
  list(APPEND CPACK_COMPONENTS_ALL window)
  hidfw_install_program(hidfw window ${HIDFW_APPSTREAM_WINDOW_ID})
  configure_file(${HIDFW_PACKAGING_DIR}/hidfw.desktop.in ${HIDFW_PACKAGING_OUT}/hidfw.desktop @ONLY)
  install(FILES ${HIDFW_PACKAGING_OUT}/hidfw.desktop DESTINATION share/applications
          COMPONENT window)

  # The icons, drawn from the window's own icon (app/CarsIcon.h).
  add_executable(hidfw_icon_writer ${HIDFW_PACKAGING_DIR}/IconWriter.cpp)
  target_include_directories(hidfw_icon_writer PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(hidfw_icon_writer PRIVATE Qt6::Gui)
  target_compile_options(hidfw_icon_writer PRIVATE ${HIDFW_WARNINGS})
  set(_icons ${HIDFW_PACKAGING_OUT}/icons/scalable/apps/hidfw.svg)
  foreach(size 16 32 48 64 128 256)
    list(APPEND _icons ${HIDFW_PACKAGING_OUT}/icons/${size}x${size}/apps/hidfw.png)
    install(FILES ${HIDFW_PACKAGING_OUT}/icons/${size}x${size}/apps/hidfw.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT window)
  endforeach()
  install(FILES ${HIDFW_PACKAGING_OUT}/icons/scalable/apps/hidfw.svg
          DESTINATION share/icons/hicolor/scalable/apps COMPONENT window)
  add_custom_command(
    OUTPUT ${_icons}
    COMMAND hidfw_icon_writer ${HIDFW_PACKAGING_OUT}/icons
    DEPENDS hidfw_icon_writer ${PROJECT_SOURCE_DIR}/app/CarsIcon.h
    COMMENT "Writing the menu icons from the window's icon"
    VERBATIM)
  list(APPEND _generated ${_icons})
endif()
add_custom_target(hidfw_packaging_files ALL DEPENDS ${_generated})

# The archive's README; cmake --install leaves it out.
string(REGEX REPLACE "^/+" "" HIDFW_UDEV_RULE_IN_ARCHIVE "${HIDFW_UDEV_RULES_DIR}/${HIDFW_UDEV_RULE_NAME}")
configure_file(${HIDFW_PACKAGING_DIR}/archive-README.in ${HIDFW_PACKAGING_OUT}/README @ONLY)
install(FILES ${HIDFW_PACKAGING_OUT}/README DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)

# The .tar.gz (the .deb packages are made by Debian's tooling from debian/: packaging/build-deb.sh).
set(CPACK_PACKAGE_NAME hidfw${HIDFW_PACKAGE_NAME_SUFFIX})
set(CPACK_PACKAGE_VERSION "${HIDFW_FULL_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${HIDFW_WINDOW_SUMMARY}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_GENERATOR TGZ)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.cache/")
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} archive)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)

include(CPack)

if(HIDFW_BUILD_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/packaging ${CMAKE_BINARY_DIR}/tests/packaging)
endif()
