// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Built against the system's libusb, not the test double: the texts that the double
// serves to the other tests must be the ones the real library gives the program.
#include "LibusbErrorTexts.h"

#include <libusb.h>

#include <gtest/gtest.h>

#include <string>

TEST (RealLibusb, StrerrorGivesTheTextsTheProgramShows)
{
    for (int index = 0; index <= 12; ++index)
        EXPECT_EQ (std::string (libusb_strerror (-index)), libusbErrorTexts[index]) << "code " << -index;

    EXPECT_EQ (std::string (libusb_strerror (LIBUSB_ERROR_OTHER)), libusbErrorTexts[13]);
}
