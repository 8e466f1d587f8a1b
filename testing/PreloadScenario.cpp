// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Preloaded into the unmodified program (LD_PRELOAD, together with the libusb
// double), this puts a simulated Orbitick on the simulated bus before the program
// starts, and writes what the device ended with when the program lets libusb go.
//
//   ORBITICK_SIM=none | ready | wrong-type | fail-write
//   ORBITICK_SIM_REPORT=path   text report; the flash goes to path.flash as records
//                              of a 4-byte page number and 1024 bytes, in page order
//   ORBITICK_SIM_DELAY_US=n    time each transaction takes (to watch the progress window)

#include "SimulatedUsbBus.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
    std::shared_ptr<SimulatedBootloader> device;

    std::string environment (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? value : "";
    }

    __attribute__ ((constructor)) void plugInTheScenario()
    {
        const auto scenario = environment ("ORBITICK_SIM");

        if (scenario.empty() || scenario == "none")
            return;

        device = std::make_shared<SimulatedBootloader> (scenario == "wrong-type" ? 2 : 1);

        if (scenario == "fail-write")
            device->addFault ({ SimulatedBootloader::FaultKind::disconnect, 0x37, 10 });

        if (const auto delay = environment ("ORBITICK_SIM_DELAY_US"); ! delay.empty())
            device->delayPerTransaction = std::chrono::microseconds (std::stol (delay));

        SimulatedUsbBus::get().attach (device);
    }
}

// Called by the double's libusb_exit: the program is letting the device go.
void writeSimulationReport()
{
    const auto path = environment ("ORBITICK_SIM_REPORT");

    if (path.empty())
        return;

    std::ofstream report (path);
    const auto frames = SimulatedUsbBus::get().frames();
    report << "frames " << frames.size() << "\n";

    std::string codes;
    for (const auto& f : frames)
        codes += (codes.empty() ? "" : ",") + std::to_string (f.bytes.size() > 1 ? f.bytes[1] : -1);
    report << "codes " << codes << "\n";

    if (device == nullptr)
        return;

    const auto state = device->state();
    report << "violations " << state.violations.size() << "\n";

    for (const auto& v : state.violations)
        report << "violation " << v << "\n";

    report << "version " << state.storedVersion << "\n";
    report << "restarted " << (state.restarted ? 1 : 0) << "\n";
    report << "erased";
    for (auto page : state.erasedPages)
        report << " " << page;
    report << "\n";
    report << "programmed " << state.programmedPageWords.size() << "\n";

    std::ofstream flash (path + ".flash", std::ios::binary);

    for (const auto& [page, bytes] : state.flash)
    {
        const uint8_t number[] = { (uint8_t) page, (uint8_t) (page >> 8), (uint8_t) (page >> 16), (uint8_t) (page >> 24) };
        flash.write (reinterpret_cast<const char*> (number), 4);
        flash.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    }
}
