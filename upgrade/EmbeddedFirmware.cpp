// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "upgrade/EmbeddedFirmware.h"

#include <FirmwareDigest.h>
#include <FirmwareResource.h>

EmbeddedFirmware embeddedFirmware() noexcept
{
    return { BinaryData::firmwareorbitick3_1_fw, (size_t) BinaryData::firmwareorbitick3_1_fwSize, expectedDigest };
}
