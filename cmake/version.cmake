# The release this tree builds, read from src/version/version.hpp, the one place it is written:
# TINTAVO_VERSION ("1.0.7") and TINTAVO_BUILD (7) for the project, the programs' version
# resources and the package's version.json; TINTAVO_PACKAGE_ZIP, where the Windows build's
# `dist` target writes the update archive.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../src/version/version.hpp version_lines
     REGEX "^inline constexpr .* (VERSION|BUILD) = ")
foreach(line ${version_lines})
    if(line MATCHES "VERSION = \"([0-9]+\\.[0-9]+\\.[0-9]+)\"")
        set(TINTAVO_VERSION ${CMAKE_MATCH_1})
    elseif(line MATCHES "BUILD = ([0-9]+);")
        set(TINTAVO_BUILD ${CMAKE_MATCH_1})
    endif()
endforeach()
if(NOT TINTAVO_VERSION OR NOT TINTAVO_BUILD)
    message(FATAL_ERROR "src/version/version.hpp gives no VERSION \"x.y.z\" and BUILD n")
endif()
set(TINTAVO_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/dist/Tintavo-${TINTAVO_VERSION}.zip)
# An edit of the header configures the build again, so every copy of the release follows it.
set_property(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/../src/version/version.hpp)
