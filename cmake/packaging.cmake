# Target `dist` of the Windows build: the package folder dist/Tintavo/ with the programs, their
# resource folder _internal/ (ui/ and assets/ from the repository) and version.json, laid out
# afresh, and dist/Tintavo-<version>.zip, the same files in the update archive's layout.
if(WIN32)
    set(TINTAVO_WEBVIEW2_LOADER "" CACHE FILEPATH
        "WebView2Loader.dll (x64) to put beside Tintavo.exe in the package; empty: none")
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
    if(TINTAVO_WEBVIEW2_LOADER)
        list(APPEND files ${TINTAVO_WEBVIEW2_LOADER})
    endif()
    string(JOIN "|" files ${files})
    add_custom_target(dist
        COMMAND ${CMAKE_COMMAND} -DDIST=${CMAKE_BINARY_DIR}/dist/Tintavo
                -DZIP=${TINTAVO_PACKAGE_ZIP} -DSOURCE=${PROJECT_SOURCE_DIR} "-DPROGRAMS=${files}"
                -DVERSION=${TINTAVO_VERSION} -DBUILD=${TINTAVO_BUILD}
                -P ${PROJECT_SOURCE_DIR}/cmake/dist.cmake
        VERBATIM)
    if(programs)
        add_dependencies(dist ${programs})
    endif()
endif()
