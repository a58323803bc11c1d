# Cross build for Windows with MinGW-w64 (the win32 thread model, so no winpthread DLL), linked
# statically so that the executables run under wine without any runtime DLLs beside them.
# LANYAO_WINDOWS_ARCH chooses the target: x86_64 (the default) or i686 (a 32-bit program, the
# only kind that can load a 32-bit in-process key component).
set(CMAKE_SYSTEM_NAME Windows)
if(NOT DEFINED LANYAO_WINDOWS_ARCH)
    set(LANYAO_WINDOWS_ARCH "$ENV{LANYAO_WINDOWS_ARCH}")
endif()
if(NOT LANYAO_WINDOWS_ARCH)
    set(LANYAO_WINDOWS_ARCH x86_64)
endif()
set(LANYAO_WINDOWS_ARCH "${LANYAO_WINDOWS_ARCH}" CACHE STRING "Windows target: i686 or x86_64")
set(CMAKE_SYSTEM_PROCESSOR ${LANYAO_WINDOWS_ARCH})

set(_lanyao_triple ${LANYAO_WINDOWS_ARCH}-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_lanyao_triple}-gcc-win32 ${_lanyao_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_lanyao_triple}-g++-win32 ${_lanyao_triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_lanyao_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_lanyao_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
if(LANYAO_WINDOWS_ARCH STREQUAL "i686")
    # Debian's i686 compiler defaults to x87 arithmetic for a Pentium Pro; SSE2 is what Windows 8
    # and later require anyway, and it gives the 64-bit build's floating-point results. A 32-bit
    # program on 64-bit Windows may use 4 GiB once it says it can.
    set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
    set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
endif()
# The MinGW zlib package has an import library beside the static one; take the static one.
set(ZLIB_USE_STATIC_LIBS ON)

# Debian's wine64 package installs its loader outside PATH; the wine wrapper in PATH prefers the
# 32-bit half, which only the 32-bit build needs.
find_program(LANYAO_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine)
# wine-run beside this file hands QT_* variables on to the program, which wine alone drops.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/wine-run)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
elseif(LANYAO_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LANYAO_WINE})
endif()
