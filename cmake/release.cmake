# The release: the version header, the programs' version resources and
# manifests, the documents that ship, the ZIP package and their checks.
set(WEDGE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# wedge_version.h with kWedgeVersion, for programs that print their version.
configure_file(${CMAKE_SOURCE_DIR}/src/resources/wedge_version.h.in ${WEDGE_GENERATED_DIR}/wedge_version.h
               @ONLY)
add_library(wedge_version INTERFACE)
target_include_directories(wedge_version INTERFACE ${WEDGE_GENERATED_DIR})

if(NOT WIN32)
  include(${CMAKE_SOURCE_DIR}/examples/examples.cmake)
  return()
endif()

# A version record for `target`, shipped as `file_name`, and the manifest
# from src/resources/ when one is named. The copies made after the build
# (plomtarix.exe, wedgec.exe, grevodak.exe) are byte copies and keep the
# OriginalFilename of the program they copy.
function(wedge_resources target file_name description manifest)
  set(WEDGE_RC_FILE_NAME ${file_name})
  set(WEDGE_RC_FILE_TYPE 1)
  if(file_name MATCHES "\\.dll$")
    set(WEDGE_RC_FILE_TYPE 2)
  endif()
  get_filename_component(WEDGE_RC_INTERNAL_NAME ${file_name} NAME_WE)
  set(WEDGE_RC_DESCRIPTION ${description})
  set(rc ${WEDGE_GENERATED_DIR}/${target}.rc)
  if(manifest)
    set(manifest_path ${CMAKE_SOURCE_DIR}/src/resources/${manifest})
    # RT_MANIFEST, id 1 (CREATEPROCESS_MANIFEST_RESOURCE_ID).
    set(WEDGE_RC_MANIFEST "1 24 \"${manifest_path}\"")
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${manifest_path})
  else()
    set(WEDGE_RC_MANIFEST "")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/src/resources/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

wedge_resources(wedge wedge.exe "wedge: runs a program in a console window of its own for a parent application"
                wedge.manifest)
wedge_resources(wedge2 wedge2.exe "wedge2: runs the wedge's command in its console and reports its status"
                app.manifest)
wedge_resources(wedge_run wedge-run.exe "wedge-run: runs a program through the wedge from a command line"
                app.manifest)
wedge_resources(wedge_parent_shared wedge_parent.dll "wedge_parent: the library for parents of the wedge" "")
target_link_libraries(wedge_run PRIVATE wedge_version)

# Each program's resources as the build made them. "longpath" means the
# manifest has the supported-OS entries and longPathAware, "os" the entries
# alone.
function(wedge_check_resources target file_name manifest)
  add_test(NAME resources.${target}
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-resources.sh ${CMAKE_RC_COMPILER} $<TARGET_FILE:${target}>
                   ${PROJECT_VERSION} ${file_name} ${manifest})
endfunction()
wedge_check_resources(wedge wedge.exe os)
wedge_check_resources(wedge2 wedge2.exe longpath)
wedge_check_resources(wedge_run wedge-run.exe longpath)
wedge_check_resources(wedge_parent_shared wedge_parent.dll none)

# --- Install and package ------------------------------------------------------
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs)
install(FILES ${CMAKE_SOURCE_DIR}/examples/parent.c ${CMAKE_SOURCE_DIR}/examples/parent.py
              ${CMAKE_SOURCE_DIR}/examples/parent_ctypes.py
        DESTINATION docs/examples)
# `cmake --install` (cmake/windows.cmake) and cpack (CPACK_STRIP_FILES) strip
# the installed targets; the byte copies are then copied from them
# (wedge_program_copy), so they match to the byte.

# The ZIP is the install tree, the sample program included, so that the
# README's examples run from it as written.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME wedge)
set(CPACK_PACKAGE_VENDOR "the wedge developers")
set(CPACK_PACKAGE_FILE_NAME wedge-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
# Two packs of one commit give the same bytes: cpack reads the time that
# strip records before it installs, and the ZIP is written again in a fixed
# order once cpack has made it.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/source-date-epoch.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/reproducible-zip.cmake)
include(CPack)

# The checks of the release and the example parent, built for the end-to-end
# tests; a build of the release alone leaves them out.
if(WEDGE_TESTS)
  add_test(NAME package.zip
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-package.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_COMMAND}
                   ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${CMAKE_BINARY_DIR}/package-check ${CMAKE_OBJDUMP}
                   ${CMAKE_RC_COMPILER} ${PROJECT_VERSION})
  set_tests_properties(package.zip PROPERTIES TIMEOUT 300 FIXTURES_SETUP release_zip)
  add_test(NAME package.sample_example
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-sample-example.sh ${CMAKE_BINARY_DIR}/wine-run.sh
                   ${CMAKE_BINARY_DIR}/package-check/unpacked)
  set_tests_properties(package.sample_example PROPERTIES FIXTURES_REQUIRED "release_zip;wine" TIMEOUT 120)
  add_test(NAME package.reproducible
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-reproducible.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_COMMAND}
                   ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/reproducible
                   ${PROJECT_VERSION})
  set_tests_properties(package.reproducible PROPERTIES TIMEOUT 900)

  include(${CMAKE_SOURCE_DIR}/examples/examples.cmake)

  # The wedge built again without its resources, for the end-to-end check that
  # the manifest changes none of the bytes it writes.
  get_target_property(_wedge_sources wedge SOURCES)
  list(FILTER _wedge_sources EXCLUDE REGEX "\\.rc$")
  get_target_property(_wedge_libraries wedge LINK_LIBRARIES)
  add_executable(wedge_without_resources WIN32 ${_wedge_sources})
  target_link_libraries(wedge_without_resources PRIVATE ${_wedge_libraries})
  set_target_properties(wedge_without_resources PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WEDGE_E2E_DIR})
  add_dependencies(e2e_tests wedge_without_resources)
endif()
