# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The program's names and version (CMakeLists.txt) as the code reads them: a generated
# header, upgrade/ProductInfo.h.in filled in. The Windows resources and the Linux
# package files are filled in from the same values where they are built
# (cmake/Windows.cmake, cmake/Packaging.cmake).
set(ORBITICK_PRODUCT_INFO_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated/product)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/upgrade/ProductInfo.h.in ${ORBITICK_PRODUCT_INFO_DIR}/ProductInfo.h @ONLY)

add_library(orbitick_product_info INTERFACE)
target_include_directories(orbitick_product_info INTERFACE ${ORBITICK_PRODUCT_INFO_DIR})

# The same values for the release and test scripts, as shell assignments, with the
# embedded firmware's file and version (cmake/Firmware.cmake).
file(CONFIGURE OUTPUT ${ORBITICK_PRODUCT_INFO_DIR}/product-info.sh
     CONTENT "ORBITICK_PRODUCT_NAME='@ORBITICK_PRODUCT_NAME@'\nORBITICK_PROGRAM_NAME='@ORBITICK_PROGRAM_NAME@'\nORBITICK_VERSION='@PROJECT_VERSION@'\nORBITICK_FIRMWARE='@ORBITICK_FIRMWARE_FILE@'\nORBITICK_FIRMWARE_VERSION='@ORBITICK_FIRMWARE_VERSION@'\n"
     @ONLY)
