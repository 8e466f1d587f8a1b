# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# JUCE's modules compiled once into one static library that the app, the tests
# and the tools share. Their sources take minutes to compile here: never twice.
add_library(juce_modules STATIC)
target_link_libraries(juce_modules
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_cryptography
    PUBLIC
        juce::juce_recommended_config_flags)
target_compile_definitions(juce_modules
    PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_MODAL_LOOPS_PERMITTED=1
    INTERFACE
        $<TARGET_PROPERTY:juce_modules,COMPILE_DEFINITIONS>)
target_include_directories(juce_modules SYSTEM INTERFACE $<TARGET_PROPERTY:juce_modules,INCLUDE_DIRECTORIES>)
set_target_properties(juce_modules PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

# Debian builds JUCE without its bundled zlib, libpng and libjpeg.
if(WIN32)
    # Linked into the .exe: the static libraries of zlib, libpng and libjpeg that
    # scripts/windows/build-deps.sh cross-built (not a DLL's import library).
    set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
if(WIN32)
    # The Windows system libraries come from JUCE's modules themselves. Their "-lz"
    # finds the cross-built zlib too, not the mingw sysroot's.
    target_link_libraries(juce_modules PUBLIC ZLIB::ZLIB PNG::PNG JPEG::JPEG)
    target_link_directories(juce_modules PUBLIC ${ORBITICK_WINDOWS_DEPS}/lib)
else()
    pkg_check_modules(JUCE_LINUX_DEPS REQUIRED IMPORTED_TARGET freetype2 fontconfig alsa)
    target_link_libraries(juce_modules PUBLIC ZLIB::ZLIB PNG::PNG JPEG::JPEG PkgConfig::JUCE_LINUX_DEPS ${CMAKE_DL_LIBS} pthread rt)
endif()

# juce_core holds the compile date (__DATE__ and __TIME__, for Time::getCompilationDate).
# GCC takes it from SOURCE_DATE_EPOCH when that is set: scripts/release.sh sets the
# commit's time, so that every build of one commit has the same bytes. Make knows
# nothing of the environment; a stamp holding the value makes juce_core compile again
# when it changes (file(CONFIGURE) rewrites the stamp only then).
set(ORBITICK_DATE_STAMP ${CMAKE_CURRENT_BINARY_DIR}/generated/source-date-epoch)
file(CONFIGURE OUTPUT ${ORBITICK_DATE_STAMP} CONTENT "$ENV{SOURCE_DATE_EPOCH}\n")
set_source_files_properties(${JUCE_MODULES_DIR}/juce_core/juce_core.cpp PROPERTIES OBJECT_DEPENDS ${ORBITICK_DATE_STAMP})
