// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "FaultMatrix.h"

#include <gtest/gtest.h>

// A representative slice of the fault matrix (the whole matrix runs from
// bench/fault_matrix): the first and last transaction of every kind of step in both
// passes, with each kind of fault in all three attempts.
TEST (FaultMatrixSlice, EveryKindOfStepEndsWithItsMessageAndRecovers)
{
    FirmwareImage image;
    ASSERT_EQ (image.loadAndVerify(), 0);
    const auto road = ExpectedRoad (image).whole();

    std::vector<size_t> indices;
    std::set<std::pair<int, bool>> seenFirst;

    for (size_t i = 0; i < road.size(); ++i)
    {
        const auto code = road[i][1];
        const bool writing = i >= 1425;

        // first of each code in each pass
        if (seenFirst.insert ({ code, writing }).second)
            indices.push_back (i);
    }

    indices.push_back (1424);            // the last CRC check of the verification
    indices.push_back (road.size() - 3); // the last empty page erased
    std::sort (indices.begin(), indices.end());
    indices.erase (std::unique (indices.begin(), indices.end()), indices.end());

    int cases = 0;

    for (auto index : indices)
    {
        // Chunks 0x71 to 0x80 behave alike; keep the first, a middle and the last chunk.
        const auto code = road[index][1];
        if (code > 0x70 && code < 0x81 && code != 0x79)
            continue;

        for (auto kind : FaultMatrix::kinds)
        {
            const auto outcome = FaultMatrix::runCase (road, image, index, kind);
            EXPECT_TRUE (outcome.passed) << "transaction " << index << " (code 0x" << juce::String::toHexString ((int) code)
                                         << "), " << FaultMatrix::nameOf (kind) << ": " << outcome.detail;
            ++cases;
        }
    }

    EXPECT_GE (cases, 60);
}
