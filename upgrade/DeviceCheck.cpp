// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "upgrade/FirmwareUpgrader.h"

#include <libusb.h>

namespace
{
    constexpr juce::uint16 orbitickDeviceType = 1;

    /** A bootloader that is listed but cannot be opened nearly always lacks its driver
        (Windows) or the user's permission (Linux), or another program holds it: the
        musician gets the fix as a line of its own. Any other refusal keeps the message
        as it is.
    */
    juce::String fixForRefusedOpen (juce::int32 refusal)
    {
        // WinUSB lets one program open a device, so a second one is refused access on
        // Windows; on Linux the open succeeds and the claim finds the interface busy.
        const juce::String inUse ("\nThe Orbitick is in use by another program, perhaps another copy of this utility. "
                                  "To fix this, close that program, then click \"Refresh\".");

        if (refusal == LIBUSB_ERROR_BUSY)
            return inUse;

       #if JUCE_WINDOWS
        if (refusal == LIBUSB_ERROR_ACCESS)
            return inUse;

        if (refusal == LIBUSB_ERROR_NOT_SUPPORTED)
            return "\nTo fix this, bind the WinUSB driver to the Orbitick as the README explains, then click \"Refresh\".";
       #elif JUCE_LINUX
        if (refusal == LIBUSB_ERROR_ACCESS)
            return "\nTo fix this, install the orbitick-upgrade package (or its udev rule), then unplug the Orbitick and plug it in again.";
       #endif

        return {};
    }
}

bool FirmwareUpgrader::checkDevice()
{
    // A device that shows up on MIDI runs its normal firmware: either this utility
    // has nothing left to do, or the first utility was skipped.
    if (midi.findDevice())
        return fail ("Your device is either fully upgraded already, or still using the old Bootloader.\n\n"
                     "For the latter, please upgrade first using the \"Upgrade Orbitick Bootloader Part 1\" utility program.");

    const auto opened = usb.ensureOpen();

    if (opened == CommResult::Disconnected)
        return fail ("No Orbitick found, please check your USB connection.\nThe device should show \"UPG\", and have a green light.");

    if (opened != CommResult::Ok)
        return fail (errorMessageFor (opened) + fixForRefusedOpen (usb.openRefusal));

    juce::uint16 deviceType = 0;
    const auto typeResult = readDeviceType (usb, deviceType);

    if (typeResult != CommResult::Ok)
        return fail (errorMessageFor (typeResult));

    if (deviceType != orbitickDeviceType)
        return fail ("Wrong device connected, please connect a Orbitick only (this is not for Vorlix II!)");

    juce::uint16 deviceValue = 0;
    const auto valueResult = readDeviceValue (usb, deviceValue);

    if (valueResult != CommResult::Ok)
        return fail (errorMessageFor (valueResult));

    return true;
}

juce::String FirmwareUpgrader::errorMessageFor (CommResult result)
{
    switch (result)
    {
        case CommResult::Disconnected:
            return "The device disconnected during communication, please check your USB connection";

        case CommResult::TimedOut:
            return "Timed out while communicating with device, please check your USB connection (support info: "
                 + usb.getSupportInfo() + ")";

        case CommResult::InternalError:
        case CommResult::BadResponse:
            return "An internal error happened (support info: " + usb.getSupportInfo() + ")";

        case CommResult::Ok:
        default:
            // A transaction that went through but brought a reply the step did not expect.
            return "Unexpected response from the device (support info: " + usb.getSupportInfo() + ")";
    }
}
