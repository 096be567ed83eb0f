# The library for parents, twice: libwedge_parent.a, one archive that holds
# every part it needs so that a parent links it alone, and wedge_parent.dll
# with its import library libwedge_parent.dll.a, for parents in any language
# with a foreign-function interface, which exports the header's functions
# and nothing else and needs no DLL but the system's. Both come with
# include/wedge/parent.h, a CMake package (find_package(wedge CONFIG) gives
# wedge::parent and wedge::parent_shared), pkg-config files for both and a
# toolchain file for cross builds that finds the package.
set(_parent_calls ${WEDGE_PARENT_PORTABLE_CALLS} ${CMAKE_SOURCE_DIR}/src/parent/win32/run_win32.cpp
                  ${CMAKE_SOURCE_DIR}/src/parent/win32/thread_messages.cpp)
set(_parent_parts wedge_parent_rules wedge_protocol wedge_common wedge_platform_win32 wedge_win32_tools
                  wedge_win32_relay wedge_relay_core)

set(_parent_objects)
foreach(part ${_parent_parts})
  list(APPEND _parent_objects $<TARGET_OBJECTS:${part}>)
endforeach()
add_library(wedge_parent STATIC ${_parent_calls} ${_parent_objects})
add_library(wedge::parent ALIAS wedge_parent)
target_include_directories(wedge_parent PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                               $<INSTALL_INTERFACE:include>
                                        PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The C++ runtime goes into the parent's program as into ours: no DLL of
# it, whichever thread model the parent's compiler has. The archives are
# named by file, so the linker's mode is never switched: the parent's own
# libraries after these are found as they would be without them. The
# exception runtime comes before winpthread, whose symbols the posix
# model's needs.
target_link_options(wedge_parent INTERFACE -static-libgcc)
target_link_libraries(wedge_parent PRIVATE $<BUILD_INTERFACE:wedge_warnings> $<BUILD_INTERFACE:wedge_version>
                                   INTERFACE -l:libstdc++.a -l:libgcc_eh.a -l:libwinpthread.a)
set_target_properties(wedge_parent PROPERTIES EXPORT_NAME parent OUTPUT_NAME wedge_parent)

add_library(wedge_parent_shared SHARED ${_parent_calls})
add_library(wedge::parent_shared ALIAS wedge_parent_shared)
target_include_directories(wedge_parent_shared PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                                      $<INSTALL_INTERFACE:include>
                                               PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The header's functions are exported, and with them nothing else; their
# users import them.
target_compile_definitions(wedge_parent_shared PRIVATE WEDGE_PARENT_BUILDING_DLL INTERFACE WEDGE_PARENT_SHARED)
# The parts as archives: the DLL takes only what it uses of them, and the
# lean runtime's stand-ins ahead of the C++ runtime, as the programs do.
target_link_libraries(wedge_parent_shared PRIVATE ${_parent_parts} wedge_lean_runtime wedge_version
                                                  $<BUILD_INTERFACE:wedge_warnings>)
set_target_properties(wedge_parent_shared PROPERTIES EXPORT_NAME parent_shared OUTPUT_NAME wedge_parent PREFIX ""
                                                     IMPORT_PREFIX lib IMPORT_SUFFIX .dll.a
                                                     RUNTIME_OUTPUT_DIRECTORY ${WEDGE_DIST_DIR})

# The header's version is the project's.
file(STRINGS ${CMAKE_SOURCE_DIR}/include/wedge/parent.h _parent_version_lines
     REGEX "^#define WEDGE_PARENT_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE "[^;]*_(MAJOR|MINOR|PATCH) ([0-9]+)" "\\2" _parent_version "${_parent_version_lines}")
string(REPLACE ";" "." _parent_version "${_parent_version}")
if(NOT _parent_version VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/wedge/parent.h says ${_parent_version}, the project ${PROJECT_VERSION}")
endif()

include(CMakePackageConfigHelpers)
set(WEDGE_PACKAGE_DIR lib/cmake/wedge)
install(TARGETS wedge_parent wedge_parent_shared EXPORT wedgeTargets ARCHIVE DESTINATION lib RUNTIME DESTINATION bin)
# A stripped install drops the archive's debugging sections and its objects'
# LTO code, which only the same GCC could read; its symbols stay, for the
# parent's linker.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug -R .gnu.lto_* -R .gnu.debuglto_*
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/libwedge_parent.a\")
endif()")
install(FILES ${CMAKE_SOURCE_DIR}/include/wedge/parent.h DESTINATION include/wedge)
install(EXPORT wedgeTargets NAMESPACE wedge:: FILE wedgeTargets.cmake DESTINATION ${WEDGE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/wedgeConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/library-package/wedgeConfig.cmake INSTALL_DESTINATION ${WEDGE_PACKAGE_DIR})
# The same major version is the same interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/library-package/wedgeConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/library-package/wedgeConfig.cmake ${CMAKE_BINARY_DIR}/library-package/wedgeConfigVersion.cmake
              ${CMAKE_SOURCE_DIR}/cmake/wedge-toolchain-mingw-w64.cmake
        DESTINATION ${WEDGE_PACKAGE_DIR})
foreach(pc wedge-parent wedge-parent-shared)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/library-package/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/library-package/${pc}.pc DESTINATION lib/pkgconfig)
endforeach()

if(WEDGE_TESTS)
  # The DLL exports exactly the header's functions and imports only the
  # system's DLLs; the archive defines no name a parent could meet outside
  # wedge_ and the namespace wedge.
  add_test(NAME library.exports
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-exports.sh ${WEDGE_OBJDUMP} $<TARGET_FILE:wedge_parent_shared>
                   ${CMAKE_SOURCE_DIR}/include/wedge/parent.h)
  add_test(NAME library.symbols
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-symbols.sh ${WEDGE_OBJDUMP} ${CMAKE_AR}
                   $<TARGET_FILE:wedge_parent> ${CMAKE_BINARY_DIR}/symbols-check)
  # A parent's project outside the tree, built against a fresh install with
  # both thread models' compilers, the CMake package, pkg-config and
  # LoadLibraryW, and run under Wine against the installed programs.
  add_test(NAME library.consumer
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                   -DWORK_DIR=${CMAKE_BINARY_DIR}/consumer-check -DWINE_RUN=${CMAKE_BINARY_DIR}/wine-run.sh
                   -DOBJDUMP=${WEDGE_OBJDUMP} -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/tests/consumer/run-consumer.cmake)
  set_tests_properties(library.consumer PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()
