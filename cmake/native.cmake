# Native Linux build: the core's tests, the command-line tool, benchmarks.

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

enable_testing()
add_executable(core_tests ${TOBRI_CORE_TEST_SOURCES})
target_include_directories(core_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(core_tests PRIVATE tobri_core GTest::gtest GTest::gtest_main Threads::Threads)
include(GoogleTest)
gtest_discover_tests(core_tests DISCOVERY_TIMEOUT 60)

file(GLOB TOBRI_CLI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cli/*.cpp)
if(TOBRI_CLI_SOURCES)
    add_executable(tobri ${TOBRI_CLI_SOURCES})
    target_link_libraries(tobri PRIVATE tobri_core)
    # The tool as a user runs it: its output, its files, its clean-up.
    find_package(Python3 COMPONENTS Interpreter)
    if(Python3_FOUND)
        add_test(NAME cli.tobri
                 COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/cli/tobri_cli_test.py
                         $<TARGET_FILE:tobri> ${CMAKE_SOURCE_DIR}/samples/sample.pdf)
    endif()
endif()

file(GLOB TOBRI_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
find_package(benchmark QUIET)
if(TOBRI_BENCH_SOURCES AND benchmark_FOUND)
    file(GLOB TOBRI_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
    list(FILTER TOBRI_TEST_SUPPORT_SOURCES EXCLUDE REGEX "_test\\.cpp$")
    # Its operator new is the tests' own; the benchmarks measure the real one.
    list(FILTER TOBRI_TEST_SUPPORT_SOURCES EXCLUDE REGEX "failing_allocation\\.cpp$")
    add_executable(tobri_bench ${TOBRI_BENCH_SOURCES} ${TOBRI_TEST_SUPPORT_SOURCES})
    target_link_libraries(tobri_bench PRIVATE tobri_core benchmark::benchmark)
    target_include_directories(tobri_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()

# The floor of the speed comparison (bench/compare.sh): zlib and the file
# system only, no PDF parsing.
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/floor/floor.cpp)
    add_executable(tobri_floor ${CMAKE_SOURCE_DIR}/bench/floor/floor.cpp)
    target_link_libraries(tobri_floor PRIVATE ZLIB::ZLIB)
endif()
