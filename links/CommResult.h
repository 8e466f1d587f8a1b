// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

/** The outcome of one USB transaction with the bootloader. */
enum class CommResult
{
    Ok = 0,            // frame written in full and the 4-byte reply read in full (a query's reply also passed its complement test)
    Disconnected = 1,  // no usable device: none found, not connected, or the device went away
    TimedOut = 2,      // a transfer timed out
    InternalError = 3, // libusb failed to initialise, open failed otherwise, any other libusb error, or a short transfer
    BadResponse = 4    // a query reply whose low half is not the complement of its high half
};
