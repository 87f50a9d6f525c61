# What the Windows build takes from this machine besides the cross compiler.
#
# CLI11 is header-only and Debian's headers serve any target. The compiler is pointed at a folder
# holding only a `CLI` link to them: the whole system include folder would put Linux's headers in
# front of Windows' own.
set(HIDFW_CLI11_HEADERS /usr/include/CLI CACHE PATH
    "CLI11's headers (Debian: libcli11-dev), for the Windows build")
if(NOT EXISTS ${HIDFW_CLI11_HEADERS}/CLI.hpp)
  message(FATAL_ERROR "CLI11 not found in ${HIDFW_CLI11_HEADERS} (apt-get install libcli11-dev)")
endif()
set(_hidfw_cli11 ${CMAKE_BINARY_DIR}/cli11-include)
file(MAKE_DIRECTORY ${_hidfw_cli11})
file(CREATE_LINK ${HIDFW_CLI11_HEADERS} ${_hidfw_cli11}/CLI SYMBOLIC)
add_library(hidfw_cli11 INTERFACE)
target_include_directories(hidfw_cli11 SYSTEM INTERFACE ${_hidfw_cli11})

# GoogleTest from its sources (Debian: googletest, under /usr/src/googletest), built with the
# cross compiler for the core's tests.
set(HIDFW_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH
    "GoogleTest's sources, for the Windows build of the tests")

# Windows 7 and later: the calls the backend and the console code use.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601)
