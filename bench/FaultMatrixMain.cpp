// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The whole fault matrix: for every transaction of a full upgrade and each kind of
// fault (read time-out, disconnect, short write, pipe error, an unaccepted reply),
// the run must end with exactly the user's message and a second run after the device
// is back must write the whole image. Prints the tally.
//
//   fault_matrix [--part K/N] [--every S]
//
// --part 1/2 and --part 2/2 split the work between two processes; --every 10 runs
// every tenth transaction only.

#include "FaultMatrix.h"

#include <iostream>

#include "IgnoreXErrors.h"

int main (int argc, char** argv)
{
    ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    int part = 1, parts = 1, every = 1;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);

        if (option == "--part")
        {
            part = value.upToFirstOccurrenceOf ("/", false, false).getIntValue();
            parts = value.fromFirstOccurrenceOf ("/", false, false).getIntValue();
        }
        else if (option == "--every")
            every = juce::jmax (1, value.getIntValue());
    }

    FirmwareImage image;

    if (image.loadAndVerify() != 0)
    {
        std::cerr << "the embedded image does not pass its check\n";
        return 1;
    }

    const auto road = ExpectedRoad (image).whole();
    int cases = 0, passed = 0;
    juce::StringArray failures;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (size_t index = 0; index < road.size(); index += (size_t) every)
    {
        if ((int) (index / (size_t) every) % parts != part - 1)
            continue;

        for (auto kind : FaultMatrix::kinds)
        {
            const auto outcome = FaultMatrix::runCase (road, image, index, kind);
            ++cases;

            if (outcome.passed)
                ++passed;
            else if (failures.size() < 10)
                failures.add ("transaction " + juce::String ((int) index) + ", " + FaultMatrix::nameOf (kind) + ": " + outcome.detail);
        }

        if (index % 200 == 0)
            std::cerr << "  at transaction " << index << " of " << road.size() << "\n";
    }

    std::cout << "fault matrix (part " << part << "/" << parts << ", every " << every << "): "
              << cases << " cases, " << passed << " passed, " << (cases - passed) << " failed, in "
              << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1) << " s\n";

    for (const auto& f : failures)
        std::cout << "  " << f << "\n";

    return passed == cases ? 0 : 1;
}
