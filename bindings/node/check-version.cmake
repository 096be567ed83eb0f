# The package's version is the project's: fails when package.json says otherwise.
# usage: cmake -DPACKAGE=.../package.json -DVERSION=x.y.z -P check-version.cmake
file(READ "${PACKAGE}" json)
string(JSON version ERROR_VARIABLE problem GET "${json}" version)
if(problem)
  message(FATAL_ERROR "${PACKAGE}: no version: ${problem}")
endif()
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "${PACKAGE} says version ${version}; the project (CMakeLists.txt) is ${VERSION}")
endif()
message(STATUS "wedge-parent ${version}, the project's version")
