// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ReplaceableFirmware.h"

#include "upgrade/EmbeddedFirmware.h"

#include <EmbeddedFirmwareResource.h>

#include <mutex>
#include <string>

namespace
{
    // One image and digest set by the tests, both behind one mutex; an empty block means the
    // embedded image is in force.
    struct Replacement
    {
        std::mutex lock;
        juce::MemoryBlock bytes;
        std::string digest;
    };

    Replacement& replacement()
    {
        static Replacement instance;
        return instance;
    }
}

void setEmbeddedFirmwareForTesting (juce::MemoryBlock bytes, juce::String digest)
{
    auto& r = replacement();
    const std::lock_guard<std::mutex> g (r.lock);
    r.bytes = std::move (bytes);
    r.digest = digest.toStdString();
}

EmbeddedFirmware embeddedFirmware() noexcept
{
    auto& r = replacement();
    const std::lock_guard<std::mutex> g (r.lock);

    // An empty block, the starting state, yields the image built into the program.
    if (r.bytes.isEmpty())
        return { embeddedFirmwareData(), embeddedFirmwareSize, expectedDigest };

    // The pointers refer to this storage, so they stay valid only until the next
    // setEmbeddedFirmwareForTesting replaces it.
    return { r.bytes.getData(), r.bytes.getSize(), r.digest.c_str() };
}
