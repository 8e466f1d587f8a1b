// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "DeviceRecorder.h"

#include <sys/stat.h>

#include <ctime>

namespace
{
    // Gives the label used in the fault column of frames.tsv; every kind without a case of its own
    // prints "?".
    const char* faultName (SimulatedBootloader::FaultKind kind)
    {
        using Kind = SimulatedBootloader::FaultKind;

        switch (kind)
        {
            case Kind::none: return "-";
            case Kind::readTimeout: return "readTimeout";
            case Kind::writeTimeout: return "writeTimeout";
            case Kind::disconnect: return "disconnect";
            case Kind::shortWrite: return "shortWrite";
            case Kind::pipeError: return "pipeError";
            case Kind::ioError: return "ioError";
            case Kind::wrongReply: return "wrongReply";
            case Kind::badComplement: return "badComplement";
            case Kind::crcMismatch: return "crcMismatch";
            case Kind::shortReply: return "shortReply";
            case Kind::lateReply: return "lateReply";
            default: break;
        }

        return "?";
    }

    void putWord (FILE* file, uint32_t word)
    {
        // Writes the word as four bytes, low byte first: 0x00000400 becomes 00 04 00 00.
        const uint8_t bytes[] = { (uint8_t) word, (uint8_t) (word >> 8), (uint8_t) (word >> 16), (uint8_t) (word >> 24) };
        std::fwrite (bytes, 1, sizeof (bytes), file);
    }
}

// Nothing checks the result of mkdir, so a folder that already exists is simply reused; if
// events.tsv cannot be opened, events stays null and event() writes to stderr only.
DeviceRecorder::DeviceRecorder (std::string folderToUse)
    : folder (std::move (folderToUse))
{
    ::mkdir (folder.c_str(), 0755);
    events = std::fopen ((folder + "/events.tsv").c_str(), "w");
    // Room for 8192 frames up front, so that frame() seldom has to reallocate the record while
    // transfers are being handled.
    frames.reserve (8192);
}

DeviceRecorder::~DeviceRecorder()
{
    if (events != nullptr)
        std::fclose (events);
}

// Uses the monotonic clock, which wall-clock changes do not move; for example 2 s and 500000 ns
// give 2000500 µs.
int64_t DeviceRecorder::nowMicroseconds()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (int64_t) now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

void DeviceRecorder::event (const std::string& name, const std::string& detail)
{
    // One lock covers the stderr line, the events.tsv line and the frame record, so lines from
    // different threads never interleave.
    std::lock_guard<std::mutex> guard (lock);
    const auto time = nowMicroseconds();
    std::fprintf (stderr, "device: %s %s\n", name.c_str(), detail.c_str());

    if (events != nullptr)
    {
        std::fprintf (events, "%lld\t%s\t%s\n", (long long) time, name.c_str(), detail.c_str());
        std::fflush (events);
    }
}

void DeviceRecorder::frame (int64_t time, const uint8_t* bytes, size_t size, const SimulatedBootloader::Outcome& outcome)
{
    std::lock_guard<std::mutex> guard (lock);
    // frame() only copies the bytes and the outcome into memory; nothing reaches disk until
    // writeFinalState.
    frames.push_back ({ time, std::vector<uint8_t> (bytes, bytes + size), outcome });
}

void DeviceRecorder::writeFinalState (const SimulatedBootloader::State& state, int setConfigurationRequests, bool deviceWasPresent)
{
    std::lock_guard<std::mutex> guard (lock);

    if (auto* log = std::fopen ((folder + "/frames.tsv").c_str(), "w"))
    {
        std::fprintf (log, "index\ttime_us\tcode\tsize\treply\tfault\n");

        for (size_t i = 0; i < frames.size(); ++i)
        {
            const auto& f = frames[i];
            // The code column is byte 1 of the frame, or 0 when the frame is shorter than 2 bytes;
            // the fault column comes from faultName.
            std::fprintf (log, "%zu\t%lld\t0x%02x\t%zu\t0x%x\t%s\n", i, (long long) f.time,
                          f.bytes.size() >= 2 ? f.bytes[1] : 0, f.bytes.size(), f.outcome.reply, faultName (f.outcome.fault));
        }

        std::fclose (log);
    }

    if (auto* raw = std::fopen ((folder + "/frames.bin").c_str(), "wb"))
    {
        for (const auto& f : frames)
        {
            // Each record is one size byte followed by that many bytes, so a replayer reads the
            // size and then steps to the next record.
            std::fputc ((int) f.bytes.size(), raw);
            std::fwrite (f.bytes.data(), 1, f.bytes.size(), raw);
        }

        std::fclose (raw);
    }

    if (auto* flash = std::fopen ((folder + "/flash.bin").c_str(), "wb"))
    {
        // Per page: its number and its size as words, then its bytes.
        for (const auto& [page, bytes] : state.flash)
        {
            // The map is ordered, so pages come out in ascending page number, each as a number
            // word and a size word ahead of its bytes.
            putWord (flash, page);
            putWord (flash, (uint32_t) bytes.size());
            std::fwrite (bytes.data(), 1, bytes.size(), flash);
        }

        std::fclose (flash);
    }

    if (auto* out = std::fopen ((folder + "/state.txt").c_str(), "w"))
    {
        // state.txt is one key=value line per item, so that scripts can match the keys line by
        // line.
        std::fprintf (out, "present=%d\n", deviceWasPresent ? 1 : 0);
        std::fprintf (out, "frames=%d\n", state.framesReceived);
        std::fprintf (out, "set_configuration_requests=%d\n", setConfigurationRequests);
        std::fprintf (out, "version=0x%04x\n", state.storedVersion);
        std::fprintf (out, "restarted=%d\n", state.restarted ? 1 : 0);
        std::fprintf (out, "iv_received=%d\n", state.ivReceived ? 1 : 0);
        std::fprintf (out, "iv=%08x %08x %08x %08x\n", state.iv[0], state.iv[1], state.iv[2], state.iv[3]);

        // The erased and programmed lists sit on one line each, their entries separated by spaces,
        // in the order the device recorded them.
        std::fprintf (out, "erased=");
        for (auto page : state.erasedPages)
            std::fprintf (out, "%u ", page);

        std::fprintf (out, "\nprogrammed=");
        for (auto word : state.programmedPageWords)
            std::fprintf (out, "0x%x ", word);

        std::fprintf (out, "\nflash_pages=%zu\n", state.flash.size());
        // The violation count comes first, then one violation= line for each recorded violation,
        // in order.
        std::fprintf (out, "violations=%zu\n", state.violations.size());

        for (const auto& violation : state.violations)
            std::fprintf (out, "violation=%s\n", violation.c_str());

        std::fclose (out);
    }
}
