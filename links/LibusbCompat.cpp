// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "links/LibusbCompat.h"

#include <libusb.h>

int initDefaultLibusbContext()
{
   #if defined (LIBUSB_API_VERSION) && LIBUSB_API_VERSION >= 0x0100010A
    return libusb_init_context (nullptr, nullptr, 0);
   #else
    return libusb_init (nullptr);
   #endif
}
