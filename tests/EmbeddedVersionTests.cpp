// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The firmware's version is written once, in the build; the image carries its own in
// its header. These tests hold what the program tells the device against the header of
// the image it embeds, in whichever build they run: the shipped one, and the build of
// another image that tests/another_firmware.sh configures.

#include "EmbeddedVersion.h"
#include "ExpectedRoad.h"
#include "ImageMaker.h"
#include "UpgradeHarness.h"
#include "upgrade/FirmwareVersion.h"

#include <FirmwareVersionText.h>
#include <gtest/gtest.h>

TEST (EmbeddedVersion, TheImagesVersionFieldIsTheVersionTheWritingPassEncodes)
{
    EXPECT_NE (encodeFirmwareVersion (firmwareVersionText), 0xffff) << firmwareVersionText;
    EXPECT_EQ (encodeFirmwareVersion (firmwareVersionText), embeddedImageVersionCode())
        << "the build's version " << firmwareVersionText << ", the image's field 0x"
        << juce::String::toHexString ((int) embeddedImageVersionCode());
}

// The digest is the one configuring read beside the image file and held against it.
TEST (EmbeddedVersion, TheResourceIsTheConfiguredImage)
{
    EXPECT_EQ (sha256Hex (juce::MemoryBlock (embeddedFirmwareData(), embeddedFirmwareSize)), juce::String (expectedDigest));

    FirmwareImage image;
    EXPECT_EQ (image.loadAndVerify(), 0) << FirmwareImage::describe (image.lastFailedCheck);
}

TEST (EmbeddedVersion, AnUpgradeLeavesTheImageAndItsVersionInTheDevice)
{
    UpgradeHarness harness;
    auto& upgrader = harness.makeUpgrader();
    ASSERT_TRUE (upgrader.checkDevice()) << upgrader.errorMessage;
    harness.bus.clearRecord();

    const auto result = harness.runWithWindow();
    ASSERT_TRUE (result.completed);
    EXPECT_TRUE (result.success) << result.message;

    FirmwareImage image;
    ASSERT_EQ (image.loadAndVerify(), 0);
    const auto expected = ExpectedRoad (image).whole();
    const auto& frames = harness.bus.frames();
    ASSERT_EQ (frames.size(), expected.size());

    for (size_t i = 0; i < frames.size(); ++i)
    {
        if (frames[i].bytes != expected[i])
        {
            ADD_FAILURE() << "frame " << i << " of " << frames.size() << " is "
                          << juce::String::toHexString (frames[i].bytes.data(), (int) frames[i].bytes.size()) << ", wanted "
                          << juce::String::toHexString (expected[i].data(), (int) expected[i].size());
            break;
        }
    }

    const auto state = harness.device->state();
    // For tests/another_firmware.sh, which knows the version it made the image with.
    ::testing::Test::RecordProperty ("storedVersion", (int) state.storedVersion);
    EXPECT_TRUE (state.violations.empty());
    EXPECT_EQ (flashDifference (state, image), juce::String());
    EXPECT_EQ (state.storedVersion, embeddedImageVersionCode());
    EXPECT_TRUE (state.restarted);
}
