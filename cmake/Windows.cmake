# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The Windows x64 build (cross-compiled with cmake/toolchain-mingw64.cmake; see
# scripts/windows/build.sh): the executable's own resources, a self-contained .exe,
# and wine to run the Windows test programs here.

# juce_add_gui_app adds a generated resources.rc with a version block of its own; two
# version resources do not link ("duplicate leaf"). Ours replaces it: the version
# resource and the manifest, filled in with the product's name and version. Windows
# reads numeric versions as four numbers.
get_target_property(_juceGeneratedDir OrbitickUpgrade JUCE_GENERATED_SOURCES_DIRECTORY)
set_source_files_properties(${_juceGeneratedDir}/resources.rc PROPERTIES HEADER_FILE_ONLY TRUE)

set(_versionNumbers)
foreach(_part MAJOR MINOR PATCH TWEAK)
    if(PROJECT_VERSION_${_part} STREQUAL "")
        list(APPEND _versionNumbers 0)
    else()
        list(APPEND _versionNumbers ${PROJECT_VERSION_${_part}})
    endif()
endforeach()
list(JOIN _versionNumbers "," ORBITICK_VERSION_COMMAS)
list(JOIN _versionNumbers "." ORBITICK_VERSION_DOTS)

set(_resourceDir ${CMAKE_CURRENT_BINARY_DIR}/generated/windows)
configure_file(app/windows/orbitick-upgrade.rc.in ${_resourceDir}/orbitick-upgrade.rc @ONLY)
configure_file(app/windows/orbitick-upgrade.manifest.in ${_resourceDir}/orbitick-upgrade.manifest @ONLY)
target_sources(OrbitickUpgrade PRIVATE ${_resourceDir}/orbitick-upgrade.rc)
set_source_files_properties(${_resourceDir}/orbitick-upgrade.rc PROPERTIES
    OBJECT_DEPENDS ${_resourceDir}/orbitick-upgrade.manifest)

# No MinGW runtime DLLs beside the .exe: the C and C++ runtimes and winpthread are
# linked in, for the app and for every test program that runs under wine.
add_link_options(-static -static-libgcc -static-libstdc++)
target_link_options(OrbitickUpgrade PRIVATE -static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)

# Windows programs built here run under wine: CTest runs the test programs through
# this launcher, and GoogleTest lists their tests when CTest starts rather than while
# building, so a build needs no wine.
set(ORBITICK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/scripts/windows/wine-run.sh ${ORBITICK_WINEPREFIX})
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# What the Windows build makes (scripts/windows/build.sh builds this target): the
# program, and with the tests the test programs that run under wine
# (cmake/WindowsChecks.cmake). Helpers made for Linux alone (X11, gadgetfs,
# LD_PRELOAD) are configured but not built.
add_custom_target(windows_programs)
add_dependencies(windows_programs OrbitickUpgrade)

# The release's .exe is the same bytes whenever and wherever it is built: no link time
# in the PE header (see also the prefix map in cmake/Sanitizers.cmake).
target_link_options(OrbitickUpgrade PRIVATE -Wl,--no-insert-timestamp)

# The plain-text README that travels with the .exe in the release's .zip, with Windows'
# line ends for Notepad.
set(ORBITICK_EXE_NAME ${ORBITICK_PROGRAM_NAME}-${PROJECT_VERSION}-win64.exe)
configure_file(packaging/windows/README.txt.in ${_resourceDir}/README.txt @ONLY NEWLINE_STYLE CRLF)
