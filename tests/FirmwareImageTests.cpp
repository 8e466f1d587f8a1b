// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ImageMaker.h"
#include "links/LittleEndian.h"
#include "upgrade/FirmwareImage.h"
#include "upgrade/FirmwareVersion.h"

#include <EmbeddedFirmwareResource.h>
#include <gtest/gtest.h>

namespace
{
    // Reads numBytes / 4 little-endian words. Any trailing one to three bytes are dropped, so the
    // CRC rows below use sizes that are multiples of four.
    std::vector<juce::uint32> wordsOf (const char* bytes, size_t numBytes)
    {
        std::vector<juce::uint32> words (numBytes / 4);

        for (size_t i = 0; i < words.size(); ++i)
            words[i] = LittleEndian::readWord (bytes + 4 * i);

        return words;
    }

    using Layout = FirmwareImage;

    // Loads bytes against their own digest, so that the checks after the digest are reached.
    juce::int32 loadWithOwnDigest (FirmwareImage& firmware, const juce::MemoryBlock& image)
    {
        // Returns the loader's code: in these tests 0 when every check passes and 2 when any check
        // fails.
        return firmware.loadAndVerify (image.getData(), image.getSize(), sha256Hex (image));
    }

    // Fixes the seed at 7 and keeps the page numbers in the order given. Setting shuffle asks
    // makeImage to store the records shuffled.
    ImageRecipe recipeFor (std::vector<juce::uint32> pages, bool shuffle = false)
    {
        ImageRecipe recipe;
        recipe.seed = 7;
        recipe.pages = std::move (pages);
        recipe.shuffleRecords = shuffle;
        return recipe;
    }
}

// Each row's bytes become words before the CRC, because wordCrc32 takes a count of words, not
// bytes: the 1024 zero bytes are passed as 256 words.
TEST (WordCrc32, ReferenceValues)
{
    const char zeros[1024] = {};
    const struct
    {
        const char* bytes;
        size_t size;
        juce::uint32 expected;
    } cases[] = {
        { "", 0, 0xffffffff },
        { zeros, 4, 0xdebb20e3 },
        { "abcd", 4, 0x127d32ee },
        { "12345678", 8, 0x651f2550 },
        { zeros, 1024, 0x104a50d1 },
    };

    for (const auto& c : cases)
    {
        const auto words = wordsOf (c.bytes, c.size);
        EXPECT_EQ (wordCrc32 (words.data(), words.size()), c.expected) << c.size << " bytes";
    }
}

TEST (FirmwareImage, EmbeddedImagePassesWith75RecordsInStoredOrder)
{
    FirmwareImage firmware;
    ASSERT_EQ (firmware.loadAndVerify(), 0);
    // 77428 bytes is the 24-byte header, 75 records of 1032 bytes and the 4-byte image CRC: 24 +
    // 77400 + 4.
    EXPECT_EQ (firmware.imageData.getSize(), 77428u);
    EXPECT_EQ (firmware.pageCount, 75);
    ASSERT_EQ (firmware.pageNumbers.size(), 75);

    std::set<juce::uint32> pages;
    bool ascending = true;

    for (int record = 0; record < 75; ++record)
    {
        // The page word is read straight from the stored record. pageNumbers must equal it with
        // bit 31 cleared, record by record in the same order.
        const auto word = imageWord (firmware.imageData, Layout::recordOffset ((size_t) record) + Layout::pageWordOffset);
        EXPECT_EQ (firmware.pageNumbers[record], word & 0x7fffffff);
        pages.insert (firmware.pageNumbers[record]);
        // ascending stays true only if every record's page is greater than the one before it.
        ascending = ascending && (record == 0 || firmware.pageNumbers[record] > firmware.pageNumbers[record - 1]);
    }

    std::set<juce::uint32> expected;
    // 4 to 21 is 18 pages and 32 to 88 is 57 pages, together the 75 records.
    for (juce::uint32 p = 4; p <= 21; ++p) expected.insert (p);
    for (juce::uint32 p = 32; p <= 88; ++p) expected.insert (p);
    EXPECT_EQ (pages, expected);
    // pageNumbers follows the stored order, and that only shows if the stored order is not
    // ascending, so the test requires that it is not.
    EXPECT_FALSE (ascending) << "the stand-in firmware must store its records out of numeric order";
    // The version sits in the upper 16 bits of the format-and-version word and must equal what the
    // build's version text encodes to.
    EXPECT_EQ (imageWord (firmware.imageData, Layout::formatAndVersionOffset) >> 16,
               encodeFirmwareVersion (firmwareVersionText));
    // A SHA-256 digest written as hex has 64 characters.
    EXPECT_EQ (juce::String (expectedDigest).length(), 64);
}

TEST (FirmwareImage, ChangedByteFailsAtTheDigest)
{
    juce::MemoryBlock image (embeddedFirmwareData(), (size_t) embeddedFirmwareSize);

    // Flipping the lowest bit at the first byte, at offset 4, deep in the records and at the last
    // byte must each fail at the digest and leave no copy of the data.
    for (size_t offset : { (size_t) 0, (size_t) 4, (size_t) 5000, image.getSize() - 1 })
    {
        auto changed = image;
        static_cast<juce::uint8*> (changed.getData())[offset] ^= 0x01;
        FirmwareImage firmware;
        EXPECT_EQ (firmware.loadAndVerify (changed.getData(), changed.getSize(), expectedDigest), 2);
        EXPECT_EQ (firmware.lastFailedCheck, FirmwareImage::Check::digest) << offset;
        EXPECT_TRUE (firmware.imageData.isEmpty());
    }

    FirmwareImage firmware;
    // The same digest in upper case is rejected, so the expected digest must be supplied in the
    // same case the computation produces.
    EXPECT_EQ (firmware.loadAndVerify (image.getData(), image.getSize(), juce::String (expectedDigest).toUpperCase()), 2)
        << "the digest comparison is case-sensitive";
}

TEST (FirmwareImage, LayoutChecksBehindAMatchingDigest)
{
    using Check = FirmwareImage::Check;
    // Four records, so the header's page count must be 4; the count rows below set it to values
    // that disagree with the real size.
    const auto good = makeImage (recipeFor ({ 10, 4, 127, 50 }));

    struct Case
    {
        const char* name;
        std::function<void (juce::MemoryBlock&)> change;
        bool reseal;
        Check expected;
    };

    // The overflow row covers a size that does not fit in 32 bits: 0x00fe0000 records of 1032
    // bytes come to about 17 billion bytes. Pages 3 and 128 fail the range check. Bit 31 is
    // cleared before the range and uniqueness checks, so 0x80000003 is still page 3 and 0x8000000a
    // still duplicates page 10.
    const Case cases[] = {
        { "untouched", [] (auto&) {}, false, Check::none },
        { "one byte short", [] (auto& i) { i.setSize (i.getSize() - 1); }, false, Check::header },
        { "one byte long", [] (auto& i) { i.setSize (i.getSize() + 1, true); }, false, Check::header },
        { "page count one more", [] (auto& i) { setImageWord (i, Layout::pageCountOffset, 5); }, false, Check::header },
        { "page count overflowing 32 bits", [] (auto& i) { setImageWord (i, Layout::pageCountOffset, 0x00fe0000); }, false, Check::header },
        { "page count 0xffffffff", [] (auto& i) { setImageWord (i, Layout::pageCountOffset, 0xffffffff); }, false, Check::header },
        { "format 0", [] (auto& i) { setImageWord (i, Layout::formatAndVersionOffset, imageWord (i, Layout::formatAndVersionOffset) & 0xffff0000); }, true, Check::header },
        { "format 2", [] (auto& i) { setImageWord (i, Layout::formatAndVersionOffset, (imageWord (i, Layout::formatAndVersionOffset) & 0xffff0000) | 2); }, true, Check::header },
        { "page 3", [] (auto& i) { setImageWord (i, Layout::recordOffset (0), 3); }, true, Check::pageNumberRange },
        { "page 128", [] (auto& i) { setImageWord (i, Layout::recordOffset (1), 128); }, true, Check::pageNumberRange },
        { "page 0x80000003 (bit 31 set, page 3)", [] (auto& i) { setImageWord (i, Layout::recordOffset (0), 0x80000003); }, true, Check::pageNumberRange },
        { "duplicate page", [] (auto& i) { setImageWord (i, Layout::recordOffset (3), 10); }, true, Check::pageNumberUnique },
        { "duplicate differing in bit 31", [] (auto& i) { setImageWord (i, Layout::recordOffset (3), 0x8000000a); }, true, Check::pageNumberUnique },
        { "wrong page CRC", [] (auto& i) { setImageWord (i, Layout::recordOffset (2) + Layout::pageCrcOffset, imageWord (i, Layout::recordOffset (2) + Layout::pageCrcOffset) ^ 1); }, false, Check::pageCrc },
        { "changed page data", [] (auto& i) { setImageWord (i, Layout::recordOffset (1) + Layout::pageDataOffset + 492, 0); }, false, Check::pageCrc },
        { "wrong image CRC", [] (auto& i) { setImageWord (i, Layout::imageCrcOffset (4), imageWord (i, Layout::imageCrcOffset (4)) ^ 0x80000000); }, false, Check::imageCrc },
        { "changed IV without new image CRC", [] (auto& i) { setImageWord (i, Layout::ivOffset, 0); }, false, Check::imageCrc },
    };

    // Rows with reseal set pass through sealImage after their change; the others are loaded
    // exactly as changed. The unresealed IV change, for example, fails at the image CRC.
    for (const auto& c : cases)
    {
        auto image = good;
        c.change (image);

        if (c.reseal)
            sealImage (image);

        FirmwareImage firmware;
        const auto result = loadWithOwnDigest (firmware, image);
        // A failed check gives 2 and leaves imageData empty. Only the untouched row gives 0 with
        // Check::none and keeps the data.
        EXPECT_EQ (result, c.expected == Check::none ? 0 : 2) << c.name;
        EXPECT_EQ (firmware.lastFailedCheck, c.expected) << c.name;
        EXPECT_EQ (firmware.imageData.isEmpty(), result != 0) << c.name;
    }
}

// Pages 4 and 127 are the ends of the accepted range, since 3 and 128 fail above. Setting bit 31
// on them must not make them fail.
TEST (FirmwareImage, PageNumberBoundariesAndBit31)
{
    auto recipe = recipeFor ({ 4, 127, 9 });
    recipe.pagesWithBit31 = { 127, 9 };
    const auto image = makeImage (recipe);

    FirmwareImage firmware;
    ASSERT_EQ (loadWithOwnDigest (firmware, image), 0);
    // pageNumbers holds the numbers with bit 31 cleared, while pageWord returns the stored word
    // whole.
    EXPECT_EQ (firmware.pageNumbers, (juce::Array<juce::uint32> { 4, 127, 9 }));
    EXPECT_EQ (firmware.pageWord (0), 4u);
    EXPECT_EQ (firmware.pageWord (1), 0x8000007fu) << "the stored word keeps bit 31";
    EXPECT_EQ (firmware.pageWord (2), 0x80000009u);
}

TEST (FirmwareImage, ImageWithoutRecords)
{
    const auto image = makeImage (recipeFor ({}));
    // With no records, the image is just the 24-byte header and the 4-byte image CRC.
    ASSERT_EQ (image.getSize(), 28u);

    FirmwareImage firmware;
    EXPECT_EQ (loadWithOwnDigest (firmware, image), 0);
    EXPECT_EQ (firmware.pageCount, 0);
    EXPECT_TRUE (firmware.pageNumbers.isEmpty());
}

TEST (FirmwareImage, ReloadAfterSuccessAndAfterFailure)
{
    auto recipe = recipeFor ({ 30, 5, 6 }, true);
    const auto image = makeImage (recipe);
    const auto digest = sha256Hex (image);

    FirmwareImage firmware;
    ASSERT_EQ (firmware.loadAndVerify (image.getData(), image.getSize(), digest), 0);
    const auto firstPages = firmware.pageNumbers;
    // Loading again into the same object replaces the page list and the copied data rather than
    // adding to them.
    ASSERT_EQ (firmware.loadAndVerify (image.getData(), image.getSize(), digest), 0);
    EXPECT_EQ (firmware.pageNumbers, firstPages) << "a second load must not add to the page list";
    EXPECT_EQ (firmware.imageData.getSize(), image.getSize());

    // Four bytes short, the bytes no longer match the digest of the whole image. The load fails
    // and frees the earlier copy, leaving a null data pointer.
    EXPECT_EQ (firmware.loadAndVerify (image.getData(), image.getSize() - 4, digest), 2);
    EXPECT_TRUE (firmware.imageData.isEmpty());
    EXPECT_EQ (firmware.imageData.getData(), nullptr) << "a failed load releases the copy";

    // A failed load does not block the next one: the same object loads again to the same pages.
    EXPECT_EQ (firmware.loadAndVerify (image.getData(), image.getSize(), digest), 0);
    EXPECT_EQ (firmware.pageNumbers, firstPages);

    // Null data of size zero fails at the notEmpty check rather than at the digest.
    EXPECT_EQ (firmware.loadAndVerify (nullptr, 0, digest), 2);
    EXPECT_EQ (firmware.lastFailedCheck, FirmwareImage::Check::notEmpty);
}

// The release format's offsets written out: the one place where the tests pin the
// layout that everything else takes from FirmwareImage.
TEST (FirmwareImage, ReadersFollowTheLayout)
{
    const auto image = makeImage (recipeFor ({ 20, 21 }));
    FirmwareImage firmware;
    ASSERT_EQ (loadWithOwnDigest (firmware, image), 0);
    // Two records give 24 + 2 × 1032 + 4 = 2092 bytes, with the image CRC at offset 2088.
    EXPECT_EQ (image.getSize(), 24u + 2 * 1032 + 4);
    EXPECT_EQ (FirmwareImage::imageCrcOffset (2), 24u + 2 * 1032);
    // Record 1 starts at 24 + 1032 = 1056, and its first word is the page word.
    EXPECT_EQ (firmware.pageWord (1), imageWord (image, 24 + 1032));

    // The IV is the four words at offsets 8, 12, 16 and 20 of the header.
    const auto iv = firmware.aesIv();
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (iv[i], imageWord (image, 8 + 4 * i));

    // copyPageData fills 256 words that start 8 bytes into the record, so the last word is 1020
    // bytes past that start.
    std::array<juce::uint32, 256> data;
    firmware.copyPageData (1, data.data());
    EXPECT_EQ (data[0], imageWord (image, 24 + 1032 + 8));
    EXPECT_EQ (data[255], imageWord (image, 24 + 1032 + 8 + 1020));
    // The stored page CRC equals wordCrc32 over exactly those 256 data words.
    EXPECT_EQ (firmware.pageCrc (1), wordCrc32 (data.data(), data.size()));
}
