# Cross build for 64-bit Windows with Debian's mingw-w64. The win32 thread
# model: the posix one links winpthreads and its TLS callbacks into every
# program, and nothing here needs std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WEDGE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${WEDGE_MINGW_TRIPLET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${WEDGE_MINGW_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${WEDGE_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${WEDGE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
