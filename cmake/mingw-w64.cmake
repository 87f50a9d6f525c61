# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# scripts/build-windows.sh does this and more. The posix-thread compiler, because std::thread and
# std::mutex need it; the runtime is linked in statically, so that the .exe needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HIDFW_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HIDFW_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HIDFW_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HIDFW_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HIDFW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Programs the build runs (the tests' discovery) go through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
