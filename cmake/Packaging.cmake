# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Linux desktop integration and the Debian package (scripts/package-deb.sh).
# The udev rule lets the user at the seat open the bootloader without root; the
# desktop entry puts the utility in the menu; the copyright file, the changelog and
# the manual page are what Debian asks of every package. Everything goes through
# install(), so `cmake --install` and the .deb put the same files in the same places.
# The desktop entry and the manual page are filled in with the program's names and
# version and the firmware's version (CMakeLists.txt).
set(ORBITICK_LINUX_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux)
set(ORBITICK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${ORBITICK_PROGRAM_NAME})
set(packagingDir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
configure_file(${ORBITICK_LINUX_DIR}/orbitick-upgrade.desktop.in ${packagingDir}/${ORBITICK_PROGRAM_NAME}.desktop @ONLY)
configure_file(${ORBITICK_LINUX_DIR}/orbitick-upgrade.1.in ${packagingDir}/${ORBITICK_PROGRAM_NAME}.1 @ONLY)

install(FILES ${ORBITICK_LINUX_DIR}/70-orbitick-bootloader.rules
        DESTINATION lib/udev/rules.d)
install(FILES ${packagingDir}/${ORBITICK_PROGRAM_NAME}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ORBITICK_LINUX_DIR}/copyright DESTINATION ${ORBITICK_DOC_DIR})

# The changelog's newest entry is the package's version.
file(STRINGS ${ORBITICK_LINUX_DIR}/changelog changelogTop LIMIT_COUNT 1)
if(NOT changelogTop MATCHES "^${ORBITICK_PROGRAM_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/linux/changelog starts with '${changelogTop}': "
                        "its newest entry must be version ${PROJECT_VERSION}")
endif()

# The changelog and the manual page are installed gzip'd, as Debian requires. gzip -n
# leaves out the file's name and time, so the package's bytes do not depend on when
# or where it was built. The version is not a Debian revision (1.0.0, not 1.0.0-1):
# the project packages itself, so Debian calls the package native and wants its
# changelog named changelog.gz.
find_program(ORBITICK_GZIP gzip REQUIRED)
set(compressedDir ${packagingDir}/compressed)
foreach(source ${ORBITICK_LINUX_DIR}/changelog ${packagingDir}/${ORBITICK_PROGRAM_NAME}.1)
    get_filename_component(name ${source} NAME)
    add_custom_command(
        OUTPUT ${compressedDir}/${name}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${compressedDir}/${name}
        COMMAND ${ORBITICK_GZIP} -9nf ${compressedDir}/${name}
        DEPENDS ${source}
        COMMENT "Compressing ${name}"
        VERBATIM)
endforeach()
add_custom_target(orbitick_packaging_docs ALL
    DEPENDS ${compressedDir}/changelog.gz ${compressedDir}/${ORBITICK_PROGRAM_NAME}.1.gz)
install(FILES ${compressedDir}/changelog.gz DESTINATION ${ORBITICK_DOC_DIR})
install(FILES ${compressedDir}/${ORBITICK_PROGRAM_NAME}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ORBITICK_PROGRAM_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${ORBITICK_COMPANY_NAME}")
# Synopsis, then the extended description; CPack indents the lines and turns the
# empty one into the paragraph mark " .".
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware upgrade utility for the Orbitick USB MIDI instrument")
set(CPACK_PACKAGE_DESCRIPTION
"${ORBITICK_PRODUCT_NAME} writes firmware ${ORBITICK_FIRMWARE_VERSION} into an Orbitick
that sits in its USB bootloader: its display shows UPG and its light is
green. The firmware travels inside the program; one window with a status
text and one button checks the device and runs the upgrade.

A udev rule gives the user at the seat access to the bootloader (USB ID
28e9:a1e4), so the utility runs without root: after installing, unplug
the Orbitick and plug it in again.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
# The same package from the same commit: CPack dates every member SOURCE_DATE_EPOCH
# (scripts/release.sh sets it to the commit's time) and makes root their owner; the
# folders it makes get these permissions, whatever the umask of whoever builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The project's own contact, in a reserved domain (RFC 2606) that never receives mail.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orbitick Upgrade maintainers <maintainers@orbitick-upgrade.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared libraries that the program links (libusb, ALSA, freetype...) as package
# dependencies, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens Xlib and its extension library with dlopen when the window system starts,
# so dpkg-shlibdeps cannot see them; without them no window opens.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
include(CPack)
