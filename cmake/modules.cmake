# Shared build rules: every module is one static library named tintavo_<module>
# built from the .cpp files of its folder; every test folder is one test program.

set(TINTAVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)

if(TINTAVO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(TINTAVO_SANITIZE_THREAD)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# The fuzz build instruments every library for coverage; only the fuzz programs link
# libFuzzer's driver.
if(TINTAVO_BUILD_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
    # Unicode Win32 API, no min/max macros, and programs that need no MinGW DLLs under Wine.
    add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
    add_link_options(-static -static-libgcc -static-libstdc++)
endif()

function(tintavo_warnings target)
    target_compile_options(${target} PRIVATE ${TINTAVO_WARNINGS})
endfunction()

# tintavo_module(<name> [SOURCES extra...] [DEPS targets...])
function(tintavo_module name)
    cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_library(tintavo_${name} STATIC ${sources} ${M_SOURCES})
    target_include_directories(tintavo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tintavo_${name} PUBLIC ${M_DEPS})
    tintavo_warnings(tintavo_${name})
endfunction()

# tintavo_test(<name> [DEPS targets...]): one GoogleTest program from the folder's .cpp files.
# Registered as one CTest test so the Windows build can run it under Wine as it is.
function(tintavo_test name)
    cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(test_${name} ${sources} ${T_SOURCES})
    target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src
                                                    ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
    tintavo_warnings(test_${name})
    add_test(NAME ${name} COMMAND test_${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# Adds every listed sub-folder that has a CMakeLists.txt, in the given (build) order.
function(tintavo_add_folders)
    foreach(folder ${ARGN})
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
            add_subdirectory(${folder})
        endif()
    endforeach()
endfunction()

# tintavo_program_resource(<target> <description> [ICON <file.ico>]): the Windows program's
# version resource from cmake/version.cmake's release, its application manifest
# (cmake/program.manifest.in), and its icon (the first icon resource is the one Explorer and
# the taskbar show).
function(tintavo_program_resource target description)
    cmake_parse_arguments(R "" "ICON" "" ${ARGN})
    if(NOT WIN32)
        return()
    endif()
    get_target_property(RC_NAME ${target} OUTPUT_NAME)
    if(NOT RC_NAME)
        set(RC_NAME ${target})
    endif()
    set(RC_FILE ${RC_NAME}.exe)
    set(RC_DESCRIPTION ${description})
    string(REPLACE "." ";" parts ${TINTAVO_VERSION})
    list(GET parts 0 RC_MAJOR)
    list(GET parts 1 RC_MINOR)
    list(GET parts 2 RC_PATCH)
    set(RC_ICON "")
    if(R_ICON)
        set(RC_ICON "1 ICON \"${R_ICON}\"")
    endif()
    set(RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/program.manifest.in ${RC_MANIFEST} @ONLY)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${RC_MANIFEST})
    if(R_ICON)
        set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${R_ICON})
    endif()
endfunction()
