# The station's systemd unit and its settings file, in the cli component. The unit is installed
# disabled: nothing enables it but an administrator (systemctl enable --now).
#   <prefix>/lib/systemd/system/hidfw<suffix>-station.service
#   /etc/hidfw<suffix>/station.conf (under the prefix, etc/..., for a prefix other than /usr)

set(HIDFW_STATION_NAME "hidfw${HIDFW_PACKAGE_NAME_SUFFIX}-station")
set(HIDFW_STATION_UNIT "${HIDFW_STATION_NAME}.service")
# As GNUInstallDirs has it: the system's /etc for the prefix /usr, the prefix's own etc/ otherwise.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_station_conf_dir "/etc/hidfw${HIDFW_PACKAGE_NAME_SUFFIX}")
  set(HIDFW_STATION_CONF_DIR "${_station_conf_dir}")
else()
  set(_station_conf_dir "etc/hidfw${HIDFW_PACKAGE_NAME_SUFFIX}")
  set(HIDFW_STATION_CONF_DIR "${CMAKE_INSTALL_PREFIX}/${_station_conf_dir}")
endif()
set(HIDFW_STATION_CONF "${HIDFW_STATION_CONF_DIR}/station.conf")
set(HIDFW_STATION_PROGRAM "${CMAKE_INSTALL_PREFIX}/${HIDFW_PROGRAM_FOLDER}/hidfw-cli")

foreach(name UNIT CONF NAME)
  string(REPLACE "-" "\\-" HIDFW_STATION_${name}_MAN "${HIDFW_STATION_${name}}")
endforeach()

configure_file(${HIDFW_PACKAGING_DIR}/station.service.in
               ${HIDFW_PACKAGING_OUT}/${HIDFW_STATION_UNIT} @ONLY)
configure_file(${HIDFW_PACKAGING_DIR}/station.conf.in ${HIDFW_PACKAGING_OUT}/station.conf @ONLY)
install(FILES ${HIDFW_PACKAGING_OUT}/${HIDFW_STATION_UNIT} DESTINATION lib/systemd/system
        COMPONENT cli)
install(FILES ${HIDFW_PACKAGING_OUT}/station.conf DESTINATION ${_station_conf_dir} COMPONENT cli)
