# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads, so std::thread and
# std::mutex work). scripts/windows passes TINTAVO_DEPS_PREFIX, the folder of the third-party
# libraries it built with this same file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TINTAVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TINTAVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TINTAVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TINTAVO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TINTAVO_MINGW_TRIPLE})
if(TINTAVO_DEPS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${TINTAVO_DEPS_PREFIX})
endif()
# try_compile projects read this file again; they need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TINTAVO_DEPS_PREFIX)

# Build tools come from the host; headers, libraries and packages only from the target's roots.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs must run without MinGW DLLs: take zlib's static library, not its import library.
set(ZLIB_USE_STATIC_LIBS ON)
