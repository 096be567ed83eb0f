# The consumer test: installs the build into a fresh prefix and builds
# tests/consumer against it as a parent's author would, with both thread
# models of the mingw compilers: through the shipped toolchain file, through
# a cross toolchain that finds packages in its root path only (with the
# wedge_DIR line), and with the flags of the pkg-config files. Every parent
# must import no DLL but the system's (and wedge_parent.dll for those built
# on the DLL) and run under Wine against the installed programs.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DWINE_RUN=... -DOBJDUMP=... -DVERSION=... -P run-consumer.cmake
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
set(package ${prefix}/lib/cmake/wedge)
foreach(file include/wedge/parent.h lib/libwedge_parent.a lib/libwedge_parent.dll.a bin/wedge_parent.dll
             lib/cmake/wedge/wedgeConfig.cmake lib/cmake/wedge/wedgeConfigVersion.cmake
             lib/cmake/wedge/wedgeTargets.cmake lib/cmake/wedge/wedge-toolchain-mingw-w64.cmake
             lib/pkgconfig/wedge-parent.pc lib/pkgconfig/wedge-parent-shared.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install tree lacks ${file}")
  endif()
endforeach()

# Each entry: the program, the DLLs it may import (besides the system's), and
# how it is called ("linked" takes the wedge first, "loaded" the DLL first).
set(parents)
function(add_parent program kind)
  set(parents ${parents} "${program}|${kind}" PARENT_SCOPE)
endfunction()

foreach(threads win32 posix)
  set(build ${WORK_DIR}/toolchain-${threads})
  run_step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${build} -G Ninja
           -DCMAKE_TOOLCHAIN_FILE=${package}/wedge-toolchain-mingw-w64.cmake -DWEDGE_MINGW_THREADS=${threads}
           -DCMAKE_BUILD_TYPE=MinSizeRel)
  run_step(${CMAKE_COMMAND} --build ${build})
  add_parent(${build}/consumer_static.exe static)
  add_parent(${build}/consumer_shared.exe shared)
  add_parent(${build}/dynamic_parent.exe loaded)
endforeach()

# A toolchain of the parent's own that finds packages in its root path only:
# the guide's wedge_DIR line is what finds the package then.
set(build ${WORK_DIR}/wedge-dir)
run_step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${build} -G Ninja
         -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
         -Dwedge_DIR=${package} -DCMAKE_BUILD_TYPE=MinSizeRel)
run_step(${CMAKE_COMMAND} --build ${build})
add_parent(${build}/consumer_static.exe static)

# The pkg-config files alone are enough to build the same parent.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
foreach(threads win32 posix)
  foreach(module wedge-parent wedge-parent-shared)
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${module} OUTPUT_VARIABLE flags RESULT_VARIABLE result
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "pkg-config does not know ${module}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(folder ${WORK_DIR}/pkg-config-${threads}-${module})
    file(MAKE_DIRECTORY ${folder})
    run_step(x86_64-w64-mingw32-gcc-${threads} ${SOURCE_DIR}/tests/consumer/parent.c ${flags} -municode
             -o ${folder}/parent.exe)
    if(module STREQUAL wedge-parent-shared)
      file(COPY ${prefix}/bin/wedge_parent.dll DESTINATION ${folder})
      add_parent(${folder}/parent.exe shared)
    else()
      add_parent(${folder}/parent.exe static)
    endif()
  endforeach()
endforeach()

# Windows paths for Wine: its Z: drive is the Unix root.
string(REPLACE "/" "\\" bin "Z:${prefix}/bin")
foreach(entry ${parents})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 parent)
  list(GET entry 1 kind)
  # The parent stands alone: no DLL of a compiler's runtime beside it.
  execute_process(COMMAND ${OBJDUMP} -p ${parent} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
  string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${headers}")
  string(REPLACE "DLL Name: " "" imports "${imports}")
  string(TOLOWER "${imports}" imports)
  list(SORT imports)
  set(expected "kernel32.dll;msvcrt.dll")
  if(kind STREQUAL shared)
    set(expected "kernel32.dll;msvcrt.dll;wedge_parent.dll")
  endif()
  if(NOT imports STREQUAL expected)
    message(FATAL_ERROR "${parent} imports ${imports}, not ${expected}")
  endif()
  foreach(case "0|  \r\nwedge-run ${VERSION}\r\n|exit 0|--version"
               "125|  \r\nwedge-run: unknown option \"--frob\".\r\nTry \"wedge-run --help\".\r\n|exit 125|--frob")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 status)
    list(GET case 1 stream)
    list(GET case 2 outcome)
    list(GET case 3 option)
    if(kind STREQUAL loaded)
      set(command ${parent} ${bin}\\wedge_parent.dll ${bin}\\wedge.exe ${bin} wedge-run.exe ${option})
      set(expected "${stream}[${outcome} ${status}]\n")
    else()
      set(command ${parent} ${bin}\\wedge.exe ${bin} wedge-run.exe ${option})
      set(expected "${stream}[${outcome}]\n")
    endif()
    # A file keeps the bytes: execute_process drops the CR of CR LF. Files,
    # not pipes, for both: a desktop process that Wine starts for the chain's
    # console inherits the run's handles and can outlive it, and a pipe it
    # holds would keep this step waiting.
    execute_process(COMMAND ${WINE_RUN} ${command} RESULT_VARIABLE result OUTPUT_FILE ${WORK_DIR}/stream.bin
                    ERROR_FILE ${WORK_DIR}/stream.err)
    file(READ ${WORK_DIR}/stream.err err)
    file(WRITE ${WORK_DIR}/expected.bin "${expected}")
    file(READ ${WORK_DIR}/stream.bin out HEX)
    file(READ ${WORK_DIR}/expected.bin expected_hex HEX)
    if(NOT result EQUAL status OR NOT out STREQUAL expected_hex)
      message(FATAL_ERROR "${parent} wedge-run.exe ${option}: status ${result} (expected ${status})\n"
                          "stream (hex): ${out}\nexpected:     ${expected_hex}\n${err}")
    endif()
  endforeach()
  message(STATUS "${parent} (${kind}): imports ${imports}, runs")
endforeach()
