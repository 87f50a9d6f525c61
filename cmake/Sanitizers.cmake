# Instrumented builds. Included before any target is defined, so that the options below reach
# every library, executable and test of the project.
#
#   -DHIDFW_SANITIZE=ON       AddressSanitizer and UndefinedBehaviorSanitizer everywhere
#                             (GCC or Clang); .ci/hardening.sh runs the test suite so.
#   -DHIDFW_BUILD_FUZZERS=ON  the libFuzzer targets in fuzz/ (Clang only). Every target is then
#                             built with -fsanitize=fuzzer-no-link,address,undefined so that the
#                             fuzzers link the project libraries as they are, and only the fuzz
#                             executables add -fsanitize=fuzzer (libFuzzer's main).

option(HIDFW_SANITIZE "Build every target with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(HIDFW_BUILD_FUZZERS "Build the libFuzzer targets in fuzz/ (needs Clang)" OFF)

set(_hidfw_sanitizers "")
if(HIDFW_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HIDFW_BUILD_FUZZERS needs Clang (configure with CXX=clang++); "
                        "the C++ compiler is ${CMAKE_CXX_COMPILER_ID}")
  endif()
  set(_hidfw_sanitizers "fuzzer-no-link,address,undefined")
elseif(HIDFW_SANITIZE)
  set(_hidfw_sanitizers "address,undefined")
endif()

if(_hidfw_sanitizers)
  # Any report stops the program: a sanitizer finding is a failure, never a warning.
  add_compile_options(-fsanitize=${_hidfw_sanitizers} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_hidfw_sanitizers} -fno-sanitize-recover=all)
endif()
unset(_hidfw_sanitizers)
