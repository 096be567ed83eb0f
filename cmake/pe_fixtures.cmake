# Real PE files for the import probe, built with the mingw-w64 compilers
# called directly, so that the native build and the Windows build make the
# same files:
#   pe-fixtures/<arch>/cygwin/cygwin1.dll         our own stand-in runtime
#   pe-fixtures/<arch>/cygwin/cygwin_target.exe   imports it after other DLLs
#   pe-fixtures/<arch>/plain_target.exe           does not import it
# x86_64 gives PE32+, i686 PE32. The cygwin/ folders hold nothing else, so a
# test can put one on PATH, or leave it off, on its own.
include_guard(GLOBAL)

set(WEDGE_PE_FIXTURES_DIR ${CMAKE_BINARY_DIR}/pe-fixtures)
set(WEDGE_CYGWIN_FIXTURE_DIR ${WEDGE_PE_FIXTURES_DIR}/x86_64/cygwin)
set(WEDGE_PLAIN_FIXTURE ${WEDGE_PE_FIXTURES_DIR}/x86_64/plain_target.exe)

set(_pe_fixture_sources ${CMAKE_SOURCE_DIR}/tests/fixtures/cygwin)
# Static runtime: the only DLLs imported are the system's and cygwin1.dll.
set(_pe_fixture_flags -O1 -s -static -Wall -Wextra)
set(_pe_fixture_outputs)

foreach(arch x86_64 i686)
  find_program(WEDGE_MINGW_CXX_${arch} ${arch}-w64-mingw32-g++-posix)
  set(compiler ${WEDGE_MINGW_CXX_${arch}})
  if(NOT compiler)
    message(WARNING "${arch}-w64-mingw32-g++-posix not found: no ${arch} PE fixtures, their tests skip")
    continue()
  endif()
  set(out ${WEDGE_PE_FIXTURES_DIR}/${arch})
  add_custom_command(
    OUTPUT ${out}/cygwin/cygwin1.dll
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/cygwin
    COMMAND ${compiler} ${_pe_fixture_flags} -shared -o ${out}/cygwin/cygwin1.dll
            ${_pe_fixture_sources}/cygwin1.cpp
    DEPENDS ${_pe_fixture_sources}/cygwin1.cpp
    COMMENT "PE fixture ${arch}/cygwin/cygwin1.dll"
    VERBATIM)
  # Linked against the DLL itself; USER32 is a second DLL ahead of it.
  add_custom_command(
    OUTPUT ${out}/cygwin/cygwin_target.exe
    COMMAND ${compiler} ${_pe_fixture_flags} -o ${out}/cygwin/cygwin_target.exe
            ${_pe_fixture_sources}/cygwin_target.cpp -luser32 ${out}/cygwin/cygwin1.dll
    DEPENDS ${_pe_fixture_sources}/cygwin_target.cpp ${out}/cygwin/cygwin1.dll
    COMMENT "PE fixture ${arch}/cygwin/cygwin_target.exe"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out}/plain_target.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${compiler} ${_pe_fixture_flags} -o ${out}/plain_target.exe ${_pe_fixture_sources}/plain_target.cpp
    DEPENDS ${_pe_fixture_sources}/plain_target.cpp
    COMMENT "PE fixture ${arch}/plain_target.exe"
    VERBATIM)
  list(APPEND _pe_fixture_outputs ${out}/cygwin/cygwin1.dll ${out}/cygwin/cygwin_target.exe
       ${out}/plain_target.exe)
endforeach()

add_custom_target(pe_fixtures ALL DEPENDS ${_pe_fixture_outputs})

if(TARGET unit_tests)
  add_dependencies(unit_tests pe_fixtures)
  target_compile_definitions(unit_tests PRIVATE WEDGE_PE_FIXTURES_DIR="${WEDGE_PE_FIXTURES_DIR}")
endif()
