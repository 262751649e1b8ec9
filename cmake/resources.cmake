# cmake -DSOURCE=<repository> -DDEST=<bin>/_internal -P resources.cmake
# Lays ui/ and assets/ out as the resource folder beside the program, afresh at every build so
# files removed from the repository leave it too.
foreach(folder ui assets)
    file(REMOVE_RECURSE ${DEST}/${folder})
    if(IS_DIRECTORY ${SOURCE}/${folder})
        file(COPY ${SOURCE}/${folder} DESTINATION ${DEST})
    endif()
endforeach()
