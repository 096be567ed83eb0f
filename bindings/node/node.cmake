# The Node package wedge-parent: its version beside the project's, its
# request against the C++ encoder with Linux node (native preset), and the
# whole package with Node 18's Windows build under Wine (windows preset):
# each test file once, then the tarball installed into a new project.
set(_node ${CMAKE_SOURCE_DIR}/bindings/node)

if(NOT WIN32)
  if(WEDGE_FUZZ)
    return()
  endif()
  add_test(NAME node.version COMMAND ${CMAKE_COMMAND} -DPACKAGE=${_node}/package.json -DVERSION=${PROJECT_VERSION}
                                     -P ${_node}/check-version.cmake)
  find_program(WEDGE_NODE node)
  if(WEDGE_NODE)
    add_test(NAME node.request COMMAND ${WEDGE_NODE} --test ${_node}/test/request.test.js
                                       ${_node}/test/golden.test.js)
    set_tests_properties(node.request PROPERTIES ENVIRONMENT WEDGE_REQUEST_ORACLE=$<TARGET_FILE:request_oracle>)
  else()
    message(WARNING "node not found: node.request is not run (scripts/setup.sh installs it)")
  endif()
  return()
endif()

if(NOT WEDGE_TESTS)
  return()
endif()
# Node 18 for Windows as e2e.cmake links it; 77 when it is not there.
set(_node_exe ${WEDGE_E2E_DIR}/node18/node.exe)
set(_node_env WEDGE_REQUEST_ORACLE=${WEDGE_E2E_DIR}/request_oracle.exe WEDGE_TEST_DIST=${WEDGE_DIST_DIR}
              WEDGE_TEST_PROGRAMS=${WEDGE_E2E_DIR})
foreach(suite request golden run)
  add_test(NAME node.windows.${suite}
           COMMAND ${_node}/test/windows-node.sh ${CMAKE_BINARY_DIR}/wine-run.sh ${_node_exe}
                   ${_node}/test/${suite}.test.js)
  set_tests_properties(node.windows.${suite} PROPERTIES ENVIRONMENT "${_node_env}" FIXTURES_REQUIRED wine
                                                        TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
add_test(NAME node.install
         COMMAND ${_node}/test/install-test.sh ${CMAKE_BINARY_DIR}/wine-run.sh ${_node_exe} ${WEDGE_DIST_DIR}
                 ${WEDGE_E2E_DIR} ${CMAKE_BINARY_DIR}/node-install)
set_tests_properties(node.install PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300 SKIP_RETURN_CODE 77)
