# End-to-end tests: a Windows GoogleTest program that acts as the parent and
# starts the real programs of dist/. Built with the shipped programs, run
# under Wine (or directly on Windows).
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
if(NOT TARGET gtest)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
# Our port of GoogleTest's Notification for the win32 thread model; -iquote
# puts it ahead of every include folder of GoogleTest's own.
target_compile_options(gtest PUBLIC -iquote ${CMAKE_SOURCE_DIR}/tests/e2e/gtest_port)
include(GoogleTest)

function(wedge_e2e_helper name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE wedge_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WEDGE_E2E_DIR})
endfunction()

file(GLOB WEDGE_E2E_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*_test.cpp)
add_executable(e2e_tests ${WEDGE_E2E_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tests/e2e/harness.cpp)
target_include_directories(e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_SOURCE_DIR}/src)
# The wedge's own Win32 routines are checked against the system's (CharNextW).
target_link_libraries(e2e_tests PRIVATE gtest gtest_main wedge_platform_win32 wedge_warnings)
set_target_properties(e2e_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WEDGE_E2E_DIR})
# The tests start what dist/ holds; build it first.
add_dependencies(e2e_tests wedge)

file(GLOB WEDGE_E2E_EXTRA CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.cmake)
list(REMOVE_ITEM WEDGE_E2E_EXTRA ${CMAKE_SOURCE_DIR}/tests/e2e/e2e.cmake)
foreach(extra ${WEDGE_E2E_EXTRA})
  include(${extra})
endforeach()

gtest_discover_tests(e2e_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                     PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120)
