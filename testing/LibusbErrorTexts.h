// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

/** libusb's English texts for its result codes, as the support information shows them:
    index i is the text of code -i, and index 13 is "Other error", the text of
    LIBUSB_ERROR_OTHER (-99) and of every code outside 0 to -12. The tests hold the
    system's libusb and the double to it, and the USB link fuzzer's model reads it.
*/
inline constexpr const char* libusbErrorTexts[14] = {
    "Success",
    "Input/Output Error",
    "Invalid parameter",
    "Access denied (insufficient permissions)",
    "No such device (it may have been disconnected)",
    "Entity not found",
    "Resource busy",
    "Operation timed out",
    "Overflow",
    "Pipe error",
    "System call interrupted (perhaps due to signal)",
    "Insufficient memory",
    "Operation not supported or unimplemented on this platform",
    "Other error"
};
