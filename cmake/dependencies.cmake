# Boost headers, Boost.IOStreams' zlib filter, zlib, libdeflate, OpenJPEG
# and Mbed TLS's hashes and ciphers, for either build.

find_package(ZLIB REQUIRED)

# Sources built from Debian's source packages live outside the checkout, so
# a fresh clone on a machine that fetched them once builds at once
# (scripts/install-deps.sh fills it, with the same default).
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(tobri_default_cache $ENV{XDG_CACHE_HOME}/tobri)
else()
    set(tobri_default_cache $ENV{HOME}/.cache/tobri)
endif()
set(TOBRI_DEPENDENCY_CACHE ${tobri_default_cache}
    CACHE PATH "Where scripts/install-deps.sh keeps dependency sources")
add_subdirectory(${CMAKE_SOURCE_DIR}/third_party/libdeflate ${CMAKE_BINARY_DIR}/third_party/libdeflate)
add_subdirectory(${CMAKE_SOURCE_DIR}/third_party/openjpeg ${CMAKE_BINARY_DIR}/third_party/openjpeg)
add_subdirectory(${CMAKE_SOURCE_DIR}/third_party/mbedtls ${CMAKE_BINARY_DIR}/third_party/mbedtls)

add_library(tobri_boost INTERFACE)
add_library(tobri::boost ALIAS tobri_boost)

if(TOBRI_WINDOWS)
    # The cross compiler gets the Boost headers alone: a folder holding only
    # a link to the system's Boost headers, never all of /usr/include.
    set(TOBRI_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include)
    file(MAKE_DIRECTORY ${TOBRI_BOOST_INCLUDE})
    if(NOT EXISTS ${TOBRI_BOOST_INCLUDE}/boost)
        file(CREATE_LINK /usr/include/boost ${TOBRI_BOOST_INCLUDE}/boost SYMBOLIC)
    endif()
    target_include_directories(tobri_boost SYSTEM INTERFACE ${TOBRI_BOOST_INCLUDE})

    # Debian ships Boost.IOStreams compiled for Linux only; its zlib filter is
    # one source file, taken from Debian's Boost source package by
    # scripts/install-deps.sh.
    set(TOBRI_BOOST_ZLIB_SOURCE ${CMAKE_SOURCE_DIR}/build/boost-src/libs/iostreams/src/zlib.cpp
        CACHE FILEPATH "Boost.IOStreams zlib.cpp from the Boost source package")
    if(NOT EXISTS ${TOBRI_BOOST_ZLIB_SOURCE})
        message(FATAL_ERROR "Missing ${TOBRI_BOOST_ZLIB_SOURCE}: run scripts/install-deps.sh")
    endif()
    add_library(tobri_boost_iostreams_zlib STATIC ${TOBRI_BOOST_ZLIB_SOURCE})
    target_compile_definitions(tobri_boost_iostreams_zlib PUBLIC BOOST_IOSTREAMS_NO_LIB)
    target_link_libraries(tobri_boost_iostreams_zlib PUBLIC tobri::boost ZLIB::ZLIB)
    add_library(tobri::boost_iostreams_zlib ALIAS tobri_boost_iostreams_zlib)
else()
    find_package(Boost 1.74 REQUIRED COMPONENTS iostreams)
    target_link_libraries(tobri_boost INTERFACE Boost::headers)
    add_library(tobri_boost_iostreams_zlib INTERFACE)
    target_link_libraries(tobri_boost_iostreams_zlib INTERFACE Boost::iostreams)
    add_library(tobri::boost_iostreams_zlib ALIAS tobri_boost_iostreams_zlib)
endif()
