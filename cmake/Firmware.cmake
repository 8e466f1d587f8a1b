# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The firmware image travels inside the program. Its expected SHA-256 comes from
# the digest file beside it; configuring stops when the two disagree, so a release
# that replaces one without the other never builds.
set(ORBITICK_FIRMWARE_FILE ${CMAKE_CURRENT_SOURCE_DIR}/resources/firmware-orbitick-3.1.fw)
set(ORBITICK_DIGEST_FILE ${ORBITICK_FIRMWARE_FILE}.sha256)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORBITICK_FIRMWARE_FILE} ${ORBITICK_DIGEST_FILE})

if(NOT EXISTS ${ORBITICK_FIRMWARE_FILE} OR NOT EXISTS ${ORBITICK_DIGEST_FILE})
    message(FATAL_ERROR "The firmware file or its digest file is missing: ${ORBITICK_FIRMWARE_FILE}(.sha256)")
endif()

file(SHA256 ${ORBITICK_FIRMWARE_FILE} ORBITICK_FIRMWARE_ACTUAL_DIGEST)
file(STRINGS ${ORBITICK_DIGEST_FILE} _digestLine LIMIT_COUNT 1)
string(REGEX MATCH "^[0-9a-fA-F]+" ORBITICK_EXPECTED_DIGEST "${_digestLine}")
string(TOLOWER "${ORBITICK_EXPECTED_DIGEST}" ORBITICK_EXPECTED_DIGEST)
string(LENGTH "${ORBITICK_EXPECTED_DIGEST}" _digestLength)
if(NOT _digestLength EQUAL 64)
    message(FATAL_ERROR "${ORBITICK_DIGEST_FILE} does not begin with a SHA-256 digest (64 hexadecimal characters)")
endif()
if(NOT ORBITICK_EXPECTED_DIGEST STREQUAL ORBITICK_FIRMWARE_ACTUAL_DIGEST)
    message(FATAL_ERROR "Firmware digest mismatch:\n"
        "  ${ORBITICK_FIRMWARE_FILE} has SHA-256 ${ORBITICK_FIRMWARE_ACTUAL_DIGEST}\n"
        "  ${ORBITICK_DIGEST_FILE} says ${ORBITICK_EXPECTED_DIGEST}\n"
        "Replace both files together (see docs/releasing.md, 'Replacing the firmware').")
endif()

set(ORBITICK_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/upgrade/FirmwareDigest.h.in ${ORBITICK_GENERATED_DIR}/FirmwareDigest.h @ONLY)

juce_add_binary_data(orbitick_firmware
    HEADER_NAME FirmwareResource.h
    NAMESPACE BinaryData
    SOURCES ${ORBITICK_FIRMWARE_FILE})
target_include_directories(orbitick_firmware INTERFACE ${ORBITICK_GENERATED_DIR})
set_target_properties(orbitick_firmware PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
