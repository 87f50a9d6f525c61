# Read by cpack once per generator: which parts each kind of package holds.
#   DEB: the components the build lists in CPACK_COMPONENTS_ALL, one package each: hidfw-cli
#        (component cli) and hidfw (component window);
#   TGZ: one archive of them all and of the README that says how to use its udev rule.
if(CPACK_GENERATOR STREQUAL "DEB")
  # Each package's summary is the first line of its own description.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  list(APPEND CPACK_COMPONENTS_ALL archive)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
