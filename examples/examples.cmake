# The example parents. Windows: parent.c, the library's example, is built as
# a plain C program over the library for the end-to-end tests, which run it
# and the guide's parent by hand against the real dist/wedge.exe.
# Native: parent.py's request builder is checked against the C++ encoder.
# The encoder's oracle is built in both: the Node package's request is held
# to it by Linux node and by Windows node under Wine (bindings/node/node.cmake).
if(NOT WEDGE_FUZZ)
  add_executable(request_oracle ${CMAKE_SOURCE_DIR}/tests/examples/request_oracle.cpp)
  target_link_libraries(request_oracle PRIVATE wedge_core wedge2_core wedge_run_core wedge_parent wedge_warnings)
  if(WIN32)
    set_target_properties(request_oracle PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WEDGE_E2E_DIR})
  endif()
endif()
if(WIN32)
  add_executable(example_parent ${CMAKE_SOURCE_DIR}/examples/parent.c)
  target_compile_options(example_parent PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${WEDGE_WERROR}>:-Werror>)
  target_link_libraries(example_parent PRIVATE wedge::parent shell32)
  set_target_properties(example_parent PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON
                                                  RUNTIME_OUTPUT_DIRECTORY ${WEDGE_E2E_DIR})
  add_dependencies(e2e_tests example_parent)
  wedge_check_pe(example_parent 3 kernel32.dll msvcrt.dll shell32.dll)

  # The guide's parent by hand, over the Win32 API alone: the C block of its
  # last section, built as the guide says.
  include(${CMAKE_SOURCE_DIR}/cmake/code_block.cmake)
  set(_guide_parent ${CMAKE_BINARY_DIR}/guide/parent.c)
  wedge_code_block(${CMAKE_SOURCE_DIR}/docs/integration.md "A parent by hand in C" c ${_guide_parent})
  add_executable(guide_parent ${_guide_parent})
  target_compile_options(guide_parent PRIVATE -O2 -Wall -Wextra -Wpedantic $<$<BOOL:${WEDGE_WERROR}>:-Werror>)
  target_link_libraries(guide_parent PRIVATE shell32)
  set_target_properties(guide_parent PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
                                                RUNTIME_OUTPUT_DIRECTORY ${WEDGE_E2E_DIR})
  add_dependencies(e2e_tests guide_parent)
  wedge_check_pe(guide_parent 3 kernel32.dll msvcrt.dll shell32.dll)
elseif(NOT WEDGE_FUZZ)
  find_program(WEDGE_PYTHON3 python3)
  if(WEDGE_PYTHON3)
    add_test(NAME examples.parent_py
             COMMAND ${WEDGE_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/examples/parent_py_test.py
                     $<TARGET_FILE:request_oracle>)
    # The ctypes example's declarations against the header (no Windows
    # Python here to run it).
    add_test(NAME examples.parent_ctypes COMMAND ${WEDGE_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/examples/parent_ctypes_test.py)
  else()
    message(WARNING "python3 not found: examples.parent_py is not run")
  endif()
endif()
