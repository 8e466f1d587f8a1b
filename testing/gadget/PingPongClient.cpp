// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// orbitick-usb-pingpong: the bare libusb client that the upgrade's transaction rate
// is measured against. It replays frames recorded by orbitick-gadget (frames.bin:
// a size byte, then the frame) to the bootloader, strictly one frame out and one
// 4-byte reply in, with the same synchronous calls and time-outs as the program,
// and nothing else in between.
//
//   orbitick-usb-pingpong FRAMES.bin
//
// With --claim-then-configure it instead shows what the kernel does with the order
// "claim interface 0, then set configuration 1" on an enumerated device, and prints
// libusb's name for the result of the set-configuration.

#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
    int claimThenConfigure()
    {
        if (libusb_init (nullptr) != 0)
            return 1;

        auto* handle = libusb_open_device_with_vid_pid (nullptr, 0x28e9, 0xa1e4);

        if (handle == nullptr)
            return 1;

        const auto claimed = libusb_claim_interface (handle, 0);
        const auto configured = libusb_set_configuration (handle, 1);
        const auto name = [] (int result) { return result == 0 ? "done" : libusb_error_name (result); };
        std::printf ("claim: %s, then set-configuration: %s\n", name (claimed), name (configured));

        libusb_release_interface (handle, 0);
        libusb_close (handle);
        libusb_exit (nullptr);
        return 0;
    }
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: orbitick-usb-pingpong FRAMES.bin | --claim-then-configure\n");
        return 2;
    }

    if (std::string (argv[1]) == "--claim-then-configure")
        return claimThenConfigure();

    std::vector<std::vector<unsigned char>> frames;

    if (auto* file = std::fopen (argv[1], "rb"))
    {
        for (int size; (size = std::fgetc (file)) != EOF;)
        {
            std::vector<unsigned char> frame ((size_t) size);

            if (std::fread (frame.data(), 1, frame.size(), file) != frame.size())
                break;

            frames.push_back (std::move (frame));
        }

        std::fclose (file);
    }

    if (frames.empty())
    {
        std::fprintf (stderr, "orbitick-usb-pingpong: no frames in %s\n", argv[1]);
        return 1;
    }

    if (libusb_init (nullptr) != 0)
        return 1;

    auto* handle = libusb_open_device_with_vid_pid (nullptr, 0x28e9, 0xa1e4);

    if (handle == nullptr || libusb_claim_interface (handle, 0) != 0)
    {
        std::fprintf (stderr, "orbitick-usb-pingpong: cannot open and claim 28e9:a1e4\n");
        return 1;
    }

    size_t answered = 0;
    const auto start = std::chrono::steady_clock::now();

    for (auto& frame : frames)
    {
        unsigned char reply[4];
        int moved = 0;

        if (libusb_bulk_transfer (handle, 0x01, frame.data(), (int) frame.size(), &moved, 1000) != 0
            || moved != (int) frame.size()
            || libusb_bulk_transfer (handle, 0x81, reply, sizeof (reply), &moved, 1000) != 0
            || moved != 4)
            break;

        ++answered;
    }

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf ("%zu of %zu frames answered in %.3f s (%.0f transactions/s, host clock)\n",
                 answered, frames.size(), elapsed.count(), (double) answered / elapsed.count());

    libusb_release_interface (handle, 0);
    libusb_close (handle);
    libusb_exit (nullptr);
    return answered == frames.size() ? 0 : 1;
}
