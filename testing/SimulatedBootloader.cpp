// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "SimulatedBootloader.h"

#include "links/LittleEndian.h"

#include <algorithm>

namespace
{
    // The bootloader's own page CRC: reflected 0xEDB88320 over little-endian words,
    // register preset to all ones, no final inversion; a byte at a time from a table.
    uint32_t deviceCrc (const std::vector<uint32_t>& words)
    {
        // Built once on first use; entry i is the register after shifting byte i through the eight
        // reflected steps.
        static const auto table = [] {
            std::array<uint32_t, 256> entries {};

            for (uint32_t i = 0; i < 256; ++i)
            {
                auto value = i;

                for (int bit = 0; bit < 8; ++bit)
                    value = (value & 1) != 0 ? (value >> 1) ^ 0xedb88320u : value >> 1;

                entries[i] = value;
            }

            return entries;
        }();

        uint32_t crc = 0xffffffff;

        for (auto word : words)
        {
            // Folding the whole word in and then shifting four times is the same as feeding its
            // four bytes lowest first, which is why the words count as little-endian.
            crc ^= word;

            for (int byte = 0; byte < 4; ++byte)
                crc = (crc >> 8) ^ table[crc & 0xff];
        }

        return crc;
    }

    // The chunks 0x70 to 0x80 carry 15 data words after the header and 0x81 carries one, so a page
    // is 17 × 15 + 1 = 256 words, 1024 bytes. Unknown codes get 0, which no frame passing handle's
    // size check can equal.
    size_t frameSizeFor (int code)
    {
        switch (code)
        {
            case 0x01:
            case 0x10:
            case 0x11:
            case 0x21: return 4;
            case 0x20:
            case 0x27:
            case 0x30:
            case 0x37: return 12;
            case 0x38: return 36;
            case 0x81: return 8;
            default: return code >= 0x70 && code < 0x81 ? 64 : 0;
        }
    }

    constexpr uint32_t replyOk = 0xc0, replyChunkOk = 0xc1, replyCrcMatch = 0xc7, replyCrcMismatch = 0xd7;

    // Low half is the value, high half its 16-bit complement: value 1 gives 0xfffe0001.
    uint32_t queryReply (uint16_t value)
    {
        return value | ((uint32_t) (uint16_t) ~value << 16);
    }

    // Kinds the device processes as usual and only the transport acts on; receive passes only
    // these onward.
    bool travelsFaultily (SimulatedBootloader::FaultKind kind)
    {
        using Kind = SimulatedBootloader::FaultKind;
        return kind == Kind::lateReply || kind == Kind::paddedReply || kind == Kind::ioErrorReplyKept
            || kind == Kind::stallReplyKept || kind == Kind::overflowReplyKept || kind == Kind::replyAfterDrain
            || kind == Kind::replyAfterClose;
    }

    void waitPrecisely (std::chrono::microseconds delay)
    {
        // A spin, not a sleep: a sleeping thread wakes tens to hundreds of microseconds
        // late on a loaded machine, which would count against the program in the
        // benchmarks that use this delay.
        const auto deadline = std::chrono::steady_clock::now() + delay;

        while (std::chrono::steady_clock::now() < deadline) {}
    }
}

SimulatedBootloader::SimulatedBootloader (uint16_t type, uint16_t value)
    : deviceType (type), deviceValue (value)
{
}

// Faults are checked in the order added; the first whose window covers a frame decides it.
void SimulatedBootloader::addFault (Fault fault)
{
    std::lock_guard<std::mutex> guard (lock);
    faults.push_back (fault);
}

void SimulatedBootloader::clearFaults()
{
    std::lock_guard<std::mutex> guard (lock);
    faults.clear();
}

// A copy taken under the lock, so the caller sees one consistent moment even while receive runs.
SimulatedBootloader::State SimulatedBootloader::state() const
{
    std::lock_guard<std::mutex> guard (lock);
    return current;
}

// Clears the recorded state, the flash included, and the counters, so fault windows count from the
// next frame again; faults, delay and callbacks stay.
void SimulatedBootloader::resetState()
{
    std::lock_guard<std::mutex> guard (lock);
    current = {};
    occurrences.clear();
    pageBuffer.clear();
    nextChunk = -1;
    pageComplete = pageVerified = false;
    matchedChecks.clear();
    everyPageChecked = false;
}

void SimulatedBootloader::setFlashPage (uint32_t page, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> guard (lock);
    current.flash[page] = std::move (bytes);
}

SimulatedBootloader::FaultKind SimulatedBootloader::faultFor (int code, uint32_t& faultReply)
{
    // Counter -1 numbers every frame, a code's own counter only frames of that code; both start at
    // zero and advance on every call, faulty or not.
    const auto anyIndex = occurrences[-1]++;
    const auto codeIndex = occurrences[code]++;

    for (const auto& fault : faults)
    {
        // A negative command counts all frames, a code only its own; -1 keeps other codes out of
        // windows starting at zero or later. Occurrence 2 with times 3 hits the third, fourth and
        // fifth matching frames.
        const auto index = fault.command < 0 ? anyIndex : (fault.command == code ? codeIndex : -1);

        if (index >= fault.occurrence && index < fault.occurrence + fault.times)
        {
            faultReply = fault.faultReply;
            return fault.kind;
        }
    }

    return FaultKind::none;
}

bool SimulatedBootloader::writingAllowed()
{
    // Once true it stays true until 0x10 clears it; an empty pagesToCheckBeforeWriting allows
    // writing from the start, since all_of holds over nothing.
    if (! everyPageChecked)
        everyPageChecked = std::all_of (pagesToCheckBeforeWriting.begin(), pagesToCheckBeforeWriting.end(),
                                        [this] (uint32_t crc) { return matchedChecks.count (crc) > 0; });

    return everyPageChecked;
}

// Dropping the chunk sequence and both page flags means the page must be sent again from 0x70 and
// checked before it can be programmed.
uint32_t SimulatedBootloader::violation (const std::string& what)
{
    current.violations.push_back (what);
    nextChunk = -1;
    pageComplete = pageVerified = false;
    return violationReply;
}

SimulatedBootloader::Outcome SimulatedBootloader::receive (const uint8_t* frame, size_t size)
{
    // Runs before the lock is taken, so state() and the fault setters are not held up.
    if (delayPerTransaction.count() > 0)
        waitPrecisely (delayPerTransaction);

    // Called outside the lock with the raw frame, before any fault can hide it.
    if (onFrame)
        onFrame (frame, size);

    Outcome outcome;
    bool restartNow = false;

    {
        std::lock_guard<std::mutex> guard (lock);
        // Frames under two bytes have no code and count as -1, which the log stores as 0xff.
        const int code = size >= 2 ? frame[1] : -1;
        current.framesReceived++;
        current.commandLog.push_back ((uint8_t) code);

        uint32_t faultReply = 0;
        outcome.fault = faultFor (code, faultReply);
        // Kept for handle, which must not count a matching CRC that is about to be reported as a
        // mismatch.
        faultOnFrame = outcome.fault;

        switch (outcome.fault)
        {
            case FaultKind::readTimeout:
            case FaultKind::writeTimeout:
            case FaultKind::disconnect:
            case FaultKind::shortWrite:
            case FaultKind::pipeError:
            case FaultKind::ioError:
            case FaultKind::shortReply:
            case FaultKind::disconnectOnRead:
            case FaultKind::persistentHalt:
            case FaultKind::goneWithIoError:
            case FaultKind::goneWithPipeError:
                return outcome; // the frame never reached the device's logic

            case FaultKind::wrongReply:
                // The device acts on the frame, so its state moves on, but the host gets
                // faultReply instead of the real reply.
                handle (frame, size);
                outcome.reply = faultReply;
                return outcome;

            case FaultKind::corruptData:
                // Only data chunks are altered; other codes fall through and are handled
                // unchanged.
                if (code >= 0x70 && code <= 0x81 && size >= 8)
                {
                    std::vector<uint8_t> changed (frame, frame + size);
                    // Never the header word 0: for 64 bytes the divisor is 15, so faultReply 20
                    // alters word 6; an 8-byte 0x81 always gets word 1. XOR with 1 when faultReply
                    // is zero keeps the word from staying the same.
                    const auto index = 1 + faultReply % (uint32_t) (size / 4 - 1);
                    const auto word = LittleEndian::readWord (&changed[4 * index]);
                    LittleEndian::writeWord (&changed[4 * index], word ^ (faultReply != 0 ? faultReply : 1u));
                    outcome.reply = handle (changed.data(), size).reply;
                    outcome.fault = FaultKind::none;
                    return outcome;
                }
                break;

            case FaultKind::lateReply:
            case FaultKind::ioErrorReplyKept:
            case FaultKind::stallReplyKept:
            case FaultKind::overflowReplyKept:
            case FaultKind::replyAfterDrain:
            case FaultKind::replyAfterClose:
            case FaultKind::paddedReply: // handled as usual; the transport delays, holds back or pads the reply
            case FaultKind::badComplement:
            case FaultKind::crcMismatch:
            case FaultKind::none:
                break;
        }

        outcome.reply = handle (frame, size).reply;

        // Upper half copies the lower half instead of complementing it: value 1 gives 0x00010001
        // where 0xfffe0001 was due.
        if (outcome.fault == FaultKind::badComplement && (code == 0x10 || code == 0x11))
            outcome.reply = (outcome.reply & 0xffff) | ((outcome.reply & 0xffff) << 16);

        // Only a real match is turned around, and pageVerified drops with it, as after a true
        // mismatch.
        if (outcome.fault == FaultKind::crcMismatch && code == 0x30 && outcome.reply == replyCrcMatch)
        {
            outcome.reply = replyCrcMismatch;
            pageVerified = false;
        }

        // The transport needs to know only of the faults in how the reply travels.
        if (! travelsFaultily (outcome.fault))
            outcome.fault = FaultKind::none;

        restartNow = code == 0x01 && outcome.reply == replyOk;
    }

    // Runs after the lock is released, so it may call this object's locking methods without
    // deadlocking.
    if (restartNow && onRestart)
        onRestart();

    return outcome;
}

SimulatedBootloader::Outcome SimulatedBootloader::handle (const uint8_t* frame, size_t size)
{
    // Each failed check returns violationReply through violation(); frames must be 4 to 64 bytes
    // in whole words.
    if (size < 4 || size > 64 || size % 4 != 0)
        return { FaultKind::none, violation ("frame of " + std::to_string (size) + " bytes") };

    const int code = frame[1];

    if (frame[0] != 0xa5 || frame[2] != 0x5a || frame[3] != (uint8_t) ~frame[1])
        return { FaultKind::none, violation ("bad header for code " + std::to_string (code)) };

    if (frameSizeFor (code) != size)
        return { FaultKind::none, violation ("code " + std::to_string (code) + " with " + std::to_string (size) + " bytes") };

    const auto word = [frame] (size_t i) { return LittleEndian::readWord (frame + 4 * i); };

    // Every 12-byte frame carries one value in word 1 and its complement in word 2.
    if (size == 12 && word (2) != ~word (1))
        return { FaultKind::none, violation ("value without its complement, code " + std::to_string (code)) };

    // The IV sits in words 1 to 4 and its complements in words 5 to 8.
    if (code == 0x38)
        for (size_t i = 1; i <= 4; ++i)
            if (word (i + 4) != ~word (i))
                return { FaultKind::none, violation ("IV without its complement") };

    const auto ok = [] (uint32_t reply) { return Outcome { FaultKind::none, reply }; };

    if (code >= 0x70 && code <= 0x81)
    {
        if (code == 0x70)
        {
            // A page always starts again at the first chunk, also after a failed attempt.
            pageBuffer.clear();
            nextChunk = 0x70;
            pageComplete = pageVerified = false;
        }

        // With nextChunk at -1, a chunk arriving before 0x70 or after 0x81 is out of order.
        if (code != nextChunk)
            return { FaultKind::none, violation ("chunk " + std::to_string (code) + " out of order") };

        for (size_t i = 1; i < size / 4; ++i)
            pageBuffer.push_back (word (i));

        if (code < 0x81)
        {
            ++nextChunk;
            return ok (replyChunkOk);
        }

        nextChunk = -1;
        pageComplete = true;
        return ok (replyOk);
    }

    const auto isWrite = code == 0x21 || code == 0x37 || code == 0x20 || code == 0x27;

    // Erasing or writing the version and programming or erasing pages all wait until every CRC in
    // pagesToCheckBeforeWriting has matched since the last identification.
    if (isWrite && ! writingAllowed())
        return { FaultKind::none, violation ("command " + std::to_string (code) + " before every page passed its CRC check") };

    switch (code)
    {
        case 0x10:
            // The host identifies the device before every upgrade: the checks start again.
            matchedChecks.clear();
            everyPageChecked = false;
            return ok (queryReply (deviceType));

        case 0x11: return ok (queryReply (deviceValue));

        case 0x38:
            for (size_t i = 0; i < 4; ++i)
                current.iv[i] = word (i + 1);

            current.ivReceived = true;
            return ok (replyOk);

        case 0x21:
            // 0xffff is the erased version; versionErased lets 0x27 then write any value.
            current.storedVersion = 0xffff;
            current.versionErased = true;
            return ok (replyOk);

        case 0x27:
            if (word (1) > 0xffff)
                return { FaultKind::none, violation ("version wider than 16 bits") };

            // A repeated write of the same version (a retry) is harmless; another
            // version needs an erase first.
            if (! current.versionErased && current.storedVersion != word (1))
                return { FaultKind::none, violation ("version written without erasing it first") };

            current.storedVersion = word (1);
            current.versionErased = false;
            return ok (replyOk);

        case 0x30:
            if (! pageComplete)
                return { FaultKind::none, violation ("CRC check without a complete page") };

            // Set by every check, so a later mismatching check withdraws what an earlier match
            // allowed.
            pageVerified = deviceCrc (pageBuffer) == word (1);

            // A match that a fault turns into a mismatch on its way out does not count.
            if (pageVerified && faultOnFrame != FaultKind::crcMismatch)
                matchedChecks.insert (word (1));

            return ok (pageVerified ? replyCrcMatch : replyCrcMismatch);

        case 0x37:
        {
            // The top bit is masked off for the page number but kept in programmedPageWords:
            // 0x80000005 programs page 5 and logs 0x80000005.
            const auto page = word (1) & 0x7fffffffu;

            if (! current.ivReceived)
                return { FaultKind::none, violation ("page programmed before the IV") };

            // A retry of the program command for the page just programmed is harmless.
            const auto isRetry = ! current.programmedPageWords.empty() && current.programmedPageWords.back() == word (1)
                              && pageComplete;

            // A retry needs no new check, since the first program command cleared pageVerified.
            if (! pageVerified && ! isRetry)
                return { FaultKind::none, violation ("page programmed without a matching CRC check") };

            if (page < 4 || page > 127)
                return { FaultKind::none, violation ("program page " + std::to_string (page)) };

            // The page takes the buffer's size, 1024 bytes for a full 256-word page, replacing
            // what was there.
            auto& bytes = current.flash[page];
            bytes.resize (pageBuffer.size() * 4);

            for (size_t i = 0; i < pageBuffer.size(); ++i)
                LittleEndian::writeWord (&bytes[4 * i], pageBuffer[i]);

            // A retry after a new matching check is logged again; one without is not.
            if (! isRetry || pageVerified)
                current.programmedPageWords.push_back (word (1));

            pageVerified = false; // the buffer stays for a retry; the next page starts at 0x70
            return ok (replyOk);
        }

        // Same range as 0x37; erasing a page that holds nothing is accepted and still logged.
        case 0x20:
            if (word (1) < 4 || word (1) > 127)
                return { FaultKind::none, violation ("erase page " + std::to_string (word (1))) };

            current.flash.erase (word (1));
            current.erasedPages.push_back (word (1));
            return ok (replyOk);

        case 0x01:
            current.restarted = true;
            return ok (replyOk);

        default:
            return { FaultKind::none, violation ("unknown command " + std::to_string (code)) };
    }
}
