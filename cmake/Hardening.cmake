# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Hardening flags for the program and everything linked into it, before any target.
#
# Linux (GCC): Debian's hardening flags, taken from dpkg-buildflags as Debian's own
# packages get them (hardening=+all): the stack protector, _FORTIFY_SOURCE, format
# checks, full RELRO with immediate binding. The build type keeps its say over optimisation and debug information: dpkg's "-g -O2"
# are left out. The main tree (the tests) and the release tree both build with them,
# so the tests run the code that ships. Sanitizer trees leave them out: _FORTIFY_SOURCE
# and the sanitizers' interceptors get in each other's way.
#
# dpkg-buildflags maps the source tree's own path away (-ffile-prefix-map), which keeps
# build paths out of the binaries; it is asked from the source tree for that reason.
#
# Windows (MinGW): the stack protector, with GCC's libssp linked in statically (the
# program and the test programs link with -static), so no DLL travels beside the .exe.
# ASLR with high-entropy addresses and DEP are binutils' defaults for PE files.
include_guard(GLOBAL)

option(ORBITICK_HARDENING "Build with the platform's hardening flags" ON)

if(NOT ORBITICK_HARDENING OR ORBITICK_SANITIZE OR ORBITICK_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
endif()

if(WIN32)
    add_compile_options(-fstack-protector-strong)
    add_link_options(-fstack-protector-strong)
    return()
endif()

find_program(ORBITICK_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT ORBITICK_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (Debian's dpkg-dev) gives the hardening flags: install dpkg-dev, "
                        "or configure with -DORBITICK_HARDENING=OFF")
endif()

function(orbitick_dpkg_buildflags variable flag)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                DEB_CFLAGS_MAINT_STRIP=-g\ -O2 DEB_CXXFLAGS_MAINT_STRIP=-g\ -O2
                ${ORBITICK_DPKG_BUILDFLAGS} --get ${flag}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(value UNIX_COMMAND "${value}")
    set(${variable} ${value} PARENT_SCOPE)
endfunction()

orbitick_dpkg_buildflags(_cppFlags CPPFLAGS)
orbitick_dpkg_buildflags(_cFlags CFLAGS)
orbitick_dpkg_buildflags(_cxxFlags CXXFLAGS)
orbitick_dpkg_buildflags(_ldFlags LDFLAGS)

# Two features that Debian 12's dpkg (1.21) does not know yet, and later versions give
# with +all: "stackclash" (-fstack-clash-protection) and, on x86, "branch"
# (-fcf-protection, Intel's control-flow enforcement). Added here while dpkg lacks them.
set(_later)
if(NOT "${_cxxFlags}" MATCHES "-fstack-clash-protection")
    list(APPEND _later -fstack-clash-protection)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86" AND NOT "${_cxxFlags}" MATCHES "-fcf-protection")
    list(APPEND _later -fcf-protection)
endif()
list(APPEND _cFlags ${_later})
list(APPEND _cxxFlags ${_later})

add_compile_options(${_cppFlags}
    "$<$<COMPILE_LANGUAGE:C>:${_cFlags}>"
    "$<$<COMPILE_LANGUAGE:CXX>:${_cxxFlags}>")
add_link_options(${_ldFlags})
message(STATUS "Hardening flags from dpkg-buildflags: ${_cppFlags} ${_cxxFlags} ${_ldFlags}")
