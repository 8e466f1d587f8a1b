// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "upgrade/FirmwareVersion.h"

namespace
{
    // Leading white space, an optional sign, then decimal digits up to the first other
    // character; no digits reads as 0, and values beyond 32 bits stick at the limit.
    juce::int32 readNumber (const juce::String& text)
    {
        auto p = text.getCharPointer();

        while (p.isWhitespace())
            ++p;

        bool negative = false;

        if (*p == '-' || *p == '+')
        {
            negative = *p == '-';
            ++p;
        }

        juce::int64 value = 0;

        for (; p.isDigit(); ++p)
            value = juce::jmin (value * 10 + (*p - '0'), (juce::int64) std::numeric_limits<juce::int32>::max() + 1);

        value = negative ? -value : value;
        return (juce::int32) juce::jlimit ((juce::int64) std::numeric_limits<juce::int32>::min(),
                                           (juce::int64) std::numeric_limits<juce::int32>::max(),
                                           value);
    }
}

juce::uint16 encodeFirmwareVersion (const juce::String& versionText)
{
    if (! versionText.contains ("."))
        return 0xffff;

    const auto major = readNumber (versionText.upToFirstOccurrenceOf (".", false, false));
    auto rest = versionText.fromFirstOccurrenceOf (".", false, false);

    juce::uint32 stage = 0;

    if (rest.contains ("-"))
    {
        stage = rest.contains ("beta") ? 1u : (rest.contains ("alpha") ? 2u : 0u);
        rest = rest.upToFirstOccurrenceOf ("-", false, false);
    }

    const auto minor = readNumber (rest);

    if ((juce::uint32) major > 127 || (juce::uint32) minor > 127)
        return 0xffff;

    return (juce::uint16) ((stage << 14) | ((juce::uint32) major << 7) | (juce::uint32) minor);
}
