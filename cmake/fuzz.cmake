# Fuzz targets: one per parser entry point (tests/fuzz/*_fuzzer.cpp). With
# TOBRI_FUZZ (clang) each becomes a libFuzzer binary; in every native build
# each is also linked with a small replay driver, so CTest replays the
# regression corpus in tests/fuzz/corpus/<target>/ even without clang.

# The core's own code must report coverage too, or the fuzzer sees only the
# target's translation unit and mutates blindly.
if(TOBRI_FUZZ)
    target_compile_options(tobri_core PRIVATE -fsanitize=fuzzer-no-link)
endif()

file(GLOB TOBRI_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzzer.cpp)
foreach(source ${TOBRI_FUZZ_TARGETS})
    get_filename_component(target ${source} NAME_WE)
    if(TOBRI_FUZZ)
        add_executable(${target} ${source})
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        target_link_libraries(${target} PRIVATE tobri_core)
    endif()
    add_executable(${target}_replay ${source} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    target_link_libraries(${target}_replay PRIVATE tobri_core)
    string(REPLACE "_fuzzer" "" corpus ${target})
    add_test(NAME fuzz_regression.${corpus}
             COMMAND ${target}_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${corpus})
endforeach()
