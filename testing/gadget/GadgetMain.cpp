// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// orbitick-gadget: the simulated Orbitick as a real USB device, for the end-to-end
// scenarios in the test guest. See usage() for the options.

#include "DeviceRecorder.h"
#include "GadgetFsBootloader.h"
#include "InstrumentGadget.h"
#include "SimulatedBootloader.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
    int usage()
    {
        std::fprintf (stderr,
                      "usage: orbitick-gadget --out FOLDER [options]\n"
                      "  --mode bootloader|instrument   start in the bootloader (default) or as the MIDI instrument\n"
                      "  --device-type N                device type the bootloader reports (default 1)\n"
                      "  --restart-delay-ms N           time between leaving the bus on restart and the\n"
                      "                                 instrument's appearance (default 300)\n"
                      "  --fault KIND:CODE:AT[:TIMES[:REPLY]]\n"
                      "                                 KIND: disconnect, readTimeout, wrongReply, badComplement,\n"
                      "                                 crcMismatch, shortReply or lateReply; CODE: command code or\n"
                      "                                 'any'; AT: 0-based count of matching frames where it starts\n"
                      "  --late-reply-ms N              how long after its frame a lateReply reply is ready\n"
                      "                                 (default 1500); the next frames are taken meanwhile and\n"
                      "                                 their replies wait behind it in the IN endpoint\n"
                      "  --unplug port|cable            how the device is unplugged (fault 'disconnect', USR2):\n"
                      "                                 the host's hub port is switched off (default), or the\n"
                      "                                 device drops off the bus as with a pulled cable\n"
                      "  --gadgetfs FOLDER              where gadgetfs is mounted (default /dev/gadget)\n"
                      "  --gadget-name NAME             the instrument's configfs gadget (default orbitick)\n"
                      "Signals: USR1 plugs the device back in, USR2 unplugs it, TERM or INT end the device and\n"
                      "write what it holds to FOLDER.\n");
        return 2;
    }

    // Splits a --fault value at its colons into three to five fields and fills fault from them. It
    // returns false for a wrong field count, an unknown kind, a negative AT, a TIMES below 1, or a
    // CODE that is neither "any" nor a whole number from 0 to 255. For example
    // "crcMismatch:0x21:2:3" gives command 0x21, occurrence 2, times 3 and faultReply 0.
    bool parseFault (const std::string& text, SimulatedBootloader::Fault& fault)
    {
        using Kind = SimulatedBootloader::FaultKind;
        const std::pair<const char*, Kind> kinds[] = {
            { "disconnect", Kind::disconnect }, { "readTimeout", Kind::readTimeout }, { "wrongReply", Kind::wrongReply }, { "badComplement", Kind::badComplement }, { "crcMismatch", Kind::crcMismatch }, { "shortReply", Kind::shortReply }, { "lateReply", Kind::lateReply }
        };

        std::vector<std::string> parts;
        size_t start = 0;

        // Each pass takes the text from start up to the next colon, or to the end once find
        // returns npos. So "a::b" yields "a", "" and "b": empty fields are kept and counted.
        for (auto colon = text.find (':');; colon = text.find (':', start))
        {
            parts.push_back (text.substr (start, colon - start));

            if (colon == std::string::npos)
                break;

            start = colon + 1;
        }

        if (parts.size() < 3 || parts.size() > 5)
            return false;

        // Starting at none lets the final check catch a name that matches no entry of kinds.
        fault.kind = Kind::none;

        for (const auto& [name, kind] : kinds)
            if (parts[0] == name)
                fault.kind = kind;

        // Only strtol sets end, so it stays null for "any"; the final check uses it to refuse
        // trailing characters, as in "0x1g".
        char* end = nullptr;
        // Base 0 takes decimal, 0x hexadecimal and leading-zero octal; -1 stands for any command
        // code.
        fault.command = parts[1] == "any" ? -1 : (int) std::strtol (parts[1].c_str(), &end, 0);
        fault.occurrence = std::atoi (parts[2].c_str());
        // TIMES defaults to 1 and REPLY to 0 when their fields are absent.
        fault.times = parts.size() > 3 ? std::atoi (parts[3].c_str()) : 1;
        fault.faultReply = parts.size() > 4 ? (uint32_t) std::strtoul (parts[4].c_str(), nullptr, 0) : 0;

        return fault.kind != Kind::none && fault.occurrence >= 0 && fault.times > 0
            && (parts[1] == "any" || (end != nullptr && *end == 0 && fault.command >= 0 && fault.command < 256));
    }
}

int main (int argc, char* argv[])
{
    std::string out, mode = "bootloader", gadgetFs = "/dev/gadget", gadgetName = "orbitick", unplugStyle = "port";
    int deviceType = 1, restartDelayMs = 300, lateReplyMs = 1500;
    std::vector<SimulatedBootloader::Fault> faults;

    // Every option takes a value, so arguments are read in pairs; an option left without its value
    // ends in usage.
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];

        if (i + 1 >= argc)
            return usage();

        const std::string value = argv[++i];

        if (option == "--out") out = value;
        else if (option == "--mode") mode = value;
        else if (option == "--device-type") deviceType = std::atoi (value.c_str());
        else if (option == "--restart-delay-ms") restartDelayMs = std::atoi (value.c_str());
        else if (option == "--late-reply-ms") lateReplyMs = std::atoi (value.c_str());
        else if (option == "--gadgetfs") gadgetFs = value;
        else if (option == "--gadget-name") gadgetName = value;
        else if (option == "--unplug") unplugStyle = value;
        else if (option == "--fault")
        {
            SimulatedBootloader::Fault fault;

            if (! parseFault (value, fault))
            {
                std::fprintf (stderr, "orbitick-gadget: cannot use the fault '%s'\n", value.c_str());
                return usage();
            }

            faults.push_back (fault);
        }
        else
            return usage();
    }

    // --out is required, and a late-reply time of zero or less is refused.
    if (out.empty() || (mode != "bootloader" && mode != "instrument") || (unplugStyle != "port" && unplugStyle != "cable")
        || lateReplyMs <= 0)
        return usage();

    // The control signals are taken synchronously by the main thread only.
    sigset_t control;
    // Blocking these signals before any thread is created means every later thread inherits the
    // mask. The signals then stay pending until the sigtimedwait below collects them on this
    // thread.
    sigemptyset (&control);
    for (int s : { SIGUSR1, SIGUSR2, SIGTERM, SIGINT })
        sigaddset (&control, s);
    pthread_sigmask (SIG_BLOCK, &control, nullptr);

    DeviceRecorder recorder (out);
    SimulatedBootloader model ((uint16_t) deviceType);

    for (const auto& fault : faults)
        model.addFault (fault);

    // Built after the mask is set; its wake signal is not in the control set, so it still reaches
    // the endpoint threads.
    GadgetFsBootloader bootloader (model, recorder, gadgetFs);
    bootloader.unplugStyle = unplugStyle == "cable" ? GadgetFsBootloader::UnplugStyle::deviceLeaves
                                                    : GadgetFsBootloader::UnplugStyle::hostPort;

    // Only a device asked for late replies serves its IN endpoint apart: the other
    // scenarios keep the timing they were measured with.
    for (const auto& fault : faults)
        if (fault.kind == SimulatedBootloader::FaultKind::lateReply)
            bootloader.lateReplyDelay = std::chrono::milliseconds (lateReplyMs);
    // Both devices exist from the start; the mode decides which one goes onto the bus first.
    InstrumentGadget instrument (recorder, gadgetName);
    bool wasPresent = false;

    recorder.event ("start", mode + " type " + std::to_string (deviceType));

    if (mode == "instrument")
        wasPresent = instrument.bind ({});
    else
        wasPresent = bootloader.plugIn();

    // When neither device could reach the bus, the final state is still written, with no
    // configuration requests, and the exit status is 1.
    if (! wasPresent)
    {
        recorder.writeFinalState (model.state(), 0, false);
        return 1;
    }

    // Each pass waits up to 20 ms for a control signal; sigtimedwait returns -1 when the tick runs
    // out. Every pass then also checks the flags set by the bulk thread. Leaving the bus must
    // happen here, because leaveBus joins the threads that set those flags.
    for (;;)
    {
        const timespec tick { 0, 20 * 1000 * 1000 };
        const int s = sigtimedwait (&control, nullptr, &tick);

        if (s == SIGTERM || s == SIGINT)
            break;

        // USR1 only acts while the instrument is unbound: after a restart the instrument holds the
        // controller.
        if (s == SIGUSR1 && ! instrument.isBound())
            bootloader.replug();

        if (s == SIGUSR2 && bootloader.isOnBus())
            bootloader.unplug();

        // Set by a disconnect fault in cable style; the bulk thread cannot leave the bus itself,
        // since leaveBus joins it.
        if (bootloader.unplugWasRequested() && bootloader.isOnBus())
            bootloader.leaveBus ("unplugged");

        // Set once the host has read the reply to the frame that made the model restart.
        if (bootloader.restartWasRequested() && bootloader.isOnBus())
        {
            // The bootloader jumps to the normal firmware: it leaves the bus, and the
            // instrument appears on the same controller once it has started.
            recorder.event ("restart");
            // Taken before leaving so that the instrument binds to the controller the bootloader
            // was using.
            const auto controller = bootloader.controllerName();
            bootloader.leaveBus ("restart");
            // The gap the host sees between the bootloader going and the instrument appearing.
            std::this_thread::sleep_for (std::chrono::milliseconds (restartDelayMs));
            instrument.bind (controller);
        }
    }

    bootloader.restoreHostPort(); // a port left off would keep the next device off the bus
    // Returns at once when the bootloader is already off the bus, as after a restart.
    bootloader.leaveBus ("end");
    instrument.unbind();
    recorder.event ("end");
    // The count of SET_CONFIGURATION requests goes into the final state, where the scenarios can
    // check that the host program sent none.
    recorder.writeFinalState (model.state(), bootloader.setConfigurationRequests(), true);
    return 0;
}
