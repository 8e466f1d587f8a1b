# Linux desktop integration and the Debian package (scripts/package-deb.sh).
# The udev rule lets the user at the seat open the bootloader without root; the
# desktop entry puts the utility in the menu.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux/70-orbitick-bootloader.rules
        DESTINATION lib/udev/rules.d)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux/orbitick-upgrade.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orbitick-upgrade)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orbitick")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Upgrade Orbitick Bootloader Step 2")
set(CPACK_PACKAGE_DESCRIPTION "Writes new firmware into an Orbitick that sits in its USB bootloader (its display shows UPG and its light is green). The firmware travels inside the program.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orbitick maintainers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared libraries that the program links (libusb, ALSA, freetype...) as package
# dependencies, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
