# Windows builds: the plug-in DLL and the Windows test program. The same
# tree builds 32-bit (i686: tobri--.spi, for 32-bit viewers) and 64-bit
# (x86_64: tobri--.sph, the extension 64-bit viewers load).

enable_language(RC)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TOBRI_PLUGIN_SUFFIX ".sph")
else()
    set(TOBRI_PLUGIN_SUFFIX ".spi")
endif()

set(TOBRI_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# The plug-in may import only Windows' own DLLs. A build folder configured
# before the toolchain asked for static zlib still has zlib1.dll's import
# library in its cache: use the static archive beside it.
foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_DEBUG)
    get_target_property(zlib_location ZLIB::ZLIB ${property})
    if(zlib_location MATCHES "^(.*)\\.dll\\.a$")
        set_target_properties(ZLIB::ZLIB PROPERTIES ${property} "${CMAKE_MATCH_1}.a")
    endif()
endforeach()

file(GLOB TOBRI_PLUGIN_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/plugin/*.cpp
    ${CMAKE_SOURCE_DIR}/plugin/*.rc)
if(TOBRI_PLUGIN_SOURCES)
    add_library(tobri_plugin SHARED ${TOBRI_PLUGIN_SOURCES} ${CMAKE_SOURCE_DIR}/plugin/tobri.def)
    set_target_properties(tobri_plugin PROPERTIES OUTPUT_NAME "tobri--" PREFIX "" SUFFIX ${TOBRI_PLUGIN_SUFFIX})
    target_link_libraries(tobri_plugin PRIVATE tobri_core ${TOBRI_STATIC_RUNTIME})
    target_compile_options(tobri_plugin PRIVATE -Wall -Wextra)
    target_link_options(tobri_plugin PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# GoogleTest cross-built from the machine's own sources.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

file(GLOB_RECURSE TOBRI_WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tests/plugin/*.cpp
    ${CMAKE_SOURCE_DIR}/tests/windows/*.cpp)
add_executable(windows_tests ${TOBRI_CORE_TEST_SOURCES} ${TOBRI_WINDOWS_TEST_SOURCES})
target_link_libraries(windows_tests PRIVATE tobri_core gtest gtest_main ${TOBRI_STATIC_RUNTIME})
target_include_directories(windows_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
if(TARGET tobri_plugin)
    add_dependencies(windows_tests tobri_plugin)
endif()

# The small viewer that ./run drives under Wine.
file(GLOB TOBRI_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/*.cpp)
if(TOBRI_HOST_SOURCES)
    add_executable(spi_host ${TOBRI_HOST_SOURCES})
    target_include_directories(spi_host PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(spi_host PRIVATE -Wall -Wextra)
    target_link_libraries(spi_host PRIVATE ${TOBRI_STATIC_RUNTIME})
    if(TARGET tobri_plugin)
        add_dependencies(spi_host tobri_plugin)
    endif()
endif()

# The Windows tests run the host program too.
if(TARGET spi_host)
    add_dependencies(windows_tests spi_host)
endif()
