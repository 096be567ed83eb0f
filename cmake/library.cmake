# The library for parents: libwedge_parent.a with include/wedge/parent.h, a
# CMake package (find_package(wedge CONFIG) gives wedge::parent) and a
# pkg-config file. One archive holds every part it needs, so that a parent
# links it alone.
set(_parent_parts wedge_parent_core wedge_run_core wedge_relay_core wedge_protocol wedge_common wedge_platform_win32
                  wedge_win32_tools wedge_win32_relay)
set(_parent_objects)
foreach(part ${_parent_parts})
  list(APPEND _parent_objects $<TARGET_OBJECTS:${part}>)
endforeach()
add_library(wedge_parent STATIC src/parent/win32/run_win32.cpp ${_parent_objects})
add_library(wedge::parent ALIAS wedge_parent)
target_include_directories(wedge_parent PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                               $<INSTALL_INTERFACE:include>
                                        PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The C++ runtime goes into the parent's program as into ours: no DLL of it.
target_link_options(wedge_parent INTERFACE -static-libgcc)
target_link_libraries(wedge_parent PRIVATE $<BUILD_INTERFACE:wedge_warnings>
                                   INTERFACE -Wl,-Bstatic stdc++ -Wl,-Bdynamic)
set_target_properties(wedge_parent PROPERTIES EXPORT_NAME parent OUTPUT_NAME wedge_parent)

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
install(TARGETS wedge_parent EXPORT wedgeTargets ARCHIVE DESTINATION lib)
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
        DESTINATION ${WEDGE_PACKAGE_DIR})
configure_file(${CMAKE_SOURCE_DIR}/cmake/wedge-parent.pc.in ${CMAKE_BINARY_DIR}/library-package/wedge-parent.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/library-package/wedge-parent.pc DESTINATION lib/pkgconfig)

# A parent's project outside the tree, built against a fresh install and run
# under Wine against the installed programs.
if(WEDGE_TESTS)
  add_test(NAME library.consumer
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                   -DWORK_DIR=${CMAKE_BINARY_DIR}/consumer-check -DWINE_RUN=${CMAKE_BINARY_DIR}/wine-run.sh
                   -DC_COMPILER=${CMAKE_C_COMPILER} -P ${CMAKE_SOURCE_DIR}/tests/consumer/run-consumer.cmake)
  set_tests_properties(library.consumer PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()
