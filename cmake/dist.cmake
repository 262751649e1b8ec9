# cmake -DDIST=<folder> -DZIP=<archive> -DSOURCE=<repository> -DPROGRAMS=<file|file...>
#       -DVERSION=<x.y.z> -DBUILD=<n> -P dist.cmake
# Run at build time, so resource folders added since the last configure are included.
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
file(REMOVE_RECURSE ${DIST})
file(REMOVE ${ZIP})
file(MAKE_DIRECTORY ${DIST}/_internal)
foreach(program ${PROGRAMS})
    file(COPY ${program} DESTINATION ${DIST})
endforeach()
foreach(folder ui assets)
    if(IS_DIRECTORY ${SOURCE}/${folder})
        file(COPY ${SOURCE}/${folder} DESTINATION ${DIST}/_internal)
    endif()
endforeach()
# The installed release's record, which the program and the updater read.
file(WRITE ${DIST}/version.json "{\"version\": \"${VERSION}\", \"build\": ${BUILD}}")

# The update archive: the package's entries at the top level, no enclosing folder.
file(GLOB entries RELATIVE ${DIST} ${DIST}/*)
list(SORT entries)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip -- ${entries}
                WORKING_DIRECTORY ${DIST} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not write ${ZIP}")
endif()
