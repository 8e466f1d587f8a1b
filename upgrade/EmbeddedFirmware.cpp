// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "upgrade/EmbeddedFirmware.h"

#include <EmbeddedFirmwareResource.h>

EmbeddedFirmware embeddedFirmware() noexcept
{
    return { embeddedFirmwareData(), embeddedFirmwareSize, expectedDigest };
}
