// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ImageMaker.h"

#include "links/LittleEndian.h"
#include "upgrade/FirmwareImage.h"
#include "upgrade/FirmwareVersion.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <random>

// Builds and checks firmware images in the release layout that FirmwareImage defines. makeImage
// fills a zeroed block from a recipe: header words, four IV words, and one record per page holding
// its page word and data words. All of these come from one mt19937 seeded by the recipe, so the
// same recipe always gives the same bytes. sealImage then writes the CRCs, reading the page count
// back from the image, so a caller can edit any field and reseal. checkRecipe must pass before
// makeImage runs, and parsePageList turns command-line text into a page list.
juce::uint32 imageWord (const juce::MemoryBlock& image, size_t offset)
{
    return LittleEndian::readWord (juce::addBytesToPointer (image.getData(), offset));
}

void setImageWord (juce::MemoryBlock& image, size_t offset, juce::uint32 value)
{
    LittleEndian::writeWord (juce::addBytesToPointer (image.getData(), offset), value);
}

juce::String checkRecipe (const ImageRecipe& recipe)
{
    // seen is both the duplicate check and the set that pagesWithBit31 is checked against, so a
    // bit-31 page must also be a valid listed page.
    std::set<juce::uint32> seen;

    for (auto page : recipe.pages)
    {
        if (page < FirmwareImage::lowestPage || page > FirmwareImage::highestPage)
            return "page " + juce::String (page) + " is outside 4 to 127";

        if (! seen.insert (page).second)
            return "page " + juce::String (page) + " is listed twice";
    }

    for (auto page : recipe.pagesWithBit31)
        if (seen.count (page) == 0)
            return "page " + juce::String (page) + " carries bit 31 but is not in the page list";

    return {};
}

juce::MemoryBlock makeImage (const ImageRecipe& recipe)
{
    // The shuffle, the IV words and each record's data, in stored order, all draw from this one
    // generator, so reordering these steps changes every image made from a given seed.
    std::mt19937 random (recipe.seed);
    auto nextWord = [&random] { return (juce::uint32) random(); };

    auto pages = recipe.pages;

    if (recipe.shuffleRecords)
        std::shuffle (pages.begin(), pages.end(), random);

    const auto numPages = pages.size();
    // The block starts zeroed, so the CRC fields and any header word not written below are zero
    // until sealImage runs.
    juce::MemoryBlock image ((size_t) FirmwareImage::imageSizeFor (numPages), true);

    setImageWord (image, FirmwareImage::pageCountOffset, (juce::uint32) numPages);
    // The low 16 bits hold format 1 and the encoded version sits above them, which is how info
    // splits the word back apart.
    setImageWord (image, FirmwareImage::formatAndVersionOffset, 1u | ((juce::uint32) encodeFirmwareVersion (recipe.version) << 16));

    for (size_t i = 0; i < 4; ++i)
        setImageWord (image, FirmwareImage::ivOffset + 4 * i, nextWord());

    for (size_t record = 0; record < numPages; ++record)
    {
        const auto offset = FirmwareImage::recordOffset (record);
        const auto page = pages[record];
        setImageWord (image, offset + FirmwareImage::pageWordOffset,
                      recipe.pagesWithBit31.count (page) != 0 ? (page | 0x80000000u) : page);

        for (size_t i = 0; i < (size_t) FirmwareImage::wordsPerPage; ++i)
            setImageWord (image, offset + FirmwareImage::pageDataOffset + 4 * i, nextWord());
    }

    // Sealing comes last because the CRCs cover the data words written above.
    sealImage (image);
    return image;
}

void sealImage (juce::MemoryBlock& image)
{
    // The record count comes from the image itself, so the size must match it; the jassert only
    // catches a mismatch in debug builds.
    const auto numPages = (size_t) imageWord (image, FirmwareImage::pageCountOffset);
    jassert (image.getSize() == FirmwareImage::imageSizeFor (numPages));

    std::vector<juce::uint32> crcWords;

    // The image CRC covers the header words, then each page CRC in stored order, so shuffling the
    // records changes it even when the pages are the same.
    for (size_t offset = 0; offset < FirmwareImage::headerSize; offset += 4)
        crcWords.push_back (imageWord (image, offset));

    for (size_t record = 0; record < numPages; ++record)
    {
        const auto offset = FirmwareImage::recordOffset (record);
        std::vector<juce::uint32> data;

        for (size_t i = 0; i < (size_t) FirmwareImage::wordsPerPage; ++i)
            data.push_back (imageWord (image, offset + FirmwareImage::pageDataOffset + 4 * i));

        // The page CRC covers only the record's data words.
        const auto crc = wordCrc32 (data.data(), data.size());
        setImageWord (image, offset + FirmwareImage::pageCrcOffset, crc);
        crcWords.push_back (crc);
    }

    setImageWord (image, FirmwareImage::imageCrcOffset (numPages), wordCrc32 (crcWords.data(), crcWords.size()));
}

juce::String sha256Hex (const juce::MemoryBlock& block)
{
    return juce::SHA256 (block.getData(), block.getSize()).toHexString().toLowerCase();
}

bool parsePageList (const juce::String& text, std::vector<juce::uint32>& pages, juce::String& error)
{
    pages.clear();

    // Each comma-separated item is either one number or "from-to", and both ends are trimmed, so
    // "4-6, 9" gives 4, 5, 6, 9.
    for (auto item : juce::StringArray::fromTokens (text, ",", ""))
    {
        item = item.trim();
        const auto first = item.upToFirstOccurrenceOf ("-", false, false).trim();
        const auto last = item.contains ("-") ? item.fromFirstOccurrenceOf ("-", false, false).trim() : first;

        // The six-digit limit keeps getIntValue within range and bounds every range at 999999.
        if (! first.containsOnly ("0123456789") || ! last.containsOnly ("0123456789")
            || first.isEmpty() || last.isEmpty() || first.length() > 6 || last.length() > 6)
        {
            error = "not a page or page range: \"" + item + "\"";
            return false;
        }

        const auto from = (juce::uint32) first.getIntValue();
        const auto to = (juce::uint32) last.getIntValue();

        if (to < from)
        {
            error = "page range runs backwards: \"" + item + "\"";
            return false;
        }

        // Overlapping ranges are not merged here, so "4-6,5" yields 5 twice; checkRecipe rejects
        // that later.
        for (auto page = from; page <= to; ++page)
            pages.push_back (page);
    }

    if (pages.empty())
    {
        error = "the page list is empty";
        return false;
    }

    return true;
}
