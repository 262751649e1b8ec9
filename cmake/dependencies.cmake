# Third-party libraries as imported targets:
#   tintavo::json    nlohmann::ordered_json (header only)
#   tintavo::opencv  OpenCV core + imgproc
#   tintavo::zlib    zlib
#   GTest::gtest_main, GTest::gmock
# The Linux build takes Debian's packages. The Windows cross build takes the libraries
# that scripts/windows built from Debian's sources into TINTAVO_DEPS_PREFIX.

if(CMAKE_CROSSCOMPILING)
    if(NOT TINTAVO_DEPS_PREFIX)
        message(FATAL_ERROR "TINTAVO_DEPS_PREFIX must name the cross-built dependencies")
    endif()
    add_library(tintavo::json INTERFACE IMPORTED GLOBAL)
    target_include_directories(tintavo::json INTERFACE ${TINTAVO_DEPS_PREFIX}/json/include)
    list(APPEND CMAKE_PREFIX_PATH ${TINTAVO_DEPS_PREFIX})
else()
    find_package(nlohmann_json 3.10 REQUIRED)
    add_library(tintavo::json INTERFACE IMPORTED GLOBAL)
    target_link_libraries(tintavo::json INTERFACE nlohmann_json::nlohmann_json)
endif()

find_package(ZLIB REQUIRED)
add_library(tintavo::zlib INTERFACE IMPORTED GLOBAL)
target_link_libraries(tintavo::zlib INTERFACE ZLIB::ZLIB)

find_package(OpenCV QUIET COMPONENTS core imgproc)
if(OpenCV_FOUND)
    add_library(tintavo::opencv INTERFACE IMPORTED GLOBAL)
    target_include_directories(tintavo::opencv INTERFACE ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(tintavo::opencv INTERFACE opencv_core opencv_imgproc)
    if(CMAKE_CROSSCOMPILING)
        target_link_libraries(tintavo::opencv INTERFACE ZLIB::ZLIB)
    endif()
endif()

if(TINTAVO_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()

find_package(Threads REQUIRED)
