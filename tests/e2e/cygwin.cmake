# The PE fixtures of cmake/pe_fixtures.cmake, beside the test program, so
# that the cygwin tests find them the same way under Wine and on Windows:
#   e2e/cygwin-fixtures/<arch>/cygwin/{cygwin1.dll,cygwin_target.exe}
#   e2e/cygwin-fixtures/<arch>/plain_target.exe
# The copy runs on every build (it is cheap) so that it never goes stale.
add_custom_target(e2e_cygwin_fixtures
                  COMMAND ${CMAKE_COMMAND} -E copy_directory ${WEDGE_PE_FIXTURES_DIR} ${WEDGE_E2E_DIR}/cygwin-fixtures
                  COMMENT "PE fixtures for the cygwin end-to-end tests"
                  VERBATIM)
add_dependencies(e2e_cygwin_fixtures pe_fixtures)
add_dependencies(e2e_tests e2e_cygwin_fixtures)
