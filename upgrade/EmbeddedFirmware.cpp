#include "upgrade/EmbeddedFirmware.h"

#include <FirmwareDigest.h>
#include <FirmwareResource.h>

EmbeddedFirmware embeddedFirmware() noexcept
{
    return { BinaryData::firmwareorbitick3_1_fw, (size_t) BinaryData::firmwareorbitick3_1_fwSize, expectedDigest };
}
