// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_core/juce_core.h>

#include <FirmwareVersionText.h>

#include <set>
#include <vector>

/** Makes firmware images in the release format: the stand-in firmware that the
    program embeds, and the crafted images the tests feed to the image check.
*/
struct ImageRecipe
{
    juce::uint32 seed = 1;
    std::vector<juce::uint32> pages;            // page numbers, in list order
    bool shuffleRecords = true;                 // store the records in a seeded random order
    std::set<juce::uint32> pagesWithBit31;      // page words that carry bit 31
    juce::String version = firmwareVersionText; // the embedded firmware's
};

/** The little-endian word at a byte offset of an image, and its replacement. */
juce::uint32 imageWord (const juce::MemoryBlock& image, size_t offset);
void setImageWord (juce::MemoryBlock& image, size_t offset, juce::uint32 value);

/** Checks a recipe's page list; returns an error text, empty when it is usable. */
juce::String checkRecipe (const ImageRecipe& recipe);

/** The image for a recipe (whose page list passed checkRecipe). */
juce::MemoryBlock makeImage (const ImageRecipe& recipe);

/** Recomputes every record's page CRC and the image CRC of an image whose size
    matches its page count, so that a test can change a field and keep the rest valid.
*/
void sealImage (juce::MemoryBlock& image);

/** Lower-case hexadecimal SHA-256 of a block, as the program compares it. */
juce::String sha256Hex (const juce::MemoryBlock& block);

/** Parses "4-21,32-88,90" into page numbers in the order given. */
bool parsePageList (const juce::String& text, std::vector<juce::uint32>& pages, juce::String& error);
