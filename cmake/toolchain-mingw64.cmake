# Cross-build for 64-bit Windows with Debian's MinGW-w64.
#
# The dependency prefix (static zstd, OpenSSL, libcurl, libpng, wxWidgets and googletest built
# by scripts/build-windows) comes from PATCH_WIN_PREFIX, given on the command line or in the
# environment. CMake reads this file again for every try_compile, where only the environment
# and the variables named in CMAKE_TRY_COMPILE_PLATFORM_VARIABLES survive.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PATCH_MINGW_TRIPLE x86_64-w64-mingw32)
# The -posix compilers: the default ones use the win32 thread model, in which std::thread and
# std::mutex are missing.
set(CMAKE_C_COMPILER ${PATCH_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PATCH_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PATCH_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${PATCH_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${PATCH_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

if(NOT PATCH_WIN_PREFIX AND DEFINED ENV{PATCH_WIN_PREFIX})
  set(PATCH_WIN_PREFIX "$ENV{PATCH_WIN_PREFIX}")
endif()
if(NOT PATCH_WIN_PREFIX)
  message(FATAL_ERROR "PATCH_WIN_PREFIX: the folder scripts/build-windows built the dependencies into")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PATCH_WIN_PREFIX)

# Headers and libraries from the prefix and the MinGW sysroot only (zlib is Debian's
# libz-mingw-w64-dev there); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH ${PATCH_WIN_PREFIX} /usr/${PATCH_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config looks in the prefix only, never at the build machine's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${PATCH_WIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One patch.exe without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The test programs are listed and run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# wxWidgets' own configuration script of the Windows build, not the build machine's.
set(wxWidgets_CONFIG_EXECUTABLE ${PATCH_WIN_PREFIX}/bin/wx-config)
