# The demo's sample program, built beside dist/ and installed to samples/.
add_executable(sample ${CMAKE_SOURCE_DIR}/samples/sample.cpp)
target_link_libraries(sample PRIVATE wedge_lean_runtime wedge_warnings shell32)
set_target_properties(sample PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/samples)
install(TARGETS sample RUNTIME DESTINATION samples COMPONENT samples)
