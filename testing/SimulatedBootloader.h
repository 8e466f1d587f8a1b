// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

/** A model of the Orbitick's USB bootloader, written from its protocol, for the
    tests, the libusb double and the USB gadget program: one model, several transports.

    It checks every frame (header, length, complement words, chunk order), collects a
    page from its 18 chunks, answers CRC checks, programs pages into a flash keyed by
    page number, erases pages, stores the version and leaves the bus on restart. A frame
    that breaks the protocol is answered with violationReply, which no command accepts,
    and is recorded in violations.

    Faults are attached to frames by command code and occurrence, or to any frame by
    its index: the transport asks what to do with each frame through receive().

    Plain C++ without JUCE, so that the libusb double built from it can be preloaded
    into the real program, which carries its own copy of JUCE.
*/
class SimulatedBootloader
{
public:
    static constexpr uint32_t violationReply = 0xee;

    enum class FaultKind
    {
        none,
        readTimeout,       // the frame is taken but no reply comes (LIBUSB_ERROR_TIMEOUT on the read)
        writeTimeout,      // the frame is not taken (LIBUSB_ERROR_TIMEOUT on the write)
        disconnect,        // the device leaves the bus at this frame (LIBUSB_ERROR_NO_DEVICE)
        shortWrite,        // only part of the frame is taken
        pipeError,         // the OUT endpoint stalls (LIBUSB_ERROR_PIPE on the write) and stays halted
                           // until the host clears the halt
        ioError,           // LIBUSB_ERROR_IO on the read
        wrongReply,        // the frame is handled, but the reply word is faultReply
        badComplement,     // a query reply whose halves are not complements
        crcMismatch,       // a CRC check is answered 0xD7 whatever the data
        shortReply,        // a reply of 2 bytes
        disconnectOnRead,  // the frame is taken, then the device leaves the bus before it replies
        corruptData,       // a data word of a page chunk arrives changed (XOR faultReply, or 1 when
                           // that is 0): the device takes it and holds wrong bytes; other frames
                           // arrive intact
        lateReply,         // the frame is handled, but its reply comes only after the host's read
                           // timed out, and waits in the IN endpoint for the next read
        persistentHalt,    // the frame is taken, then the IN endpoint stalls instead of replying
                           // (LIBUSB_ERROR_PIPE on the read) and stays halted until the host clears
                           // the halt; WinUSB clears it by itself after the failed read
        paddedReply,       // the frame is handled, and its reply word comes padded with zeros to a
                           // full packet of 64 bytes
        goneWithIoError,   // the device is pulled out as WinUSB reports it: the write fails with
                           // LIBUSB_ERROR_IO, the device is gone, and every later transfer
                           // on the handle fails with LIBUSB_ERROR_IO too
        goneWithPipeError, // the same, with the transfer in flight failing with LIBUSB_ERROR_PIPE
                           // (ERROR_GEN_FAILURE); in both, the system lists the device for a
                           // while after its transfers began to fail (SimulatedUsbBus::setUnlistDelay)
        ioErrorReplyKept,  // the frame is handled, the read of its reply fails with LIBUSB_ERROR_IO,
                           // and the device keeps the reply (it saw no handshake) for the next read
        stallReplyKept,    // the same, the read failing with LIBUSB_ERROR_PIPE: the IN endpoint
                           // halts once, with the reply behind the halt
        overflowReplyKept, // the same, the read failing with LIBUSB_ERROR_OVERFLOW (babble)
        replyAfterDrain,   // the frame is handled, but its reply comes only after the host's next
                           // empty read too (a device busy for longer than the host waits for it)
        replyAfterClose    // the frame is handled, but its reply comes only once the handle that
                           // sent the frame is closed, and waits in the IN endpoint for whoever
                           // opens the device next
    };

    /** The packet size of the bootloader's bulk endpoints (full speed). */
    static constexpr size_t packetSize = 64;

    struct Fault
    {
        FaultKind kind = FaultKind::none;
        int command = -1;   // command code to match, or -1 for any frame
        int occurrence = 0; // 0-based count of matching frames at which it starts
        int times = 1;      // how many matching frames in a row it hits
        uint32_t faultReply = 0;
    };

    /** What the transport does with one frame. */
    struct Outcome
    {
        FaultKind fault = FaultKind::none;
        uint32_t reply = 0;
    };

    explicit SimulatedBootloader (uint16_t deviceType = 1, uint16_t deviceValue = 0x0203);

    /** Handles one OUT frame as the device would; thread-safe. */
    Outcome receive (const uint8_t* frame, size_t size);

    void addFault (Fault fault);
    void clearFaults();

    /** Called (outside the lock) after the reply to the restart command has gone out. */
    std::function<void()> onRestart;

    /** Called (outside the lock) with every frame as it arrives, before the device or
        a fault does anything with it.
    */
    std::function<void (const uint8_t* frame, size_t size)> onFrame;

    /** The CRC words of the pages of the image about to be written. When not empty, the
        device insists that each of them is answered with a match after the host last
        asked for the device type (as it does before every upgrade), before it accepts a
        version erase, a page program, a page erase or a version write; otherwise it
        records a violation. Empty: no such rule, as for a device that does not know
        what is coming.
    */
    std::vector<uint32_t> pagesToCheckBeforeWriting;

    /** Per-transaction delay, for the benchmarks. */
    std::chrono::microseconds delayPerTransaction { 0 };

    // What the device ended with.
    struct State
    {
        std::map<uint32_t, std::vector<uint8_t>> flash; // page number -> 1024 bytes
        std::vector<uint32_t> programmedPageWords;      // in the order programmed, bit 31 as received
        std::vector<uint32_t> erasedPages;              // in the order erased
        uint32_t storedVersion = 0xffff;                // 0xffff: none
        bool versionErased = false;
        bool restarted = false;
        std::array<uint32_t, 4> iv {};
        bool ivReceived = false;
        std::vector<std::string> violations;
        std::vector<uint8_t> commandLog; // the code of every frame received, in order
        int framesReceived = 0;
    };

    State state() const;
    void resetState(); // a fresh device: empty flash, no version, counters at zero
    void setFlashPage (uint32_t page, std::vector<uint8_t> bytes);

    uint16_t deviceType;
    uint16_t deviceValue;

private:
    Outcome handle (const uint8_t* frame, size_t size);
    uint32_t violation (const std::string& what);
    FaultKind faultFor (int code, uint32_t& faultReply);

    mutable std::mutex lock;
    State current;
    std::vector<Fault> faults;
    std::map<int, int> occurrences; // per command code, and -1 for all frames

    // Page collection: chunks 0x70..0x81 in order, then a CRC check, then program.
    std::vector<uint32_t> pageBuffer;
    int nextChunk = -1; // expected next chunk code, -1 when no page is being collected
    bool pageComplete = false;
    bool pageVerified = false;

    // CRC words answered with a match since the last device-type query, and whether
    // they have covered pagesToCheckBeforeWriting since then.
    std::set<uint32_t> matchedChecks;
    bool everyPageChecked = false;
    bool writingAllowed();
    FaultKind faultOnFrame = FaultKind::none;
};
