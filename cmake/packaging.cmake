# Target `dist` of the Windows build: the package folder dist/Tintavo/ with the programs and
# their resource folder _internal/ (ui/ and assets/ from the repository), laid out afresh.
if(WIN32)
    set(programs)
    foreach(target tintavo tintavo-update)
        if(TARGET ${target})
            list(APPEND programs ${target})
        endif()
    endforeach()
    # "|" between the files: a ";" would split the command's argument.
    set(files)
    foreach(target ${programs})
        list(APPEND files $<TARGET_FILE:${target}>)
    endforeach()
    string(JOIN "|" files ${files})
    add_custom_target(dist
        COMMAND ${CMAKE_COMMAND} -DDIST=${CMAKE_BINARY_DIR}/dist/Tintavo
                -DSOURCE=${PROJECT_SOURCE_DIR} "-DPROGRAMS=${files}"
                -P ${PROJECT_SOURCE_DIR}/cmake/dist.cmake
        VERBATIM)
    if(programs)
        add_dependencies(dist ${programs})
    endif()
endif()
