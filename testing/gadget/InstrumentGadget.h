// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "DeviceRecorder.h"

#include <string>

/** The Orbitick running its normal firmware: a USB MIDI device whose product string
    is "Orbitick", made with the kernel's configfs gadget and its MIDI function.

    On the host side the ALSA sequencer shows it as client 'Orbitick' with the port
    'Orbitick MIDI 1', which is the name the program's MIDI search looks for. The
    gadget is described once under /sys/kernel/config/usb_gadget and bound to a
    device controller when the instrument "boots".
*/
class InstrumentGadget
{
public:
    InstrumentGadget (DeviceRecorder& recorder, std::string name);
    ~InstrumentGadget();

    /** Binds to the given controller, or to the first free one when empty. */
    bool bind (const std::string& controller);
    void unbind();

    bool isBound() const { return bound; }

private:
    bool describe();

    DeviceRecorder& recorder;
    std::string path;
    bool bound = false;
};
