# The spy wedge2 that the end-to-end tests put beside the wedge, the reader
# of its report, and a timing program that is run by hand, not by ctest.
wedge_e2e_helper(spy_wedge2 ${CMAKE_SOURCE_DIR}/tests/e2e/spy_wedge2.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/spy_report.cpp
                 ${CMAKE_SOURCE_DIR}/tests/e2e/harness.cpp)
target_include_directories(spy_wedge2 PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
add_dependencies(e2e_tests spy_wedge2)

target_sources(e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/spy_report.cpp)

wedge_e2e_helper(launch_timing ${CMAKE_SOURCE_DIR}/tests/e2e/launch_timing.cpp
                 ${CMAKE_SOURCE_DIR}/tests/e2e/spy_report.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/harness.cpp)
target_include_directories(launch_timing PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
add_dependencies(launch_timing wedge spy_wedge2)
