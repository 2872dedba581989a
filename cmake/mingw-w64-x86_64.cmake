# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (posix
# threads, for std::thread), linked statically so the programs need no DLLs.
# PB_WIN_PREFIX: the prefix of the libraries built by scripts/windows-deps.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PB_WIN_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PB_WIN_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PB_WIN_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${PB_WIN_HOST}-windres)
set(CMAKE_AR ${PB_WIN_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${PB_WIN_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${PB_WIN_HOST} ${PB_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Unicode Win32 API only (the W functions), Windows 10 and later.
set(CMAKE_C_FLAGS_INIT "-DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

if(PB_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${PB_WIN_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  # Static libraries: their own dependencies come from Libs.private.
  set(PKG_CONFIG_ARGN --static)
endif()

# Test programs run under Wine, in the prefix that scripts/windows-deps.sh made.
# Wine's debugger is left out: started for an exception that nothing handles,
# it prints the crash and then ends the program with exit code 0, so a test
# program that crashed (or a program a test started, which inherits the
# setting) would pass. Without it the program ends with an error code.
if(PB_WINEPREFIX)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${PB_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d wine)
endif()
