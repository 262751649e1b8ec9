# Shared build rules: every module is one static library named tintavo_<module>
# built from the .cpp files of its folder; every test folder is one test program.

set(TINTAVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)

if(TINTAVO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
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
