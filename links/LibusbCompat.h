// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

/** Initialises libusb's default context. libusb 1.0.27 brought libusb_init_context;
    older headers (Debian 12 ships 1.0.26) have only libusb_init, which does the same
    for a default context without options. The one place that knows the difference.
*/
int initDefaultLibusbContext();
