# cmake -DDIST=<folder> -DSOURCE=<repository> -DPROGRAMS=<file|file...> -P dist.cmake
# Run at build time, so resource folders added since the last configure are included.
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST}/_internal)
foreach(program ${PROGRAMS})
    file(COPY ${program} DESTINATION ${DIST})
endforeach()
foreach(folder ui assets)
    if(IS_DIRECTORY ${SOURCE}/${folder})
        file(COPY ${SOURCE}/${folder} DESTINATION ${DIST}/_internal)
    endif()
endforeach()
