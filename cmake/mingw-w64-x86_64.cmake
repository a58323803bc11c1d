# Cross build for 64-bit Windows with MinGW-w64 (the win32 thread model, so no winpthread DLL),
# linked statically so that the executables run under wine without any runtime DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_lanyao_triple x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_lanyao_triple}-gcc-win32 ${_lanyao_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_lanyao_triple}-g++-win32 ${_lanyao_triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_lanyao_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_lanyao_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The MinGW zlib package has an import library beside the static one; take the static one.
set(ZLIB_USE_STATIC_LIBS ON)

# Debian's wine64 package installs its loader outside PATH; the wine wrapper in PATH insists on
# the 32-bit half, which this build does not need.
find_program(LANYAO_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine)
# wine-run beside this file hands QT_* variables on to the program, which wine alone drops.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/wine-run)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
elseif(LANYAO_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LANYAO_WINE})
endif()
