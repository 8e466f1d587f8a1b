# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads model, so
# std::thread and std::mutex work as on Linux).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DORBITICK_WINDOWS_DEPS=<prefix of the cross-built static libraries>
#
# scripts/windows/build.sh builds that prefix (libusb, libpng, libjpeg-turbo, GoogleTest)
# and passes it (zlib too: the prefix comes first, before the mingw sysroot).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORBITICK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORBITICK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORBITICK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORBITICK_MINGW_TRIPLET}-windres)

# The toolchain file is read again for every try_compile: take the prefix from the
# environment there.
if(NOT ORBITICK_WINDOWS_DEPS AND DEFINED ENV{ORBITICK_WINDOWS_DEPS})
    set(ORBITICK_WINDOWS_DEPS $ENV{ORBITICK_WINDOWS_DEPS})
endif()
if(ORBITICK_WINDOWS_DEPS)
    set(ENV{ORBITICK_WINDOWS_DEPS} ${ORBITICK_WINDOWS_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORBITICK_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${ORBITICK_WINDOWS_DEPS} /usr/${ORBITICK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)    # host tools (juceaide, pkg-config) run here
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for Windows, not for the build machine.
set(ENV{PKG_CONFIG_LIBDIR} "${ORBITICK_WINDOWS_DEPS}/lib/pkgconfig:/usr/${ORBITICK_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
