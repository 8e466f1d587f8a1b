// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** CRC of a run of 32-bit words as the bootloader computes it: register starts at
    0xFFFFFFFF, each word is XORed in and shifted through the reflected polynomial
    0xEDB88320, and there is no final inversion. Over little-endian words this is the
    complement of zlib's crc32 over the same bytes.
*/
juce::uint32 wordCrc32 (const juce::uint32* words, size_t numWords) noexcept;

/** The working copy of a firmware image, checked end to end before the upgrade
    sends a single byte of it.

    Layout (little-endian words): pageCount, formatNumber (16 bits, must be 1),
    firmwareVersion (16 bits), a 16-byte AES IV, then pageCount records of
    { pageWord, pageCrc, 256 data words }, then imageCrc over the six header words
    and every record's pageCrc.
*/
class FirmwareImage
{
public:
    // The layout, in bytes, for everything that makes, inspects or reads images.
    static constexpr size_t pageCountOffset = 0;
    static constexpr size_t formatAndVersionOffset = 4; // format number low, firmware version high
    static constexpr size_t ivOffset = 8;
    static constexpr size_t headerSize = ivOffset + 16; // 24
    static constexpr int wordsPerPage = 256;
    static constexpr size_t pageWordOffset = 0; // within a record
    static constexpr size_t pageCrcOffset = 4;
    static constexpr size_t pageDataOffset = 8;
    static constexpr size_t pageDataSize = 4 * wordsPerPage;
    static constexpr size_t recordSize = pageDataOffset + pageDataSize; // 1032

    static constexpr size_t recordOffset (size_t record) noexcept { return headerSize + recordSize * record; }

    /** The image CRC follows the last record. */
    static constexpr size_t imageCrcOffset (size_t numPages) noexcept { return recordOffset (numPages); }

    /** Image size for a page count, in 64 bits so that no count can overflow it. */
    static constexpr juce::uint64 imageSizeFor (juce::uint64 numPages) noexcept { return headerSize + recordSize * numPages + 4; }

    static constexpr juce::uint32 lowestPage = 4;
    static constexpr juce::uint32 highestPage = 127;
    static constexpr juce::uint32 pageNumberMask = 0x7fffffff;

    FirmwareImage() = default;
    ~FirmwareImage();

    /** Copies the embedded image (embeddedFirmware()) and checks it against the digest
        that comes with it. Returns 0 when every check passed, 2 otherwise.
    */
    juce::int32 loadAndVerify();

    /** The same checks on any bytes against the given digest (64 lower-case hex). */
    juce::int32 loadAndVerify (const void* bytes, size_t numBytes, const juce::String& digest);

    // What the upgrade reads after a successful load, by the offsets of the layout.
    std::array<juce::uint32, 4> aesIv() const noexcept;
    juce::uint32 pageWord (int record) const noexcept;
    juce::uint32 pageCrc (int record) const noexcept;
    void copyPageData (int record, juce::uint32* destination) const noexcept;

    /** The checks in the order they are made; lastFailedCheck names the one that
        failed the last load (for the release tool), none after a success.
    */
    enum class Check
    {
        none,
        notEmpty,
        digest,
        header,
        pageNumberRange,
        pageNumberUnique,
        pageCrc,
        imageCrc
    };
    static const char* describe (Check) noexcept;

    juce::MemoryBlock imageData;
    juce::int32 currentPage = 0;
    juce::int32 pageCount = 0;
    juce::Array<juce::uint32> pageNumbers;
    Check lastFailedCheck = Check::none;

private:
    juce::int32 fail (Check);
    juce::uint32 wordAt (size_t offset) const noexcept;

    JUCE_DECLARE_NON_COPYABLE (FirmwareImage)
};
