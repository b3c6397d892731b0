# Cross-build for 32-bit Windows with Debian's i686 mingw-w64 (the POSIX
# threading flavour, whose libstdc++ has std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CTKIT_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${CTKIT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CTKIT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CTKIT_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${CTKIT_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${CTKIT_MINGW_TRIPLE}-objdump)

# Libraries and headers of the target only; programs of the build machine.
# CTKIT_WINDOWS_DEPS is the prefix where the build script installs the
# cross-built GoogleTest, libpng and libtiff.
# It comes through the environment, which reaches try_compile as well.
set(CMAKE_FIND_ROOT_PATH /usr/${CTKIT_MINGW_TRIPLE} $ENV{CTKIT_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only, so the programs carry no third-party DLLs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)

# Tests and discovery run the programs under wine.
find_program(CTKIT_WINE wine)
if(CTKIT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CTKIT_WINE})
endif()
