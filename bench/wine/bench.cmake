# The benchmarks under Wine, run by hand (scripts/launch-bench.sh),
# never by ctest: it measures, it asserts nothing.
set(WEDGE_BENCH_DIR ${CMAKE_BINARY_DIR}/bench)

# The stand-in starts at its entry point, without a C runtime to start first.
add_executable(stand_in ${CMAKE_SOURCE_DIR}/bench/wine/stand_in.cpp)
target_link_options(stand_in PRIVATE -nostartfiles -nostdlib -Wl,-e,StandInEntry)
target_link_libraries(stand_in PRIVATE kernel32 wedge_warnings)

# The bare launchers are built as the programs they stand beside, and
# stripped as those are when installed.
add_executable(bare_launcher WIN32 ${CMAKE_SOURCE_DIR}/bench/wine/bare_launcher.cpp)
add_executable(bare_wedge2 ${CMAKE_SOURCE_DIR}/bench/wine/bare_wedge2.cpp)
add_executable(bare_run ${CMAKE_SOURCE_DIR}/bench/wine/bare_run.cpp)
add_executable(bare_pty_host ${CMAKE_SOURCE_DIR}/bench/wine/bare_pty_host.cpp)
add_executable(launch_ratio ${CMAKE_SOURCE_DIR}/bench/wine/launch_ratio.cpp)
# The relay's figures: a writing program read directly and through wedge-run.
add_executable(bench_writer ${CMAKE_SOURCE_DIR}/bench/wine/bench_writer.cpp)
target_link_options(bench_writer PRIVATE -municode)
add_executable(relay_ratio ${CMAKE_SOURCE_DIR}/bench/wine/relay_ratio.cpp)
# The speed limits: each figure against the bare program that is its limit.
add_executable(limit_ratio ${CMAKE_SOURCE_DIR}/bench/wine/limit_ratio.cpp)
target_link_libraries(limit_ratio PRIVATE wedge_parent wedge_warnings)
foreach(target bare_launcher bare_wedge2 bare_run bare_pty_host)
  target_link_libraries(${target} PRIVATE wedge_lean_runtime wedge_warnings)
endforeach()
foreach(target launch_ratio relay_ratio bench_writer)
  target_link_libraries(${target} PRIVATE wedge_warnings)
endforeach()
# The relay itself, measured apart from wedge-run.
target_link_libraries(relay_ratio PRIVATE wedge_win32_relay)
foreach(target stand_in bare_launcher bare_wedge2 bare_run bare_pty_host)
  target_link_options(${target} PRIVATE -s)
endforeach()
foreach(target stand_in bare_launcher bare_wedge2 bare_run bare_pty_host launch_ratio relay_ratio limit_ratio
               bench_writer)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WEDGE_BENCH_DIR})
endforeach()
add_dependencies(launch_ratio stand_in bare_launcher bare_wedge2 wedge wedge2)
add_dependencies(relay_ratio bench_writer wedge wedge2 wedge_run)
add_dependencies(limit_ratio stand_in bare_launcher bare_wedge2 bare_run bare_pty_host bench_writer wedge wedge2
                 wedge_run)
