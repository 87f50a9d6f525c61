# What the Windows build takes from this machine besides the cross compiler.
#
# CLI11 and nlohmann-json are header-only and Debian's headers serve any target. The compiler is
# pointed at a folder holding only a link to each: the whole system include folder would put
# Linux's headers in front of Windows' own.
function(hidfw_debian_headers target link headers probe package)
  if(NOT EXISTS ${headers}/${probe})
    message(FATAL_ERROR "${target}: ${probe} not found in ${headers} (apt-get install ${package})")
  endif()
  set(folder ${CMAKE_BINARY_DIR}/${target}-include)
  file(MAKE_DIRECTORY ${folder})
  file(CREATE_LINK ${headers} ${folder}/${link} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${folder})
endfunction()

set(HIDFW_CLI11_HEADERS /usr/include/CLI CACHE PATH
    "CLI11's headers (Debian: libcli11-dev), for the Windows build")
hidfw_debian_headers(hidfw_cli11 CLI ${HIDFW_CLI11_HEADERS} CLI.hpp libcli11-dev)
set(HIDFW_NLOHMANN_JSON_HEADERS /usr/include/nlohmann CACHE PATH
    "nlohmann-json's headers (Debian: nlohmann-json3-dev), for the Windows build")
hidfw_debian_headers(hidfw_nlohmann_json nlohmann ${HIDFW_NLOHMANN_JSON_HEADERS} json.hpp
                     nlohmann-json3-dev)
# The name that find_package(nlohmann_json) gives on Linux.
add_library(nlohmann_json::nlohmann_json ALIAS hidfw_nlohmann_json)

# GoogleTest from its sources (Debian: googletest, under /usr/src/googletest), built with the
# cross compiler for the core's tests.
set(HIDFW_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH
    "GoogleTest's sources, for the Windows build of the tests")

# Windows 7 and later: the calls the backend and the console code use.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601)
