// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The firmware image check on arbitrary bytes.
//
// Each input is checked three times: against its own SHA-256, so that the layout
// checks behind the digest are reached; against that digest in upper case; and
// against a digest made of the input's first bytes. The verdict and the check that
// failed must agree with a reference written from the image layout, which uses
// zlib's crc32 (the bootloader's CRC is its complement) rather than the program's
// own CRC; after a pass the holder must hold exactly the input and its page list.

#include "ImageMaker.h"
#include "links/LittleEndian.h"
#include "upgrade/FirmwareImage.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace
{
    using Check = FirmwareImage::Check;

    [[noreturn]] void fail (const char* what, int a = 0, int b = 0)
    {
        std::fprintf (stderr, "image check disagrees: %s (%d, %d)\n", what, a, b);
        std::abort();
    }

    juce::uint32 bootloaderCrc (const juce::uint8* bytes, size_t size)
    {
        return ~(juce::uint32) crc32 (0, bytes, (uInt) size);
    }

    struct Reference
    {
        Check failed = Check::none;
        juce::uint32 pageCount = 0;
        std::vector<juce::uint32> pages;
    };

    // The layout (FirmwareImage's offsets): the header, pageCount records of
    // { pageWord, pageCrc, 1024 bytes }, then the image CRC over the six header words
    // and every pageCrc.
    Reference failedAt (Check check, juce::uint32 pageCount = 0)
    {
        Reference r;
        r.failed = check;
        r.pageCount = pageCount;
        return r;
    }

    Reference referenceCheck (const juce::uint8* data, size_t size)
    {
        Reference r;

        if (size == 0)
            return failedAt (Check::notEmpty);

        if (size < FirmwareImage::imageSizeFor (0))
            return failedAt (Check::header);

        r.pageCount = LittleEndian::readWord (data + FirmwareImage::pageCountOffset);
        const auto format = LittleEndian::readWord (data + FirmwareImage::formatAndVersionOffset) & 0xffff;

        if ((juce::uint64) size != FirmwareImage::imageSizeFor (r.pageCount) || format != 1)
            return failedAt (Check::header, r.pageCount);

        std::vector<juce::uint8> crcInput (data, data + FirmwareImage::headerSize);
        std::set<juce::uint32> seen;

        for (juce::uint32 k = 0; k < r.pageCount; ++k)
        {
            const auto* record = data + FirmwareImage::recordOffset (k);
            const auto* pageCrc = record + FirmwareImage::pageCrcOffset;
            const auto page = LittleEndian::readWord (record + FirmwareImage::pageWordOffset) & 0x7fffffff;

            if (page < 4 || page > 127)
                return failedAt (Check::pageNumberRange, r.pageCount);

            if (! seen.insert (page).second)
                return failedAt (Check::pageNumberUnique, r.pageCount);

            if (bootloaderCrc (record + FirmwareImage::pageDataOffset, FirmwareImage::pageDataSize) != LittleEndian::readWord (pageCrc))
                return failedAt (Check::pageCrc, r.pageCount);

            r.pages.push_back (page);
            crcInput.insert (crcInput.end(), pageCrc, pageCrc + 4);
        }

        if (bootloaderCrc (crcInput.data(), crcInput.size()) != LittleEndian::readWord (data + FirmwareImage::imageCrcOffset (r.pageCount)))
            return failedAt (Check::imageCrc, r.pageCount);

        return r;
    }

    void expectVerdict (FirmwareImage& image, juce::int32 result, Check expected, const juce::uint8* data, size_t size)
    {
        if (result != 0 && result != 2)
            fail ("result other than 0 or 2", result);

        if ((result == 0) != (expected == Check::none))
            fail ("verdict", result, (int) expected);

        if (image.lastFailedCheck != expected)
            fail ("failed check", (int) image.lastFailedCheck, (int) expected);

        if (result != 0)
        {
            if (image.imageData.getSize() != 0)
                fail ("a failed image is not released", (int) image.imageData.getSize());

            return;
        }

        if (image.imageData.getSize() != size || std::memcmp (image.imageData.getData(), data, size) != 0)
            fail ("the working copy differs from the input");
    }
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    const auto digest = sha256Hex (bytes);
    const auto reference = referenceCheck (data, size);

    FirmwareImage image;

    // 1. The bytes' own digest: every layout check is reached.
    const auto expected = size == 0 ? Check::notEmpty : reference.failed;
    expectVerdict (image, image.loadAndVerify (data, size, digest), expected, data, size);

    if (expected == Check::none)
    {
        if (image.pageCount != (juce::int32) reference.pageCount || (size_t) image.pageNumbers.size() != reference.pages.size())
            fail ("page count", image.pageCount, (int) reference.pages.size());

        for (size_t k = 0; k < reference.pages.size(); ++k)
            if (image.pageNumbers[(int) k] != reference.pages[k])
                fail ("page list", (int) k);
    }

    // 2. The same digest in upper case: compared exactly, so it never matches.
    const auto upper = digest.toUpperCase();
    const auto upperMatches = upper == digest;
    expectVerdict (image, image.loadAndVerify (data, size, upper),
                   size == 0 ? Check::notEmpty : (upperMatches ? reference.failed : Check::digest), data, size);

    // 3. A digest from the input's own first bytes (and of any length up to 64).
    const auto hexLength = juce::jmin ((int) size * 2, 64);
    const auto guessed = juce::String::toHexString (data, (int) juce::jmin (size, (size_t) 32), 0).substring (0, hexLength);
    expectVerdict (image, image.loadAndVerify (data, size, guessed),
                   size == 0 ? Check::notEmpty : (guessed == digest ? reference.failed : Check::digest), data, size);

    return 0;
}
