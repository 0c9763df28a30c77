# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads) compilers.
# The libraries built by scripts/windows.sh live under TPV_WINDOWS_CACHE (default /work/cache/windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(DEFINED ENV{TPV_WINDOWS_CACHE})
  set(TPV_WINDOWS_CACHE $ENV{TPV_WINDOWS_CACHE})
else()
  set(TPV_WINDOWS_CACHE /work/cache/windows)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TPV_WINDOWS_CACHE}/prefijo ${TPV_WINDOWS_CACHE}/qt)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
