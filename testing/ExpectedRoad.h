// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "EmbeddedVersion.h"
#include "upgrade/FirmwareImage.h"

#include <vector>

/** One command frame as the bootloader reads it: the header 0xa5, code, 0x5a, ~code,
    then each word little-endian.
*/
inline std::vector<juce::uint8> bootloaderFrame (juce::uint8 code, const std::vector<juce::uint32>& words)
{
    std::vector<juce::uint8> bytes { 0xa5, code, 0x5a, (juce::uint8) ~code };

    for (auto word : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((juce::uint8) (word >> (8 * i)));

    return bytes;
}

/** The frames an upgrade must put on the bus for an image, built byte by byte from
    the bootloader protocol independently of the program's own encoder: verification
    (18 chunks and a CRC check per record), then writing (IV, version erase, per record
    18 chunks, CRC check and program, the empty pages of 4-31, the embedded image's
    version code, restart).
*/
struct ExpectedRoad
{
    using Frame = std::vector<juce::uint8>;

    std::vector<Frame> verification, writing;

    explicit ExpectedRoad (const FirmwareImage& image)
    {
        std::array<juce::uint32, 256> data;

        for (int record = 0; record < image.pageCount; ++record)
        {
            image.copyPageData (record, data.data());
            addPage (verification, data, image.pageCrc (record));
        }

        const auto iv = image.aesIv();
        writing.push_back (frame (0x38, { iv[0], iv[1], iv[2], iv[3], ~iv[0], ~iv[1], ~iv[2], ~iv[3] }));
        writing.push_back (frame (0x21, {}));

        for (int record = 0; record < image.pageCount; ++record)
        {
            image.copyPageData (record, data.data());
            addPage (writing, data, image.pageCrc (record));
            writing.push_back (frame (0x37, { image.pageWord (record), ~image.pageWord (record) }));
        }

        for (juce::uint32 page = 4; page <= 31; ++page)
            if (! image.pageNumbers.contains (page))
                writing.push_back (frame (0x20, { page, ~page }));

        const auto version = embeddedImageVersionCode();
        writing.push_back (frame (0x27, { version, ~version }));
        writing.push_back (frame (0x01, {}));
    }

    std::vector<Frame> whole() const
    {
        auto all = verification;
        all.insert (all.end(), writing.begin(), writing.end());
        return all;
    }

    static Frame frame (juce::uint8 code, std::initializer_list<juce::uint32> words)
    {
        return bootloaderFrame (code, words);
    }

private:
    static void addPage (std::vector<Frame>& frames, const std::array<juce::uint32, 256>& data, juce::uint32 crc)
    {
        for (int chunk = 0; chunk < 18; ++chunk)
        {
            const auto first = data.begin() + 15 * chunk;
            frames.push_back (bootloaderFrame ((juce::uint8) (0x70 + chunk), { first, first + (chunk < 17 ? 15 : 1) }));
        }

        frames.push_back (frame (0x30, { crc, ~crc }));
    }
};
