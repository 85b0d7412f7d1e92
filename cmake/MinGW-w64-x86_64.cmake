# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (posix-thread variant).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64-x86_64.cmake -DTESSALINE_MINGW_PREFIX=<dir> ...
#
# TESSALINE_MINGW_PREFIX is where the static MinGW libraries that Debian does not package
# (libpng, libjpeg-turbo, Expat, GoogleTest) were installed; cmake/build-mingw-libraries
# builds them there.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "")

# Libraries and headers only from the MinGW sysroot and our own prefix, never the build machine's.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSALINE_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${TESSALINE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# JUCE's larger module sources exceed the 32768 sections of a plain COFF object.
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")

# Static archives, not the import libraries of DLLs (Debian's MinGW zlib has both), and the
# compiler's own runtime linked in: the module and the test programs need no MinGW DLL beside them.
set(ZLIB_LIBRARY /usr/${_mingw}/lib/libz.a CACHE FILEPATH "The static MinGW zlib")
set(_static "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_static}")
# The module ships: without its symbol table it is less than half the size.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_static} -s")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_static} -s")
