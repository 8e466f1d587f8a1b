# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Checks of the Windows executable, run by CTest in the Windows build (label "windows"):
# its metadata read from here, and a start under wine on a virtual display.
# The test programs built for Windows: every GoogleTest program of tests/, and fwimage
# for its command-line test.
get_property(_testDirTargets DIRECTORY tests PROPERTY BUILDSYSTEM_TARGETS)
add_dependencies(windows_programs fwimage)

# Holds the wine session of a test run (scripts/windows/test.sh).
add_executable(wine_session_keeper tests/windows/WineSessionKeeper.c)
set_target_properties(wine_session_keeper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(windows_programs wine_session_keeper)
foreach(_target IN LISTS _testDirTargets)
    get_target_property(_type ${_target} TYPE)
    get_target_property(_links ${_target} LINK_LIBRARIES)
    if(_type STREQUAL "EXECUTABLE" AND "${_links}" MATCHES "GTest::")
        add_dependencies(windows_programs ${_target})
    endif()
endforeach()

add_test(NAME windows_exe_metadata
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/scripts/windows/verify_pe.py $<TARGET_FILE:OrbitickUpgrade>)
add_test(NAME windows_smoke
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/windows/smoke.sh ${ORBITICK_WINEPREFIX}
                 $<TARGET_FILE:OrbitickUpgrade> ${CMAKE_BINARY_DIR}/screenshots)
# Wine programs run with the fixed address layout that wine-env.sh sets up.
add_test(NAME windows_wine_layout
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/wine_layout_test.sh ${ORBITICK_WINEPREFIX})
set_tests_properties(windows_wine_layout PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
set_tests_properties(windows_exe_metadata windows_smoke windows_wine_layout PROPERTIES LABELS windows)
# The smoke run owns the display while it looks for its window.
set_tests_properties(windows_smoke PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
