// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "UpgradeHarness.h"

#include <libusb.h>

#include <gtest/gtest.h>

namespace
{
    // The exact texts checkDevice() must leave in errorMessage for each situation.
    const juce::String midiText = "Your device is either fully upgraded already, or still using the old Bootloader.\n\n"
                                  "For the latter, please upgrade first using the \"Upgrade Orbitick Bootloader Part 1\" utility program.";
    const juce::String noDeviceText = "No Orbitick found, please check your USB connection.\nThe device should show \"UPG\", and have a green light.";
    const juce::String wrongDeviceText = "Wrong device connected, please connect a Orbitick only (this is not for Vorlix II!)";

    // Byte 1 of each frame is its command code (frames start A5, code, 5A, ~code).
    std::vector<int> codesOf (const SimulatedUsbBus& bus)
    {
        std::vector<int> codes;

        for (const auto& f : bus.frames())
            codes.push_back (f.bytes[1]);

        return codes;
    }

    using FaultKind = SimulatedBootloader::FaultKind;

    // The one line that tells a musician the fix, when a listed bootloader cannot be
    // opened for the commonest reason on each platform; every other text stays as it is.
    juce::String withLinuxFix (const juce::String& text)
    {
       #if JUCE_LINUX
        // Added only in Linux builds.
        return text + "\nTo fix this, install the orbitick-upgrade package (or its udev rule), then unplug the Orbitick and plug it in again.";
       #else
        return text;
       #endif
    }

    // Another program (perhaps another copy of this utility) holds the bootloader: the
    // kernel finds its interface busy; WinUSB refuses a second open access.
    const juce::String inUseFix = "\nThe Orbitick is in use by another program, perhaps another copy of this utility. "
                                  "To fix this, close that program, then click \"Refresh\".";

    // Access refused: on Linux the user lacks permission, on Windows another program
    // has the device open.
    juce::String withAccessFix (const juce::String& text)
    {
       #if JUCE_WINDOWS
        // On Windows, access refused is reported with the "in use by another program" line.
        return text + inUseFix;
       #else
        // Elsewhere it gets the Linux permission line, which is empty on other platforms.
        return withLinuxFix (text);
       #endif
    }

    juce::String withWindowsFix (const juce::String& text)
    {
       #if JUCE_WINDOWS
        // Added for LIBUSB_ERROR_NOT_SUPPORTED on Windows builds only.
        return text + "\nTo fix this, bind the WinUSB driver to the Orbitick as the README explains, then click \"Refresh\".";
       #else
        return text;
       #endif
    }
}

struct CheckCase
{
    const char* name;
    // Runs before makeUpgrader(), so the upgrader starts with the faults already in place.
    std::function<void (UpgradeHarness&)> arrange; // before the upgrader exists
    juce::String message;
    // Empty when the check stops before any bootloader command is sent.
    std::vector<int> frames; // command codes on the bus during the check
};

class DeviceCheck : public ::testing::TestWithParam<CheckCase>
{};

// The record is cleared after the upgrader is built, so only the check's own frames count.
TEST_P (DeviceCheck, FailsWithTheOneMessageForTheSituation)
{
    const auto& c = GetParam();
    UpgradeHarness harness;
    c.arrange (harness);
    auto& upgrader = harness.makeUpgrader();
    harness.bus.clearRecord();

    EXPECT_FALSE (upgrader.checkDevice());
    EXPECT_EQ (upgrader.errorMessage, c.message);
    // A MIDI port of either instrument, or any failure to initialise, open or claim, ends the
    // check with no frames. Query failures show the code, and where relevant the reply word, in
    // the support text.
    EXPECT_EQ (codesOf (harness.bus), c.frames);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Situations, DeviceCheck, ::testing::Values (
    CheckCase { "InstrumentOnMidiAndBootloaderOnUsb",
                [] (UpgradeHarness& h) { h.midiSystem.plugIn ("Orbitick MIDI 1"); }, midiText, {} },
    CheckCase { "OtherInstrumentOnMidi",
                [] (UpgradeHarness& h) { h.midiSystem.plugIn ("VORLIX II Port 1"); }, midiText, {} },
    CheckCase { "LibusbFailedToInitialise",
                [] (UpgradeHarness& h) { h.bus.setInitResult (LIBUSB_ERROR_NO_MEM); },
                "An internal error happened (support info:  E=Insufficient memory)", {} },
    CheckCase { "NothingAttached",
                [] (UpgradeHarness& h) { h.bus.detach (h.device); }, noDeviceText, {} },
    CheckCase { "ClaimRefused",
                [] (UpgradeHarness& h) { h.bus.setClaimResult (LIBUSB_ERROR_BUSY); },
                "An internal error happened (support info:  E=Resource busy)" + inUseFix, {} },
    CheckCase { "OpenRefusedForLackOfPermission",
                [] (UpgradeHarness& h) { h.bus.setOpenResult (LIBUSB_ERROR_ACCESS); },
                withAccessFix ("An internal error happened (support info:  E=Access denied (insufficient permissions))"), {} },
    CheckCase { "ClaimRefusedForLackOfPermission",
                [] (UpgradeHarness& h) { h.bus.setClaimResult (LIBUSB_ERROR_ACCESS); },
                withAccessFix ("An internal error happened (support info:  E=Access denied (insufficient permissions))"), {} },
    CheckCase { "OpenNotSupportedWithoutADriver",
                [] (UpgradeHarness& h) { h.bus.setOpenResult (LIBUSB_ERROR_NOT_SUPPORTED); },
                withWindowsFix ("An internal error happened (support info:  E=Operation not supported or unimplemented on this platform)"), {} },
    CheckCase { "OpenFailsOtherwise",
                [] (UpgradeHarness& h) { h.bus.setOpenResult (LIBUSB_ERROR_IO); },
                "An internal error happened (support info:  E=Input/Output Error)", {} },
    CheckCase { "SetConfigurationRefusedForLackOfPermission",
                [] (UpgradeHarness& h) { h.bus.setActiveConfiguration (0); h.bus.setSetConfigurationResult (LIBUSB_ERROR_ACCESS); },
                withAccessFix ("An internal error happened (support info:  E=Access denied (insufficient permissions))"), {} },
    CheckCase { "LibusbInitialisationDenied",
                [] (UpgradeHarness& h) { h.bus.setInitResult (LIBUSB_ERROR_ACCESS); },
                "An internal error happened (support info:  E=Access denied (insufficient permissions))", {} },
    CheckCase { "LibusbUnsupportedAtInitialisation",
                [] (UpgradeHarness& h) { h.bus.setInitResult (LIBUSB_ERROR_NOT_SUPPORTED); },
                "An internal error happened (support info:  E=Operation not supported or unimplemented on this platform)", {} },
    CheckCase { "DeviceTypeQueryTimesOut",
                [] (UpgradeHarness& h) { h.device->addFault ({ FaultKind::readTimeout, 0x10, 0 }); },
                "Timed out while communicating with device, please check your USB connection (support info:  C=0x10 E=Operation timed out)",
                { 0x10 } },
    CheckCase { "DeviceTypeReplyFailsItsComplement",
                [] (UpgradeHarness& h) { h.device->addFault ({ FaultKind::badComplement, 0x10, 0 }); },
                "An internal error happened (support info:  C=0x10 R=0x10001)", { 0x10 } },
    CheckCase { "WrongDeviceType",
                [] (UpgradeHarness& h) { h.device->deviceType = 2; }, wrongDeviceText, { 0x10 } },
    CheckCase { "SecondQueryDisconnects",
                [] (UpgradeHarness& h) { h.device->addFault ({ FaultKind::disconnect, 0x11, 0 }); },
                "The device disconnected during communication, please check your USB connection", { 0x10, 0x11 } },
    CheckCase { "SecondQueryAnswersGarbage",
                [] (UpgradeHarness& h) { h.device->addFault ({ FaultKind::wrongReply, 0x11, 0, 1, 0xc0 }); },
                "An internal error happened (support info:  C=0x11 R=0xc0)", { 0x10, 0x11 } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
// clang-format on

TEST (DeviceCheckSequence, ReadyTwiceReusesTheOpenLink)
{
    UpgradeHarness harness;
    auto& upgrader = harness.makeUpgrader();
    harness.bus.clearRecord();

    EXPECT_TRUE (upgrader.checkDevice());
    EXPECT_EQ (codesOf (harness.bus), (std::vector<int> { 0x10, 0x11 }));
    harness.bus.clearRecord();

    EXPECT_TRUE (upgrader.checkDevice());
    // A check over an open link first probes it with 0x10, then runs both queries; no library
    // calls are made, so nothing is reopened.
    EXPECT_EQ (codesOf (harness.bus), (std::vector<int> { 0x10, 0x10, 0x11 })) << "the probe, then the two queries";
    EXPECT_EQ (harness.bus.calls(), std::vector<std::string>()) << "no reopen";
}

TEST (DeviceCheckSequence, WrongDeviceIsProbedOnTheNextCheck)
{
    UpgradeHarness harness;
    harness.device->deviceType = 2;
    auto& upgrader = harness.makeUpgrader();

    EXPECT_FALSE (upgrader.checkDevice());
    harness.bus.clearRecord();
    EXPECT_FALSE (upgrader.checkDevice());
    EXPECT_EQ (upgrader.errorMessage, wrongDeviceText);
    // The wrong type is found again by the probe and the first query, and the check stops before
    // 0x11.
    EXPECT_EQ (codesOf (harness.bus), (std::vector<int> { 0x10, 0x10 }));
}

TEST (DeviceCheckSequence, UnpluggedBetweenChecks)
{
    UpgradeHarness harness;
    auto& upgrader = harness.makeUpgrader();
    ASSERT_TRUE (upgrader.checkDevice());

    harness.bus.detach (harness.device);
    EXPECT_FALSE (upgrader.checkDevice());
    EXPECT_EQ (upgrader.errorMessage, noDeviceText);
    // A failed check after an unplug leaves no handle open, so replugging lets the next check open
    // the device afresh.
    EXPECT_EQ (harness.bus.openHandles(), 0) << "the failed probe released and closed the handle";

    harness.bus.attach (harness.device);
    EXPECT_TRUE (upgrader.checkDevice()) << upgrader.errorMessage;
}

TEST (DeviceCheckSequence, RefusedThenFixedThenUnplugged)
{
    UpgradeHarness harness;
    harness.bus.setOpenResult (LIBUSB_ERROR_ACCESS);
    auto& upgrader = harness.makeUpgrader();

    EXPECT_FALSE (upgrader.checkDevice());
    EXPECT_EQ (upgrader.errorMessage, withAccessFix ("An internal error happened (support info:  E=Access denied (insufficient permissions))"));

    // Lifting the refusal is enough; the same upgrader succeeds on the next check.
    harness.bus.setOpenResult (0);
    EXPECT_TRUE (upgrader.checkDevice()) << upgrader.errorMessage;

    harness.bus.detach (harness.device);
    EXPECT_FALSE (upgrader.checkDevice());
    EXPECT_EQ (upgrader.errorMessage, noDeviceText);
}

TEST (DeviceCheckSequence, AnotherCopyHoldingTheBootloaderIsNamedWithItsFix)
{
    UpgradeHarness harness;
    // Opened before the upgrader, so the upgrader's own open or claim is the one refused.
    auto holder = std::make_unique<USBBulkComm>(); // the other copy, on the device first
    ASSERT_EQ (holder->ensureOpen(), CommResult::Ok);
    auto& upgrader = harness.makeUpgrader();

    EXPECT_FALSE (upgrader.checkDevice());
   #if JUCE_WINDOWS
    // On Windows the second open is refused with an access error, and elsewhere the claim is
    // refused as busy; both get the same "in use" line.
    EXPECT_EQ (upgrader.errorMessage, "An internal error happened (support info:  E=Access denied (insufficient permissions))" + inUseFix);
   #else
    EXPECT_EQ (upgrader.errorMessage, "An internal error happened (support info:  E=Resource busy)" + inUseFix);
   #endif

    // Closed, as the line asks, and "Refresh": this copy gets the device.
    holder.reset();
    // Once the holder is gone, the same upgrader gets the device on the next check.
    EXPECT_TRUE (upgrader.checkDevice()) << upgrader.errorMessage;
}

TEST (DeviceCheckSequence, InitFailureTouchesNoUsbAtAll)
{
    UpgradeHarness harness;
    harness.bus.setInitResult (LIBUSB_ERROR_OTHER);
    {
        auto& upgrader = harness.makeUpgrader();
        EXPECT_FALSE (upgrader.checkDevice());
        EXPECT_EQ (upgrader.errorMessage, "An internal error happened (support info:  E=Other error)");
        // Destroyed inside the block so that its teardown calls are in the record checked below.
        harness.upgrader.reset();
    }
    // After a failed init, libusb is never used again, not even for exit.
    EXPECT_EQ (harness.bus.calls(), std::vector<std::string> { "init" }) << "no open, no close, no exit";
}
