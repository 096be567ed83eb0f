# The consumer test: installs the build into a fresh prefix, configures and
# builds tests/consumer against it with the mingw toolchain (and the parent
# once more with the flags of the pkg-config file), and runs the parent
# under Wine against the installed programs.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DWINE_RUN=... -DC_COMPILER=... -P run-consumer.cmake
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${result}):\n${out}")
  endif()
endfunction()

run_step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/wedge/parent.h lib/libwedge_parent.a lib/cmake/wedge/wedgeConfig.cmake
             lib/cmake/wedge/wedgeConfigVersion.cmake lib/cmake/wedge/wedgeTargets.cmake lib/pkgconfig/wedge-parent.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install tree lacks ${file}")
  endif()
endforeach()

run_step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/build -G Ninja
         -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=MinSizeRel
         -DCMAKE_PREFIX_PATH=${prefix})
run_step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# The pkg-config file alone is enough to build the same parent.
find_program(PKG_CONFIG pkg-config)
set(parents ${WORK_DIR}/build/consumer.exe)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs wedge-parent OUTPUT_VARIABLE flags RESULT_VARIABLE result
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know wedge-parent")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run_step(${C_COMPILER} ${SOURCE_DIR}/tests/consumer/parent.c ${flags} -municode -o ${WORK_DIR}/pc-parent.exe)
  list(APPEND parents ${WORK_DIR}/pc-parent.exe)
endif()

# Windows paths for Wine: its Z: drive is the Unix root.
string(REPLACE "/" "\\" bin "Z:${prefix}/bin")
foreach(parent ${parents})
  foreach(case "0|  \r\nwedge-run 2.0.0\r\n[exit 0]\n|--version"
               "125|  \r\nwedge-run: unknown option \"--frob\".\r\nTry \"wedge-run --help\".\r\n[exit 125]\n|--frob")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 status)
    list(GET case 1 expected)
    list(GET case 2 option)
    # A file keeps the bytes: execute_process drops the CR of CR LF.
    execute_process(COMMAND ${WINE_RUN} ${parent} ${bin}\\wedge.exe ${bin} wedge-run.exe ${option}
                    RESULT_VARIABLE result OUTPUT_FILE ${WORK_DIR}/stream.bin ERROR_VARIABLE err)
    file(WRITE ${WORK_DIR}/expected.bin "${expected}")
    file(READ ${WORK_DIR}/stream.bin out HEX)
    file(READ ${WORK_DIR}/expected.bin expected_hex HEX)
    if(NOT result EQUAL status OR NOT out STREQUAL expected_hex)
      message(FATAL_ERROR "${parent} wedge-run.exe ${option}: status ${result} (expected ${status})\n"
                          "stream (hex): ${out}\nexpected:     ${expected_hex}\n${err}")
    endif()
  endforeach()
endforeach()
message(STATUS "the installed library builds and runs ${parents}")
