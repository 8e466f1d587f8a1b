#include "upgrade/FirmwareImage.h"

#include <juce_cryptography/juce_cryptography.h>

#include <FirmwareDigest.h>
#include <FirmwareResource.h>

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

namespace
{
    struct ReplacementImage
    {
        juce::CriticalSection lock;
        juce::MemoryBlock bytes;
        juce::String digest;
    };

    ReplacementImage& replacementImage()
    {
        static ReplacementImage replacement;
        return replacement;
    }
}

void FirmwareImage::replaceEmbeddedImageForTesting (juce::MemoryBlock bytes, juce::String digest)
{
    auto& replacement = replacementImage();
    const juce::ScopedLock sl (replacement.lock);
    replacement.bytes = std::move (bytes);
    replacement.digest = std::move (digest);
}

juce::int32 FirmwareImage::loadAndVerify()
{
    {
        auto& replacement = replacementImage();
        const juce::ScopedLock sl (replacement.lock);

        if (! replacement.bytes.isEmpty())
            return loadAndVerify (replacement.bytes.getData(), replacement.bytes.getSize(), replacement.digest);
    }

    return loadAndVerify (BinaryData::firmwareorbitick3_1_fw,
                          (size_t) BinaryData::firmwareorbitick3_1_fwSize,
                          expectedDigest);
}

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
        case Check::none:             return "all checks passed";
        case Check::notEmpty:         return "the image is empty";
        case Check::digest:           return "the SHA-256 digest differs from the expected one";
        case Check::header:           return "the size does not match the page count, or the format number is not 1";
        case Check::pageNumberRange:  return "a page number is outside 4 to 127";
        case Check::pageNumberUnique: return "a page number occurs twice";
        case Check::pageCrc:          return "a page CRC does not match its page data";
        case Check::imageCrc:         return "the image CRC does not match";
    }

    return "unknown check";
}

juce::uint32 FirmwareImage::wordAt (size_t offset) const noexcept
{
    return juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (imageData.getData(), offset));
}

juce::int32 FirmwareImage::loadAndVerify (const void* bytes, size_t numBytes, const juce::String& digest)
{
    imageData.reset();

    if (bytes != nullptr)
        imageData.append (bytes, numBytes);

    lastFailedCheck = Check::none;

    if (imageData.isEmpty())
        return fail (Check::notEmpty);

    const auto actualDigest = juce::SHA256 (imageData.getData(), imageData.getSize()).toHexString().toLowerCase();

    if (actualDigest != digest)
        return fail (Check::digest);

    // Everything below reads only inside the block: the size is checked against the
    // page count in 64 bits before any record is touched.
    if (imageData.getSize() < headerSize + 4)
        return fail (Check::header);

    const auto countWord = wordAt (0);
    pageCount = static_cast<juce::int32> (countWord);

    const auto formatNumber = juce::ByteOrder::littleEndianShort (juce::addBytesToPointer (imageData.getData(), 4));

    if ((juce::uint64) imageData.getSize() != imageSizeFor (countWord) || formatNumber != 1)
        return fail (Check::header);

    std::vector<juce::uint32> crcWords;
    crcWords.reserve (6 + (size_t) countWord);

    for (size_t i = 0; i < 6; ++i)
        crcWords.push_back (wordAt (i * 4));

    pageNumbers.clear();
    pageNumbers.minimiseStorageOverheads();

    std::array<juce::uint32, wordsPerPage> data;

    for (int record = 0; record < pageCount; ++record)
    {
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

    if (wordCrc32 (crcWords.data(), crcWords.size()) != wordAt (imageData.getSize() - 4))
        return fail (Check::imageCrc);

    return 0;
}

std::array<juce::uint32, 4> FirmwareImage::aesIv() const noexcept
{
    return { wordAt (8), wordAt (12), wordAt (16), wordAt (20) };
}

juce::uint32 FirmwareImage::pageWord (int record) const noexcept
{
    return wordAt (recordOffset (record));
}

juce::uint32 FirmwareImage::pageCrc (int record) const noexcept
{
    return wordAt (recordOffset (record) + 4);
}

void FirmwareImage::copyPageData (int record, juce::uint32* destination) const noexcept
{
    const auto start = recordOffset (record) + 8;

    for (size_t i = 0; i < (size_t) wordsPerPage; ++i)
        destination[i] = wordAt (start + i * 4);
}
