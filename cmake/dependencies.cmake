# Third-party libraries as imported targets:
#   tintavo::json     nlohmann::ordered_json (header only)
#   tintavo::opencv   OpenCV core + imgproc
#   tintavo::zlib     zlib
#   tintavo::minizip  zlib's ZIP reader; include <minizip/unzip.h>
#   tintavo::httplib  cpp-httplib; include <httplib.h>
#   GTest::gtest_main, GTest::gmock
# The Linux build takes Debian's packages. The Windows cross build takes the libraries
# that scripts/windows built from Debian's sources into TINTAVO_DEPS_PREFIX.

if(CMAKE_CROSSCOMPILING)
    if(NOT TINTAVO_DEPS_PREFIX)
        message(FATAL_ERROR "TINTAVO_DEPS_PREFIX must name the cross-built dependencies "
                            "(scripts/windows builds them and prints it with: scripts/windows deps)")
    endif()
    add_library(tintavo::json INTERFACE IMPORTED GLOBAL)
    target_include_directories(tintavo::json INTERFACE ${TINTAVO_DEPS_PREFIX}/json/include)
    list(APPEND CMAKE_PREFIX_PATH ${TINTAVO_DEPS_PREFIX})
    # Normal variables, so a configure against another prefix never keeps the old ones.
    set(OpenCV_DIR ${TINTAVO_DEPS_PREFIX}/lib/cmake/opencv4)
    set(GTest_DIR ${TINTAVO_DEPS_PREFIX}/lib/cmake/GTest)
else()
    find_package(nlohmann_json 3.10 REQUIRED)
    add_library(tintavo::json INTERFACE IMPORTED GLOBAL)
    target_link_libraries(tintavo::json INTERFACE nlohmann_json::nlohmann_json)
    find_package(PkgConfig REQUIRED)
endif()

find_package(ZLIB REQUIRED)
add_library(tintavo::zlib INTERFACE IMPORTED GLOBAL)
target_link_libraries(tintavo::zlib INTERFACE ZLIB::ZLIB)

if(CMAKE_CROSSCOMPILING)
    find_package(OpenCV REQUIRED COMPONENTS core imgproc)
else()
    find_package(OpenCV QUIET COMPONENTS core imgproc)
endif()
if(OpenCV_FOUND)
    add_library(tintavo::opencv INTERFACE IMPORTED GLOBAL)
    target_include_directories(tintavo::opencv INTERFACE ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(tintavo::opencv INTERFACE opencv_core opencv_imgproc)
    if(CMAKE_CROSSCOMPILING)
        target_link_libraries(tintavo::opencv INTERFACE ZLIB::ZLIB)
    endif()
endif()

add_library(tintavo::minizip INTERFACE IMPORTED GLOBAL)
if(CMAKE_CROSSCOMPILING)
    add_library(tintavo_minizip_static STATIC IMPORTED GLOBAL)
    set_target_properties(tintavo_minizip_static PROPERTIES
        IMPORTED_LOCATION ${TINTAVO_DEPS_PREFIX}/lib/libminizip.a)
    # Both include forms work, as with Debian's pkg-config flags.
    target_include_directories(tintavo::minizip INTERFACE ${TINTAVO_DEPS_PREFIX}/include
                                                          ${TINTAVO_DEPS_PREFIX}/include/minizip)
    target_link_libraries(tintavo::minizip INTERFACE tintavo_minizip_static ZLIB::ZLIB)
else()
    pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
    target_link_libraries(tintavo::minizip INTERFACE PkgConfig::MINIZIP ZLIB::ZLIB)
endif()

add_library(tintavo::httplib INTERFACE IMPORTED GLOBAL)
if(CMAKE_CROSSCOMPILING)
    # The single full header; no TLS in this build.
    target_include_directories(tintavo::httplib INTERFACE ${TINTAVO_DEPS_PREFIX}/include)
    # The listen queue of the bridge (ConnectionLimits::backlog): Windows keeps the length
    # of a socket's first listen().
    target_compile_definitions(tintavo::httplib INTERFACE CPPHTTPLIB_ZLIB_SUPPORT
                                                          CPPHTTPLIB_LISTEN_BACKLOG=256)
    target_link_libraries(tintavo::httplib INTERFACE ZLIB::ZLIB ws2_32 crypt32)
else()
    # Debian splits the library: the header only declares, libcpp-httplib.so implements, and
    # the feature macros of its pkg-config flags must match the ones it was built with.
    pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    target_link_libraries(tintavo::httplib INTERFACE PkgConfig::CPPHTTPLIB)
endif()

if(TINTAVO_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()

find_package(Threads REQUIRED)

# Linux libraries behind the platform backends: cairo with fontconfig and the picture
# decoders for the GDI+ stand-in, libcurl for Http, libcrypto for SHA-256. The Windows build
# loads the platform's own DLLs for these.
if(NOT WIN32)
    pkg_check_modules(TINTAVO_CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft fontconfig)
    pkg_check_modules(TINTAVO_PICTURES REQUIRED IMPORTED_TARGET libjpeg libwebp)
    pkg_check_modules(TINTAVO_CURL REQUIRED IMPORTED_TARGET libcurl)
    find_package(OpenSSL REQUIRED COMPONENTS Crypto)
    add_library(tintavo::cairo INTERFACE IMPORTED GLOBAL)
    target_link_libraries(tintavo::cairo INTERFACE PkgConfig::TINTAVO_CAIRO
                                                   PkgConfig::TINTAVO_PICTURES)
    add_library(tintavo::curl INTERFACE IMPORTED GLOBAL)
    target_link_libraries(tintavo::curl INTERFACE PkgConfig::TINTAVO_CURL)
    add_library(tintavo::crypto INTERFACE IMPORTED GLOBAL)
    target_link_libraries(tintavo::crypto INTERFACE OpenSSL::Crypto)
endif()
