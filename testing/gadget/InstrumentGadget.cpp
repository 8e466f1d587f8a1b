// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "InstrumentGadget.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace
{
    // Reports success only if the whole text, with a newline added, got into the file; the UDC
    // attribute relies on this to learn whether a controller took the gadget.
    bool writeFile (const std::string& path, const std::string& text)
    {
        std::ofstream file (path);
        file << text << "\n";
        // Flushing here pushes the buffered text out before the check, so a write the kernel
        // refuses shows up in good() instead of being lost when the stream closes.
        file.flush();
        return file.good();
    }

    bool makeFolder (const std::string& path)
    {
        // An existing folder counts as success, so describe() can run again over a gadget left
        // half made by an earlier failed attempt.
        return ::mkdir (path.c_str(), 0755) == 0 || errno == EEXIST;
    }

    std::vector<std::string> controllers()
    {
        std::vector<std::string> names;

        // Gives an empty list when the directory cannot be opened, in which case bind() with no
        // named controller tries nothing.
        if (auto* dir = opendir ("/sys/class/udc"))
        {
            // Skips every entry whose name starts with a dot, which takes out "." and "..".
            while (auto* entry = readdir (dir))
                if (entry->d_name[0] != '.')
                    names.emplace_back (entry->d_name);

            closedir (dir);
        }

        return names;
    }
}

InstrumentGadget::InstrumentGadget (DeviceRecorder& r, std::string name)
    : recorder (r), path ("/sys/kernel/config/usb_gadget/" + name)
{
}

InstrumentGadget::~InstrumentGadget()
{
    // Releases the controller when the object goes away; does nothing if bind() never succeeded.
    unbind();
}

bool InstrumentGadget::describe()
{
    // The symlink is the last step below, so its presence means an earlier call finished the whole
    // description.
    if (::access ((path + "/configs/c.1/midi.usb0").c_str(), F_OK) == 0)
        return true;

    // The && chain stops at the first step that fails, so the errno reported below comes from that
    // step or a later write, and the steps already done stay in place.
    const auto ok = makeFolder (path)
                 && writeFile (path + "/idVendor", "0x28e9")
                 && writeFile (path + "/idProduct", "0xa1e5")
                 && writeFile (path + "/bcdDevice", "0x0301")
                 && makeFolder (path + "/strings/0x409")
                 && writeFile (path + "/strings/0x409/manufacturer", "Orbitick")
                 && writeFile (path + "/strings/0x409/product", "Orbitick")
                 && writeFile (path + "/strings/0x409/serialnumber", "0001")
                 && makeFolder (path + "/configs/c.1")
                 && makeFolder (path + "/functions/midi.usb0")
                 && ::symlink ((path + "/functions/midi.usb0").c_str(), (path + "/configs/c.1/midi.usb0").c_str()) == 0;

    if (! ok)
        recorder.event ("error", "cannot describe the MIDI gadget in " + path + ": " + std::strerror (errno));

    return ok;
}

bool InstrumentGadget::bind (const std::string& controller)
{
    // Calling it again while bound returns true without touching the controller; a failed
    // description returns false.
    if (bound || ! describe())
        return bound;

    // The controller is taken by writing its name; a busy one refuses.
    auto candidates = controller.empty() ? controllers() : std::vector<std::string> { controller };

    for (const auto& name : candidates)
    {
        // The first controller in directory order that accepts the name wins; the rest are not
        // tried.
        if (writeFile (path + "/UDC", name))
        {
            bound = true;
            recorder.event ("instrument-bound", name);
            return true;
        }
    }

    // Also reached when the candidate list was empty.
    recorder.event ("error", "no controller took the MIDI gadget");
    return false;
}

void InstrumentGadget::unbind()
{
    if (! bound)
        return;

    // Writing an empty line releases the controller; the result is ignored, and the object counts
    // as unbound either way.
    writeFile (path + "/UDC", "");
    bound = false;
    recorder.event ("instrument-unbound");
}
