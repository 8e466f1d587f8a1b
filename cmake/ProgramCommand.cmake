# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# orbitick_program_command (<variable> <target>)
# The command by which a test script starts one of the project's programs: the program
# itself, or, in the Windows cross build, a small launcher that runs the .exe under
# wine, so that the same script checks the Windows program.
function(orbitick_program_command variable target)
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
        set(launcher ${CMAKE_BINARY_DIR}/launchers/${target})
        list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" emulator)
        file(GENERATE OUTPUT ${launcher}
            CONTENT "#!/bin/sh\nexec \"${emulator}\" \"$<TARGET_FILE:${target}>\" \"$@\"\n"
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        set(${variable} ${launcher} PARENT_SCOPE)
    else()
        set(${variable} $<TARGET_FILE:${target}> PARENT_SCOPE)
    endif()
endfunction()
