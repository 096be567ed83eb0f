# A cross build of a parent on Linux with Debian's or Ubuntu's mingw-w64,
# against the release this file came with:
#   cmake -DCMAKE_TOOLCHAIN_FILE=RELEASE/lib/cmake/wedge/wedge-toolchain-mingw-w64.cmake ...
# WEDGE_MINGW_THREADS picks the compilers' thread model, win32 (the default)
# or posix; the library links with either. The package is found beside this
# file whatever the root path allows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
if(NOT DEFINED WEDGE_MINGW_THREADS)
  set(WEDGE_MINGW_THREADS win32)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WEDGE_MINGW_THREADS)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-${WEDGE_MINGW_THREADS})
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-${WEDGE_MINGW_THREADS})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(wedge_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE PATH "The wedge's CMake package")
