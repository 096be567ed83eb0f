# Windows build (mingw-w64): the shipped programs in dist/, the end-to-end
# tests and their helpers in e2e/, run under Wine through the emulator.
option(WEDGE_TESTS "Build the tests, their helpers and the launch benchmark; OFF builds what the release holds" ON)
set(WEDGE_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
set(WEDGE_E2E_DIR ${CMAKE_BINARY_DIR}/e2e)
find_program(WEDGE_OBJDUMP ${WEDGE_MINGW_TRIPLET}-objdump REQUIRED)

add_library(wedge_platform_win32 STATIC src/platform/win32/platform_win32.cpp)
target_link_libraries(wedge_platform_win32 PUBLIC wedge_common PRIVATE wedge_warnings)
foreach(user ${WEDGE_PLATFORM_USERS})
  target_link_libraries(${user} PUBLIC wedge_platform_win32)
endforeach()
# The Win32 helpers of the programs' executors.
add_library(wedge_win32_tools STATIC src/platform/win32/owned_thread.cpp src/platform/win32/tools_win32.cpp)
target_link_libraries(wedge_win32_tools PUBLIC wedge_common PRIVATE wedge_warnings)
# The relay of a parent: wedge-run's, and any other parent's.
add_library(wedge_win32_relay STATIC src/platform/win32/relay.cpp)
target_link_libraries(wedge_win32_relay PUBLIC wedge_relay_core wedge_protocol wedge_win32_tools
                                        wedge_platform_win32 PRIVATE wedge_warnings)

# Every program and DLL stands alone: no libgcc, libstdc++ or winpthread DLL
# beside it. No time of day in the PE header: two links of the same objects
# give the same bytes. --gc-sections drops unreferenced data.
add_link_options(-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp -Wl,--gc-sections)
# What ships, the programs (wedge_program sets WEDGE_SHIPPED) and every DLL,
# links with link-time optimisation over the fat objects (CMakeLists.txt): it
# drops the code that nothing calls. In one partition, so that nothing
# depends on the machine's cores. Everything else links the objects' machine
# code: GCC 12 fails (an internal error) on the end-to-end tests' LTO link.
set(_shipped "$<OR:$<BOOL:$<TARGET_PROPERTY:WEDGE_SHIPPED>>,$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>>")
add_link_options("$<IF:${_shipped},-flto;-flto-partition=one,-fno-lto>")

# The shipped programs' stand-ins for parts of the static C++ runtime; an
# object library, so that the linker sees them before the runtime's archives.
add_library(wedge_lean_runtime OBJECT src/platform/win32/lean_runtime.cpp)
target_link_libraries(wedge_lean_runtime PRIVATE wedge_warnings)

# `cmake --install` strips the programs; dist/ keeps the symbols for
# debugging. `cmake -DCMAKE_INSTALL_DO_STRIP=OFF -P cmake_install.cmake` keeps them.
# strip writes SOURCE_DATE_EPOCH, or else the time of day, into the PE
# header: cmake/source-date-epoch.cmake sets it to the commit's date first.
install(CODE "if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)\n  set(CMAKE_INSTALL_DO_STRIP TRUE)\nendif()
include(\"${CMAKE_SOURCE_DIR}/cmake/source-date-epoch.cmake\")" ALL_COMPONENTS)

function(wedge_program name)
  cmake_parse_arguments(P "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS} wedge_lean_runtime wedge_warnings)
  set_target_properties(${name} PROPERTIES WEDGE_SHIPPED ON)
  if(P_GUI)
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WEDGE_DIST_DIR})
endfunction()

# A program shipped a second time under another name; call it after the
# program's install(TARGETS). The installed copy is made from the installed
# program, after its strip, so that it matches to the byte whatever time
# strip writes.
function(wedge_program_copy target copy_name)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${WEDGE_DIST_DIR}/${copy_name}
                     VERBATIM)
  install(PROGRAMS ${WEDGE_DIST_DIR}/${copy_name} DESTINATION bin)
  get_target_property(file_name ${target} OUTPUT_NAME)
  if(NOT file_name)
    set(file_name ${target})
  endif()
  install(CODE "file(COPY_FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${file_name}.exe\"
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${copy_name}\")")
endfunction()

wedge_program(wedge GUI SOURCES src/programs/wedge_main.cpp LIBS wedge_core)
install(TARGETS wedge RUNTIME DESTINATION bin)
wedge_program_copy(wedge plomtarix.exe)

# wedge2's executor, over its portable decisions.
add_library(wedge2_win32 STATIC src/wedge2/win32/channels_win32.cpp src/wedge2/win32/console_win32.cpp
            src/wedge2/win32/pseudo_console_host_win32.cpp src/wedge2/win32/pseudo_console_win32.cpp
            src/wedge2/win32/run_control_win32.cpp src/wedge2/win32/wedge2_win32.cpp)
target_link_libraries(wedge2_win32 PUBLIC wedge2_core wedge_win32_tools PRIVATE wedge_win32_relay wedge_warnings)
# wedge2 runs in the console the wedge makes for it; the cygwin-mode names are copies.
wedge_program(wedge2 SOURCES src/programs/wedge2_main.cpp LIBS wedge2_win32)
install(TARGETS wedge2 RUNTIME DESTINATION bin)
# Its own entry point, ahead of the C runtime's start-up (wedge2_main.cpp).
target_link_options(wedge2 PRIVATE -Wl,-e,Wedge2Entry)
wedge_program_copy(wedge2 wedgec.exe)
wedge_program_copy(wedge2 grevodak.exe)

# The library for parents: libwedge_parent.a and wedge_parent.dll
# (cmake/library.cmake), before its users.
include(${CMAKE_SOURCE_DIR}/cmake/library.cmake)

# wedge-run is a parent built on the static library, over its header alone.
wedge_program(wedge_run SOURCES src/programs/wedge_run_main.cpp src/wedge_run/win32/chain_win32.cpp
              src/wedge_run/win32/controller_win32.cpp LIBS wedge_run_core wedge_parent wedge_win32_relay
              wedge_win32_tools wedge_version)
# wmain: the C runtime's argument vector.
target_link_options(wedge_run PRIVATE -municode)
set_target_properties(wedge_run PROPERTIES OUTPUT_NAME wedge-run)
install(TARGETS wedge_run RUNTIME DESTINATION bin)
include(${CMAKE_SOURCE_DIR}/samples/samples.cmake)
if(WEDGE_TESTS)
  include(${CMAKE_SOURCE_DIR}/bench/wine/bench.cmake)
endif()

# Shipped programs stand alone: subsystem and imported DLLs checked in the
# headers. The wedge loads no USER32 at start-up; it asks for it only for a
# program name that is not ASCII.
function(wedge_check_pe target subsystem)
  add_test(NAME pe.${target} COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-pe.sh ${WEDGE_OBJDUMP}
                                     $<TARGET_FILE:${target}> ${subsystem} ${ARGN})
endfunction()
wedge_check_pe(wedge 2 kernel32.dll msvcrt.dll)
wedge_check_pe(wedge2 3 kernel32.dll msvcrt.dll)
wedge_check_pe(wedge_run 3 kernel32.dll msvcrt.dll)
wedge_check_pe(wedge_parent_shared 3 kernel32.dll msvcrt.dll)

# What `cmake --install` puts in place is stripped and within its size:
# wedge.exe 64 KiB, every other program and DLL 128 KiB.
add_test(NAME size.installed
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/size-check
                 -DOBJDUMP=${WEDGE_OBJDUMP} -P ${CMAKE_SOURCE_DIR}/cmake/check-sizes.cmake)

# --- Tests under Wine ---------------------------------------------------------
if(WEDGE_TESTS)
  set(WEDGE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

  add_test(NAME wine.prefix.setup COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh --setup)
  set_tests_properties(wine.prefix.setup PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  add_test(NAME wine.prefix.cleanup COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh --cleanup)
  set_tests_properties(wine.prefix.cleanup PROPERTIES FIXTURES_CLEANUP wine)

  include(${CMAKE_SOURCE_DIR}/cmake/pe_fixtures.cmake)
  include(${CMAKE_SOURCE_DIR}/tests/e2e/e2e.cmake)
endif()
