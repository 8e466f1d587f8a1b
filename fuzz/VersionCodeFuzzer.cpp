// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The version-code encoder on arbitrary UTF-8 text.
//
// Every code is 0xFFFF or has a stage of 0 to 2 (its major and minor, 0 to 127, fill
// seven bits each). Beyond that the code must equal what a second encoder gives,
// written over the text's code points from the version format: major before the first
// ".", minor after it up to a "-", the stage from "beta" or "alpha" anywhere after the
// "." but only when a "-" follows it, numbers read as 32-bit values with leading white
// space and a sign, stuck at the limits.

#include "upgrade/FirmwareVersion.h"

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <limits>
#include <string>

namespace
{
    [[noreturn]] void fail (const char* what, int a = 0, int b = 0)
    {
        std::fprintf (stderr, "version encoder disagrees: %s (0x%x, 0x%x)\n", what, a, b);
        std::abort();
    }

    using Text = std::u32string;

    // Strict UTF-8 (no over-long forms, surrogates or values past U+10FFFF) decoded to
    // code points, up to the first NUL as a juce::String holds it; false for anything else.
    bool decodeUtf8 (const juce::uint8* bytes, size_t size, Text& text)
    {
        for (size_t i = 0; i < size;)
        {
            const juce::uint32 lead = bytes[i];

            if (lead == 0)
                return true;

            size_t length = 1;
            juce::uint32 codePoint = lead, lowest = 0;

            if (lead >= 0x80)
            {
                if ((lead & 0xe0) == 0xc0)
                {
                    length = 2;
                    codePoint = lead & 0x1f;
                    lowest = 0x80;
                }
                else if ((lead & 0xf0) == 0xe0)
                {
                    length = 3;
                    codePoint = lead & 0x0f;
                    lowest = 0x800;
                }
                else if ((lead & 0xf8) == 0xf0)
                {
                    length = 4;
                    codePoint = lead & 0x07;
                    lowest = 0x10000;
                }
                else return false;

                if (i + length > size)
                    return false;

                for (size_t k = 1; k < length; ++k)
                {
                    if ((bytes[i + k] & 0xc0) != 0x80)
                        return false;

                    codePoint = (codePoint << 6) | (bytes[i + k] & 0x3fu);
                }

                if (codePoint < lowest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                    return false;
            }

            text.push_back ((char32_t) codePoint);
            i += length;
        }

        return true;
    }

    juce::int64 readNumber (const Text& text)
    {
        size_t i = 0;

        while (i < text.size() && std::iswspace ((wint_t) text[i]) != 0)
            ++i;

        bool negative = false;

        if (i < text.size() && (text[i] == U'-' || text[i] == U'+'))
            negative = text[i++] == U'-';

        juce::int64 value = 0;

        for (; i < text.size() && text[i] >= U'0' && text[i] <= U'9'; ++i)
            value = std::min<juce::int64> (value * 10 + (text[i] - U'0'), (juce::int64) 1 << 40);

        value = negative ? -value : value;
        return std::max<juce::int64> (std::numeric_limits<juce::int32>::min(),
                                      std::min<juce::int64> (std::numeric_limits<juce::int32>::max(), value));
    }

    juce::uint16 referenceCode (const Text& text)
    {
        const auto dot = text.find (U'.');

        if (dot == Text::npos)
            return 0xffff;

        const auto major = readNumber (text.substr (0, dot));
        auto rest = text.substr (dot + 1);
        juce::uint32 stage = 0;

        if (const auto dash = rest.find (U'-'); dash != Text::npos)
        {
            stage = rest.find (U"beta") != Text::npos ? 1 : (rest.find (U"alpha") != Text::npos ? 2 : 0);
            rest = rest.substr (0, dash);
        }

        const auto minor = readNumber (rest);

        if (major < 0 || major > 127 || minor < 0 || minor > 127)
            return 0xffff;

        return (juce::uint16) ((stage << 14) | ((juce::uint32) major << 7) | (juce::uint32) minor);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    Text codePoints;

    if (size > 4096 || ! decodeUtf8 (data, size, codePoints))
        return 0;

    const std::string bytes (reinterpret_cast<const char*> (data), size);
    const auto text = juce::String::fromUTF8 (bytes.c_str(), (int) size);

    const auto code = encodeFirmwareVersion (text);

    // Major and minor fill seven bits each, so only the stage can leave the format.
    if (code != 0xffff && (code >> 14) > 2)
        fail ("stage 3", code);

    const auto expected = referenceCode (codePoints);

    if (code != expected)
        fail ("code", code, expected);

    return 0;
}
