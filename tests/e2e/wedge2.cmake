# wedge2 and the whole chain under test: the shipped programs they start,
# and the echo child that reports what a program receives.
wedge_e2e_helper(echo_child ${CMAKE_SOURCE_DIR}/tests/e2e/echo_child.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/echo_report.cpp
                 ${CMAKE_SOURCE_DIR}/tests/e2e/harness.cpp)
target_include_directories(echo_child PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
target_link_libraries(echo_child PRIVATE shell32)

target_sources(e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/echo_report.cpp)
add_dependencies(e2e_tests wedge2 wedge_run echo_child pe_fixtures)
target_link_libraries(e2e_tests PRIVATE wedge_tools_core)
