# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The firmware image travels inside the program. ORBITICK_FIRMWARE_VERSION
# (CMakeLists.txt) is the one place its version is written: the image's file name, the
# version the writing pass records on the device, the package texts and the release's
# SBOM follow from it. Configuring stops when the image's own version field says
# otherwise, and when the image and the digest file beside it disagree, so a release
# that replaces one without the other never builds.
#
# -DORBITICK_FIRMWARE=PATH -DORBITICK_FIRMWARE_VERSION=TEXT build another image (its
# digest file beside it) without touching resources/ (tests/another_firmware.sh).
if(NOT ORBITICK_FIRMWARE)
    set(ORBITICK_FIRMWARE ${CMAKE_CURRENT_SOURCE_DIR}/resources/firmware-orbitick-${ORBITICK_FIRMWARE_VERSION}.fw)
endif()
set(ORBITICK_FIRMWARE_FILE ${ORBITICK_FIRMWARE})
set(ORBITICK_DIGEST_FILE ${ORBITICK_FIRMWARE_FILE}.sha256)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORBITICK_FIRMWARE_FILE} ${ORBITICK_DIGEST_FILE}
             ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux/copyright)

if(NOT EXISTS ${ORBITICK_FIRMWARE_FILE} OR NOT EXISTS ${ORBITICK_DIGEST_FILE})
    message(FATAL_ERROR "The firmware file or its digest file is missing: ${ORBITICK_FIRMWARE_FILE}(.sha256)\n"
        "ORBITICK_FIRMWARE_VERSION is ${ORBITICK_FIRMWARE_VERSION} (see docs/releasing.md, 'Replacing the firmware').")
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

# The image's version field: the high half of the little-endian word at byte 4, in the
# bootloader's 16-bit code (stage in bits 15-14: 0 release, 1 beta, 2 alpha; major in
# bits 13-7; minor in bits 6-0). Read back as the text that encodes to it, it must be
# ORBITICK_FIRMWARE_VERSION, written exactly so ("3.1", "3.2-beta").
file(SIZE ${ORBITICK_FIRMWARE_FILE} _firmwareSize)
if(_firmwareSize LESS 8)
    message(FATAL_ERROR "${ORBITICK_FIRMWARE_FILE} is ${_firmwareSize} bytes, too short to hold a version field")
endif()
file(READ ${ORBITICK_FIRMWARE_FILE} _versionBytes OFFSET 6 LIMIT 2 HEX)
string(SUBSTRING "${_versionBytes}" 0 2 _low)
string(SUBSTRING "${_versionBytes}" 2 2 _high)
math(EXPR ORBITICK_FIRMWARE_VERSION_CODE "0x${_high}${_low}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR _stage "(${ORBITICK_FIRMWARE_VERSION_CODE} >> 14) & 3")
math(EXPR _major "(${ORBITICK_FIRMWARE_VERSION_CODE} >> 7) & 127")
math(EXPR _minor "${ORBITICK_FIRMWARE_VERSION_CODE} & 127")
set(_stageSuffixes "" "-beta" "-alpha")
if(_stage EQUAL 3)
    message(FATAL_ERROR "${ORBITICK_FIRMWARE_FILE}: version field ${ORBITICK_FIRMWARE_VERSION_CODE} has stage 3, "
        "which no version text encodes to")
endif()
list(GET _stageSuffixes ${_stage} _suffix)
set(ORBITICK_FIRMWARE_IMAGE_VERSION "${_major}.${_minor}${_suffix}")
if(NOT ORBITICK_FIRMWARE_IMAGE_VERSION STREQUAL ORBITICK_FIRMWARE_VERSION)
    message(FATAL_ERROR "Firmware version mismatch:\n"
        "  ${ORBITICK_FIRMWARE_FILE} holds version field ${ORBITICK_FIRMWARE_VERSION_CODE}, which is ${ORBITICK_FIRMWARE_IMAGE_VERSION}\n"
        "  ORBITICK_FIRMWARE_VERSION is ${ORBITICK_FIRMWARE_VERSION}, the version the device would be told\n"
        "Set ORBITICK_FIRMWARE_VERSION to the image's version (see docs/releasing.md, 'Replacing the firmware').")
endif()

# The package's copyright file names the shipped image's file; a firmware renamed
# without it would leave the package describing a file the source no longer has.
get_filename_component(ORBITICK_FIRMWARE_NAME ${ORBITICK_FIRMWARE_FILE} NAME)
if(ORBITICK_FIRMWARE_FILE STREQUAL "${CMAKE_CURRENT_SOURCE_DIR}/resources/${ORBITICK_FIRMWARE_NAME}")
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux/copyright _copyrightFiles REGEX "^Files: resources/")
    if(NOT "Files: resources/${ORBITICK_FIRMWARE_NAME}" IN_LIST _copyrightFiles)
        message(FATAL_ERROR "packaging/linux/copyright has no paragraph 'Files: resources/${ORBITICK_FIRMWARE_NAME}'")
    endif()
endif()

# The name juce_add_binary_data gives the resource: the file name with spaces and dots
# turned into underscores and everything but letters, digits and underscores dropped.
# The code reaches the resource only through the generated header below, so another
# file name needs no change in the code; a name that came out differently fails to
# compile there.
string(REGEX REPLACE "[ .]" "_" ORBITICK_FIRMWARE_SYMBOL "${ORBITICK_FIRMWARE_NAME}")
string(REGEX REPLACE "[^A-Za-z0-9_]" "" ORBITICK_FIRMWARE_SYMBOL "${ORBITICK_FIRMWARE_SYMBOL}")
if(ORBITICK_FIRMWARE_SYMBOL MATCHES "^[0-9]")
    set(ORBITICK_FIRMWARE_SYMBOL "_${ORBITICK_FIRMWARE_SYMBOL}")
endif()

set(ORBITICK_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/upgrade/EmbeddedFirmwareResource.h.in
               ${ORBITICK_GENERATED_DIR}/EmbeddedFirmwareResource.h @ONLY)

juce_add_binary_data(orbitick_firmware
    HEADER_NAME FirmwareResource.h
    NAMESPACE BinaryData
    SOURCES ${ORBITICK_FIRMWARE_FILE})
target_include_directories(orbitick_firmware INTERFACE ${ORBITICK_GENERATED_DIR})
set_target_properties(orbitick_firmware PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

# The version the writing pass records, for the core library: the text alone, apart
# from the resource, so that the core needs no firmware linked to it.
set(ORBITICK_FIRMWARE_VERSION_DIR ${ORBITICK_GENERATED_DIR}/firmware-version)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/upgrade/FirmwareVersionText.h.in
               ${ORBITICK_FIRMWARE_VERSION_DIR}/FirmwareVersionText.h @ONLY)
add_library(orbitick_firmware_version INTERFACE)
target_include_directories(orbitick_firmware_version INTERFACE ${ORBITICK_FIRMWARE_VERSION_DIR})
