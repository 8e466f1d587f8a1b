// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "upgrade/FirmwareImage.h"

#include "links/LittleEndian.h"
#include "upgrade/EmbeddedFirmware.h"

#include <juce_cryptography/juce_cryptography.h>

// The 16 rounds of two identical steps make the 32 single-bit shifts one word needs before the
// next word is XORed in. With numWords 0 the result is the starting 0xFFFFFFFF.
juce::uint32 wordCrc32 (const juce::uint32* words, size_t numWords) noexcept
{
    juce::uint32 crc = 0xffffffff;

    for (size_t i = 0; i < numWords; ++i)
    {
        crc ^= words[i];

        for (int round = 0; round < 16; ++round)
        {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xedb88320 : crc >> 1;
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xedb88320 : crc >> 1;
        }
    }

    return crc;
}

FirmwareImage::~FirmwareImage()
{
    pageNumbers.clearQuick();
    pageNumbers.minimiseStorageOverheads();
    imageData.reset();
}

juce::int32 FirmwareImage::loadAndVerify()
{
    const auto embedded = embeddedFirmware();
    return loadAndVerify (embedded.bytes, embedded.numBytes, embedded.digest);
}

// Every failing check returns through here. A failed load therefore leaves imageData empty,
// lastFailedCheck naming that check and 2 as the result.
juce::int32 FirmwareImage::fail (Check failedCheck)
{
    lastFailedCheck = failedCheck;
    imageData.reset();
    return 2;
}

const char* FirmwareImage::describe (Check check) noexcept
{
    switch (check)
    {
        case Check::none: return "all checks passed";
        case Check::notEmpty: return "the image is empty";
        case Check::digest: return "the SHA-256 digest differs from the expected one";
        case Check::header: return "the size does not match the page count, or the format number is not 1";
        case Check::pageNumberRange: return "a page number is outside 4 to 127";
        case Check::pageNumberUnique: return "a page number occurs twice";
        case Check::pageCrc: return "a page CRC does not match its page data";
        case Check::imageCrc: return "the image CRC does not match";
    }

    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown check";
}

juce::uint32 FirmwareImage::wordAt (size_t offset) const noexcept
{
    // The caller must keep offset + 4 inside imageData. After a successful load, the size check
    // guarantees this for every layout offset.
    return LittleEndian::readWord (juce::addBytesToPointer (imageData.getData(), offset));
}

juce::int32 FirmwareImage::loadAndVerify (const void* bytes, size_t numBytes, const juce::String& digest)
{
    // Clearing first means no earlier image survives a failed load. A null pointer, whatever
    // numBytes says, leaves the block empty and fails Check::notEmpty.
    imageData.reset();

    if (bytes != nullptr)
        imageData.append (bytes, numBytes);

    lastFailedCheck = Check::none;

    if (imageData.isEmpty())
        return fail (Check::notEmpty);

    // The comparison is exact, so the expected digest must be lower-case hex. Otherwise even the
    // right image fails Check::digest.
    const auto actualDigest = juce::SHA256 (imageData.getData(), imageData.getSize()).toHexString().toLowerCase();

    if (actualDigest != digest)
        return fail (Check::digest);

    // Everything below reads only inside the block: the size is checked against the
    // page count in 64 bits before any record is touched.
    if (imageData.getSize() < imageSizeFor (0))
        return fail (Check::header);

    // The size check above guarantees at least 28 bytes (24 header plus 4 CRC), so both header
    // words read here exist.
    const auto countWord = wordAt (pageCountOffset);
    pageCount = static_cast<juce::int32> (countWord);

    const auto formatNumber = wordAt (formatAndVersionOffset) & 0xffff;

    // For example, a count word of 2 needs exactly 24 + 2 × 1032 + 4 = 2092 bytes. Because
    // imageSizeFor works in 64 bits, a huge count cannot wrap to a matching size.
    if ((juce::uint64) imageData.getSize() != imageSizeFor (countWord) || formatNumber != 1)
        return fail (Check::header);

    // The image CRC runs over the six header words followed by each record's pageCrc in record
    // order.
    std::vector<juce::uint32> crcWords;
    crcWords.reserve (headerSize / 4 + (size_t) countWord);

    for (size_t offset = 0; offset < headerSize; offset += 4)
        crcWords.push_back (wordAt (offset));

    // Emptied on every load, so the uniqueness check sees only this image's pages.
    pageNumbers.clear();
    pageNumbers.minimiseStorageOverheads();

    std::array<juce::uint32, wordsPerPage> data;

    for (int record = 0; record < pageCount; ++record)
    {
        // The top bit is masked off, so the range and uniqueness checks use only the low 31 bits.
        const auto pageNumber = pageWord (record) & pageNumberMask;
        copyPageData (record, data.data());
        const auto computedCrc = wordCrc32 (data.data(), data.size());

        if (pageNumber < lowestPage || pageNumber > highestPage)
            return fail (Check::pageNumberRange);

        if (pageNumbers.contains (pageNumber))
            return fail (Check::pageNumberUnique);

        if (computedCrc != pageCrc (record))
            return fail (Check::pageCrc);

        pageNumbers.add (pageNumber);
        crcWords.push_back (pageCrc (record));
    }

    if (wordCrc32 (crcWords.data(), crcWords.size()) != wordAt (imageCrcOffset ((size_t) countWord)))
        return fail (Check::imageCrc);

    // A count of zero also reaches here, with only the header words in the CRC and pageNumbers
    // left empty.
    return 0;
}

std::array<juce::uint32, 4> FirmwareImage::aesIv() const noexcept
{
    return { wordAt (ivOffset), wordAt (ivOffset + 4), wordAt (ivOffset + 8), wordAt (ivOffset + 12) };
}

juce::uint32 FirmwareImage::pageWord (int record) const noexcept
{
    return wordAt (recordOffset ((size_t) record) + pageWordOffset);
}

juce::uint32 FirmwareImage::pageCrc (int record) const noexcept
{
    return wordAt (recordOffset ((size_t) record) + pageCrcOffset);
}

void FirmwareImage::copyPageData (int record, juce::uint32* destination) const noexcept
{
    const auto start = recordOffset ((size_t) record) + pageDataOffset;

    // Copies 256 words (1024 bytes). The destination must hold wordsPerPage words, and record must
    // be below pageCount.
    for (size_t i = 0; i < (size_t) wordsPerPage; ++i)
        destination[i] = wordAt (start + i * 4);
}
