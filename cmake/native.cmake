# Native build: the portable code over the simulated platform, its unit
# tests, fuzz targets and benchmarks.
if(WEDGE_FUZZ)
  set(WEDGE_COVERAGE_IGNORELIST -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/tests/fuzz/coverage_ignorelist.txt)
  add_compile_options(${WEDGE_COVERAGE_IGNORELIST})
  foreach(library wedge_common wedge_protocol ${WEDGE_PLATFORM_USERS})
    target_compile_options(${library} PRIVATE ${WEDGE_COVERAGE_IGNORELIST})
  endforeach()
endif()
add_library(wedge_platform_sim STATIC src/platform/sim/platform_sim.cpp)
target_link_libraries(wedge_platform_sim PUBLIC wedge_common PRIVATE wedge_warnings)
foreach(user ${WEDGE_PLATFORM_USERS})
  target_link_libraries(${user} PUBLIC wedge_platform_sim)
endforeach()

# The library's request calls over the simulated platform, for the unit
# tests and wedge-run's decisions; a run needs Windows.
add_library(wedge_parent STATIC ${WEDGE_PARENT_PORTABLE_CALLS})
target_link_libraries(wedge_parent PUBLIC wedge_parent_rules wedge_version PRIVATE wedge_warnings)

add_library(wedge_test_support STATIC tests/fixtures/cmd_model.cpp tests/fixtures/pe_image.cpp
                                      tests/fixtures/sim_fixture.cpp tests/fixtures/windows_arguments.cpp)
target_include_directories(wedge_test_support PUBLIC tests)
target_link_libraries(wedge_test_support PUBLIC ${WEDGE_PLATFORM_USERS} wedge_run_core PRIVATE wedge_warnings)

# FuzzedDataProvider comes with clang; the gcc build of the corpus replay
# takes a copy of that one header (the whole folder would shadow gcc's own).
file(GLOB WEDGE_CLANG_INCLUDE_DIRS /usr/lib/llvm-*/lib/clang/*/include /usr/lib/clang/*/include)
find_path(WEDGE_FUZZED_DATA_PROVIDER_DIR fuzzer/FuzzedDataProvider.h HINTS ${WEDGE_CLANG_INCLUDE_DIRS})
if(NOT WEDGE_FUZZED_DATA_PROVIDER_DIR)
  message(FATAL_ERROR "fuzzer/FuzzedDataProvider.h not found: install clang")
endif()
file(GLOB WEDGE_FUZZ_SUPPORT_SOURCES CONFIGURE_DEPENDS tests/fuzz/*_script.cpp)
add_library(wedge_fuzz_support STATIC ${WEDGE_FUZZ_SUPPORT_SOURCES})
configure_file(${WEDGE_FUZZED_DATA_PROVIDER_DIR}/fuzzer/FuzzedDataProvider.h
               ${CMAKE_BINARY_DIR}/fuzzed_data_provider/fuzzer/FuzzedDataProvider.h COPYONLY)
target_include_directories(wedge_fuzz_support SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/fuzzed_data_provider)
target_link_libraries(wedge_fuzz_support PUBLIC wedge_test_support PRIVATE wedge_warnings)

if(NOT WEDGE_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB WEDGE_UNIT_SOURCES CONFIGURE_DEPENDS tests/unit/*.cpp)
  add_executable(unit_tests ${WEDGE_UNIT_SOURCES})
  target_link_libraries(unit_tests PRIVATE wedge_fuzz_support wedge_run_core GTest::gtest
                                           GTest::gtest_main wedge_warnings)
  target_compile_definitions(unit_tests PRIVATE WEDGE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                WEDGE_FUZZ_CORPUS_DIR="${CMAKE_SOURCE_DIR}/tests/fuzz/corpus")
  gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()

# Every fuzz target also runs as a regression test over its saved corpus.
file(GLOB WEDGE_FUZZ_TARGETS CONFIGURE_DEPENDS tests/fuzz/*_fuzz.cpp)
foreach(source ${WEDGE_FUZZ_TARGETS})
  get_filename_component(name ${source} NAME_WE)
  set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  if(WEDGE_FUZZ)
    add_executable(${name} ${source})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE wedge_fuzz_support wedge_warnings)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/corpus/${name})
    # A target's own flags, one a line (tests/fuzz/NAME.options).
    set(options)
    if(EXISTS ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.options)
      file(STRINGS ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.options options REGEX "^-")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.options)
    endif()
    add_test(NAME ${name}.explore
             COMMAND ${name} -max_total_time=15 -timeout=10 -rss_limit_mb=4096 ${options}
                     ${CMAKE_BINARY_DIR}/corpus/${name} ${corpus})
  else()
    add_executable(${name}_replay ${source} tests/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE wedge_fuzz_support wedge_warnings)
    add_test(NAME ${name}.corpus COMMAND ${name}_replay ${corpus})
  endif()
endforeach()

if(WEDGE_BENCH AND NOT WEDGE_FUZZ)
  find_package(benchmark QUIET)
  file(GLOB WEDGE_BENCH_SOURCES CONFIGURE_DEPENDS bench/*_bench.cpp)
  if(benchmark_FOUND AND WEDGE_BENCH_SOURCES)
    add_executable(wedge_bench ${WEDGE_BENCH_SOURCES})
    target_link_libraries(wedge_bench PRIVATE wedge_test_support wedge_core benchmark::benchmark
                                              benchmark::benchmark_main wedge_warnings)
  endif()
endif()
include(${CMAKE_SOURCE_DIR}/cmake/pe_fixtures.cmake)
