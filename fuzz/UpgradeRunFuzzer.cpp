// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Whole upgrade runs of the real FirmwareUpgrader on its thread, against the simulated
// bootloader behind the libusb double, fed any sequence of faults.
//
// The input is a fault script: pairs of bytes, each an event at a frame of the run (as
// the device receives them): the first byte is the gap in frames from the previous
// event, the second (as kind + 23 x variant) the kind: 0 closes the program there (the
// worker asked to exit, as the main component does at shutdown; the first such event
// counts), 1 to 22 a fault of any kind the device and the link can produce (time-outs,
// stalls that last until cleared, I/O errors, short writes, short, padded and late
// replies, wrong reply words, bad complements, CRC mismatches, the device leaving as
// Linux or as WinUSB reports it (listed for a while), page data changed on its way,
// replies the device keeps after their read failed, answers after the drain gave up or
// held until the handle closes); the variant picks the wrong reply word or the changed
// bits, or for the other kinds repeats the fault up to three more times at a fixed
// distance (1, 2, 19 or 20 frames). A fault hits one
// frame, so a step fails when all three of its attempts meet one, each of any kind. Every two bytes are an event, so that the short inputs libFuzzer starts
// with already mix faults.
//
// The image is a small crafted one (3 records: pages 5, 40 with bit 31, 17), or for
// one input in 64 the embedded one (75 records, twenty times the frames). One input in
// 128 goes through the restart wait to the instrument's return on MIDI; in all others
// the program is closed as soon as the device has acknowledged its restart, which
// keeps the wait's 100 ms polls out of runs where they prove nothing new. Both shares
// go by a hash of the whole input, so that any mutation may land in them and they
// stay the same whatever the corpus holds.
//
// After each run the rules below are checked, each from what the device and the user
// see; a run that ended in a failure or was stopped is followed by a second one without
// faults, after a new device check, which must write the image. One upgrader serves
// every input, as one serves the program's whole life: building its progress window
// for each input would cost more than the run itself.

#include "EmbeddedVersion.h"
#include "FakeMidiSystem.h"
#include "ImageMaker.h"
#include "LibusbErrorTexts.h"
#include "ReplaceableFirmware.h"
#include "SimulatedUsbBus.h"
#include "UpgraderProbe.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <regex>
#include <thread>

#include "IgnoreXErrors.h"

namespace
{
    using FaultKind = SimulatedBootloader::FaultKind;
    using Frame = std::vector<juce::uint8>;

    // Every kind but none.
    constexpr int numFaultKinds = (int) FaultKind::replyAfterClose;

    // The kinds after which the device's IN endpoint holds a reply out of turn. What the
    // link reads after them depends on how it drains, so the rules below do not predict
    // such a run frame by frame: it must end with the image written or an honest
    // failure, and the run after it must write the image.
    bool leavesAReplyOutOfTurn (FaultKind kind)
    {
        return kind == FaultKind::ioErrorReplyKept || kind == FaultKind::stallReplyKept
            || kind == FaultKind::overflowReplyKept || kind == FaultKind::replyAfterDrain
            || kind == FaultKind::replyAfterClose;
    }
    constexpr int maxFaults = 64;
    constexpr juce::uint32 firstErasablePage = 4, lastErasablePage = 31;
    constexpr juce::uint32 untouchedPage = 100; // above 31: no upgrade erases it
    const char* const instrumentName = "Orbitick MIDI 1";
    const juce::String notSet ("(no message set)");

    [[noreturn]] void breach (const char* rule, const juce::String& detail)
    {
        std::fprintf (stderr, "upgrade run breaks the rule \"%s\": %s\n", rule, detail.toRawUTF8());
        std::abort();
    }

    bool isChunk (int code) { return code >= 0x70 && code <= 0x81; }

    juce::String hex (juce::uint32 value) { return juce::String::toHexString ((juce::int64) value); }

    //==============================================================================
    struct Script
    {
        bool embeddedImage = false;
        bool throughWait = false;
        int exitAt = -1;                                  // frame of the run at which the program is closed
        std::map<int, SimulatedBootloader::Fault> faults; // by frame of the run; the first at a frame counts
    };

    juce::uint32 hashOf (const juce::uint8* data, size_t size)
    {
        juce::uint32 hash = 2166136261u; // FNV-1a

        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ data[i]) * 16777619u;

        return hash;
    }

    bool usesEmbeddedImage (const juce::uint8* data, size_t size) { return (hashOf (data, size) >> 8) % 64 == 0; }

    // Words that no step takes as its answer where they come: a link that turns any
    // answer into the right one, or a mismatch into a match, deceives every program.
    constexpr juce::uint32 wrongReplies[16] = { 0xd7, 0x00, 0xee, 0xc2, 0xffffffff, 0x1c0, 0xc6, 0xd0,
                                                0x3f, 0xc00000c0, 0xfdfc0203, 0xc8, 0x80, 0xc1c1c1c1, 0x07, 0xd6 };

    Script readScript (const juce::uint8* data, size_t size)
    {
        Script script;
        script.embeddedImage = usesEmbeddedImage (data, size);
        script.throughWait = hashOf (data, size) % 128 == 0;

        for (size_t at = 0, frame = 0, n = 0; at + 1 < size && n < maxFaults; at += 2, ++n)
        {
            frame += data[at];
            const auto kind = data[at + 1] % (numFaultKinds + 1), variant = data[at + 1] / (numFaultKinds + 1);

            if (kind == 0)
            {
                if (script.exitAt < 0)
                    script.exitAt = (int) frame;

                continue;
            }

            SimulatedBootloader::Fault fault;
            fault.kind = (FaultKind) (1 + (kind - 1) % numFaultKinds);
            int times = 1, period = 0;

            if (fault.kind == FaultKind::wrongReply)
                fault.faultReply = wrongReplies[variant];
            else if (fault.kind == FaultKind::corruptData)
                fault.faultReply = 0x9e3779b9u * (juce::uint32) (variant + 1);
            else
            {
                // The same fault again, every 1 frame (the next attempts of a one-frame
                // step), 2, 19 (a page sent again after a mismatch) or 20 (the same
                // frame of the next page in the writing pass).
                const int periods[] = { 1, 2, 19, 20 };
                times = 1 + (variant & 3);
                period = periods[((variant >> 2) + (kind & 1)) & 3];
            }

            for (int i = 0; i < times; ++i)
                script.faults.emplace ((int) frame + i * period, fault);
        }

        // A reply that comes after the drain gave up, and then a frame the device does
        // not answer while the link listens (it never took it, is busy as long again, or
        // leaves the bus): without a sequence number in the replies, the late one reads
        // as that frame's answer, as it would to any host, and the run goes on as if the
        // device had taken the frame. Not drawn; the USB link fuzzer leaves it out too.
        for (auto it = script.faults.begin(); it != script.faults.end();)
        {
            const auto previous = script.faults.find (it->first - 1);
            const auto kind = it->second.kind;

            if (previous != script.faults.end() && previous->second.kind == FaultKind::replyAfterDrain
                && (kind == FaultKind::readTimeout || kind == FaultKind::replyAfterDrain || kind == FaultKind::disconnectOnRead))
                it = script.faults.erase (it);
            else
                ++it;
        }

        return script;
    }

    //==============================================================================
    /** What a run must come to, worked out from the bootloader protocol and the
        upgrade's rules: each step (a page's sending with its CRC check, counted with
        its one repeat in the writing pass, or one command) has three attempts; an
        attempt fails at its first frame that meets a transfer fault or an answer the
        step does not take; the step fails with the message for its last attempt's
        result; the program's exit checks sit between steps.
    */
    struct Prediction
    {
        enum Outcome
        {
            succeeded,
            stopped,
            failed
        } outcome = failed;

        juce::String message;           // of a failure; of a stop, what the step under way left
        std::vector<juce::uint8> codes; // every frame the device receives, in order
        bool restartAcknowledged = false;
        bool exact = true; // false once a fault left a reply out of turn
    };

    class RunModel
    {
    public:
        RunModel (const FirmwareImage& imageToUse, const Script& scriptToUse) : image (imageToUse), script (scriptToUse) {}

        Prediction predict()
        {
            juce::uint32 verdict = 0;

            for (int record = 0; record < image.pageCount; ++record)
            {
                if (exitRequested)
                    return stop();

                if (! sendPage (verdict))
                    return prediction;

                if (verdict != 0xc7)
                    return fail ("The firmware seems to be invalid, please try again and contact support");
            }

            if (exitRequested)
                return stop();

            for (auto code : { 0x38, 0x21 })
                if (! commandStep ((juce::uint8) code))
                    return prediction;

            for (int record = 0; record < image.pageCount; ++record)
            {
                // A mismatch earns the page one more sending; the pair is one step.
                if (! sendPage (verdict) || (verdict != 0xc7 && ! sendPage (verdict)))
                    return prediction;

                if (verdict != 0xc7)
                    return fail ("An error occured while writing the firmware (invalid CRC), please try again (support info: "
                                 + supportInfo() + ")");

                if (exitRequested)
                    return stop();

                if (! commandStep (0x37))
                    return prediction;
            }

            for (auto page = firstErasablePage; page <= lastErasablePage; ++page)
            {
                if (! image.pageNumbers.contains (page) && ! commandStep (0x20))
                    return prediction;
            }

            if (! commandStep (0x27) || ! commandStep (0x01, "Upgrade was successful, but failed to restart the device: "))
                return prediction;

            prediction.outcome = Prediction::succeeded;
            return prediction;
        }

    private:
        struct Reply
        {
            CommResult result;
            juce::uint32 word;
        };

        /** One frame on the link, with the link's rules for what it remembers. */
        Reply transact (juce::uint8 code)
        {
            lastCommand = code;

            if (! linkOpen)
                return { CommResult::Disconnected, 0 };

            if (frame == script.exitAt)
                exitRequested = true;

            // The device restarted, and left the bus as its late answer was read by
            // the link before this frame: the frame meets no device.
            if (std::exchange (deviceLeavesBeforeNextFrame, false))
            {
                linkOpen = false;
                lastUsbResult = -4;
                return { CommResult::Disconnected, 0 };
            }

            const auto found = script.faults.find (frame++);
            const auto kind = found != script.faults.end() ? found->second.kind : FaultKind::none;
            prediction.codes.push_back (code);

            const auto writeFails = [this] (int usb, CommResult result) {
                lastUsbResult = usb;
                return Reply { result, 0 };
            };
            const auto readFails = [this] (int usb, CommResult result) {
                lastUsbResult = usb;
                lastReply = 0;
                lastReplyValid = false;
                return Reply { result, 0 };
            };

            switch (kind)
            {
                case FaultKind::writeTimeout: return writeFails (-7, CommResult::TimedOut);
                case FaultKind::pipeError: return writeFails (-9, CommResult::InternalError);
                case FaultKind::shortWrite: return writeFails (USBBulkComm::shortTransfer, CommResult::InternalError);
                case FaultKind::disconnect: linkOpen = false; return writeFails (-4, CommResult::Disconnected);
                case FaultKind::readTimeout: return readFails (-7, CommResult::TimedOut);
                case FaultKind::ioError: return readFails (-1, CommResult::InternalError);
                case FaultKind::shortReply: return readFails (USBBulkComm::shortTransfer, CommResult::InternalError);
                case FaultKind::disconnectOnRead: linkOpen = false; return readFails (-4, CommResult::Disconnected);
                // The link clears the stall before anything else goes out.
                case FaultKind::persistentHalt: return readFails (-9, CommResult::InternalError);
                // WinUSB's words for a pulled cable; the bus tells the link the truth.
                case FaultKind::goneWithIoError: linkOpen = false; return writeFails (-1, CommResult::Disconnected);
                case FaultKind::goneWithPipeError: linkOpen = false; return writeFails (-9, CommResult::Disconnected);

                case FaultKind::ioErrorReplyKept:
                case FaultKind::stallReplyKept:
                case FaultKind::overflowReplyKept:
                case FaultKind::replyAfterDrain:
                case FaultKind::replyAfterClose:
                    prediction.exact = false;
                    break;

                case FaultKind::none:
                case FaultKind::wrongReply:
                case FaultKind::badComplement:
                case FaultKind::crcMismatch:
                case FaultKind::corruptData:
                case FaultKind::lateReply:
                case FaultKind::paddedReply:
                    break;
            }

            // The device takes the frame: a page collects from its first chunk, and a
            // changed word in any chunk makes the page's CRC check fail.
            if (code == 0x70)
                pageChanged = false;

            if (kind == FaultKind::corruptData && isChunk (code))
                pageChanged = true;

            juce::uint32 word = code == 0x30 ? (pageChanged || kind == FaultKind::crcMismatch ? 0xd7u : 0xc7u)
                                             : (isChunk (code) && code < 0x81 ? 0xc1u : 0xc0u);

            if (kind == FaultKind::wrongReply)
                word = found->second.faultReply;

            // Having acknowledged the restart, the device leaves; the program is closed
            // at that moment unless the run goes through the wait.
            const auto restarts = code == 0x01 && word == 0xc0;

            if (restarts)
            {
                prediction.restartAcknowledged = true;
                linkOpen = false;

                if (! script.throughWait)
                    exitRequested = true;
            }

            // The device took the frame, but its answer comes after the read gave up
            // (and is discarded before the next frame, which finds a restarted device
            // gone), or padded to a whole packet (refused; a restarted device is found
            // gone at once).
            if (kind == FaultKind::lateReply)
            {
                linkOpen = true;
                deviceLeavesBeforeNextFrame = restarts;
                return readFails (-7, CommResult::TimedOut);
            }

            if (kind == FaultKind::paddedReply)
                return readFails (USBBulkComm::shortTransfer, restarts ? CommResult::Disconnected : CommResult::InternalError);

            // Roughly (the prediction is no longer exact): the device took the frame and
            // the read of its answer failed.
            if (leavesAReplyOutOfTurn (kind))
                return kind == FaultKind::replyAfterDrain || kind == FaultKind::replyAfterClose
                         ? readFails (-7, CommResult::TimedOut)
                         : readFails (-1, CommResult::InternalError);

            lastUsbResult = 0;
            lastReply = word;
            lastReplyValid = true;
            return { CommResult::Ok, word };
        }

        /** Up to three attempts of the frames; true when one went through. */
        bool attempts (const std::vector<juce::uint8>& codes, CommResult& result, juce::uint32& lastWord)
        {
            for (int attempt = 0; attempt < 3; ++attempt)
            {
                bool through = true;

                for (auto code : codes)
                {
                    const auto reply = transact (code);
                    result = reply.result;
                    lastWord = reply.word;
                    const auto expected = isChunk (code) && code < 0x81 ? 0xc1u : 0xc0u;
                    const bool accepted = reply.result == CommResult::Ok
                                       && (code == 0x30 ? (reply.word == 0xc7 || reply.word == 0xd7) : reply.word == expected);

                    if (! accepted)
                    {
                        through = false;
                        break;
                    }
                }

                if (through)
                    return true;
            }

            return false;
        }

        bool sendPage (juce::uint32& verdict)
        {
            std::vector<juce::uint8> chunks;

            for (int code = 0x70; code <= 0x81; ++code)
                chunks.push_back ((juce::uint8) code);

            CommResult result = CommResult::Ok;
            juce::uint32 word = 0;

            if (! attempts (chunks, result, word) || ! attempts ({ 0x30 }, result, verdict))
            {
                fail (messageFor (result));
                return false;
            }

            return true;
        }

        bool command (juce::uint8 code, const juce::String& prefix = {})
        {
            CommResult result = CommResult::Ok;
            juce::uint32 word = 0;

            if (attempts ({ code }, result, word))
                return true;

            fail (prefix + messageFor (result));
            return false;
        }

        juce::String supportInfo() const
        {
            juce::String info;

            if (lastCommand != 0)
                info << " C=0x" << hex (lastCommand);

            if (lastUsbResult != 0)
                info << " E=" << libusbErrorTexts[lastUsbResult <= 0 && lastUsbResult >= -12 ? -lastUsbResult : 13];

            if (lastReplyValid)
                info << " R=0x" << hex (lastReply);

            return info;
        }

        juce::String messageFor (CommResult result) const
        {
            if (result == CommResult::Disconnected)
                return "The device disconnected during communication, please check your USB connection";

            if (result == CommResult::TimedOut)
                return "Timed out while communicating with device, please check your USB connection (support info: "
                     + supportInfo() + ")";

            if (result == CommResult::InternalError || result == CommResult::BadResponse)
                return "An internal error happened (support info: " + supportInfo() + ")";

            return "Unexpected response from the device (support info: " + supportInfo() + ")";
        }

        /** A failure ends the run with its message; once the program is closing, the
            message stays where the user never sees it.
        */
        Prediction fail (const juce::String& message)
        {
            prediction.outcome = exitRequested ? Prediction::stopped : Prediction::failed;
            prediction.message = message;
            return prediction;
        }

        Prediction stop()
        {
            prediction.outcome = Prediction::stopped;
            return prediction;
        }

        /** A command that is a step of its own, and the exit check after it: false when
            the run ends there, with its prediction complete.
        */
        bool commandStep (juce::uint8 code, const juce::String& prefix = {})
        {
            if (! command (code, prefix))
                return false;

            if (exitRequested)
            {
                stop();
                return false;
            }

            return true;
        }

        const FirmwareImage& image;
        const Script& script;
        Prediction prediction;
        int frame = 0;
        bool exitRequested = false, linkOpen = true, pageChanged = false, deviceLeavesBeforeNextFrame = false;

        // After the device check: its value query answered, every transfer through.
        juce::uint32 lastCommand = 0x11, lastReply = 0xfdfc0203;
        bool lastReplyValid = true;
        int lastUsbResult = 0;
    };

    //==============================================================================
    /** The support log as support staff would read it, without timestamps. Its last
        line of a run ("Upgrade succeeded / failed / stopped after ...") is the worker's
        last act, so it also tells when a run has ended.
    */
    struct RunLog : public juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            {
                std::lock_guard<std::mutex> guard (lock);
                lines.add (message);
            }

            if (message.startsWith ("Upgrade ") && ! message.startsWith ("Upgrade started"))
                runEnded.signal();
        }

        juce::String lastLine()
        {
            std::lock_guard<std::mutex> guard (lock);
            return lines[lines.size() - 1];
        }

        std::mutex lock;
        juce::StringArray lines;
        juce::WaitableEvent runEnded { true };
    };

    struct Fixture
    {
        Fixture()
        {
            ignoreXErrors();
            juce::Logger::setCurrentLogger (&log);

            ImageRecipe recipe;
            recipe.seed = 19;
            recipe.pages = { 5, 40, 17 };
            recipe.pagesWithBit31 = { 40 };
            smallImage = makeImage (recipe);
            smallDigest = sha256Hex (smallImage);

            for (auto embedded : { false, true })
            {
                use (embedded);
                images[embedded].loadAndVerify();
                Script none;
                none.throughWait = true;
                framesWithoutFaults[embedded] = (int) RunModel (images[embedded], none).predict().codes.size();
            }

            // Worker threads get 1 MB of stack, as on Windows, rather than Linux's 8 MB,
            // whose shadow AddressSanitizer would clear at every run's thread.
            pthread_attr_t attributes;
            pthread_attr_init (&attributes);
            pthread_attr_setstacksize (&attributes, 1024 * 1024);
            pthread_setattr_default_np (&attributes);
            pthread_attr_destroy (&attributes);

            upgrader = std::make_unique<FirmwareUpgrader> (nullptr);
        }

        void use (bool embedded)
        {
            if (embedded != embeddedInUse)
                setEmbeddedFirmwareForTesting (embedded ? juce::MemoryBlock() : smallImage, embedded ? juce::String() : smallDigest);

            embeddedInUse = embedded;
        }

        juce::ScopedJuceInitialiser_GUI juce;
        FakeMidiSystem midi;
        RunLog log;
        juce::MemoryBlock smallImage;
        juce::String smallDigest;
        std::optional<bool> embeddedInUse;
        FirmwareImage images[2];
        int framesWithoutFaults[2] {};
        std::unique_ptr<FirmwareUpgrader> upgrader;
    };

    // Whole runs made, for the figure printed at exit: all, through the restart wait,
    // on the embedded image.
    std::atomic<long> runsMade { 0 }, runsThroughWait { 0 }, runsOnEmbeddedImage { 0 };

    void printRunCounts()
    {
        std::fprintf (stderr, "upgrade_run_fuzzer: %ld whole runs, %ld through the restart wait, %ld on the embedded image\n",
                      runsMade.load(), runsThroughWait.load(), runsOnEmbeddedImage.load());
    }

    // Never destroyed: JUCE's shutdown at exit would come after its own statics are gone.
    Fixture& fixture()
    {
        static auto* instance = [] {
            std::atexit (printRunCounts);
            return new Fixture();
        }();
        return *instance;
    }

    //==============================================================================
    /** What one run did, as the device, the bus and the support log saw it. */
    struct RunRecord
    {
        bool ended = false, succeeded = false;
        juce::String message, logEnd;
        std::vector<juce::uint8> codes; // of every frame the device received
        int exitFrame = -1;             // where the program was asked to close
        std::vector<Frame> fromExit;    // the frames from there on, as sent, before any fault
        Frame firstChunk;               // the last page's first chunk at that point
        bool frameAfterMessage = false;
        bool restartAcknowledged = false;
    };

    class Session
    {
    public:
        Session (const Script& scriptToUse, Fixture& f) : script (scriptToUse), fix (f)
        {
            fix.use (script.embeddedImage);
            const auto& image = fix.images[script.embeddedImage];
            bus.reset();
            fix.midi.unplug (instrumentName);

            device = std::make_shared<SimulatedBootloader>();

            // The device holds an older firmware everywhere an upgrade may write, and a
            // page above 31 that no upgrade touches.
            for (auto page = firstErasablePage; page <= lastErasablePage; ++page)
                device->setFlashPage (page, std::vector<juce::uint8> (1024, (juce::uint8) page));

            device->setFlashPage (untouchedPage, std::vector<juce::uint8> (1024, 0x5a));

            for (int record = 0; record < image.pageCount; ++record)
                device->pagesToCheckBeforeWriting.push_back (image.pageCrc (record));

            device->onFrame = [this] (const juce::uint8* frame, size_t size) { frameArrives (frame, size); };
            device->onRestart = [this] { restartAcknowledged(); };
            bus.setUnlistDelay (std::chrono::milliseconds (5)); // a device pulled as WinUSB reports it stays listed
            bus.attach (device);
        }

        ~Session() { bus.reset(); }

        void run()
        {
            const auto& image = fix.images[script.embeddedImage];
            const auto first = runOnce (script);
            checkRun ("the run", script, first, image);

            // A run that brought the device to its restart has written the firmware.
            if (first.succeeded || first.restartAcknowledged)
                return;

            // Once more without faults: as the user's Refresh and Upgrade after a failure,
            // or the upgrade in the program started again after it was closed.
            Script clean;
            clean.embeddedImage = script.embeddedImage;
            clean.throughWait = script.throughWait;
            const auto second = runOnce (clean);
            checkRun ("the second run", clean, second, image);

            if (! second.restartAcknowledged || (clean.throughWait && ! second.succeeded))
                breach ("after a failure a run without faults completes", "it ended with \"" + second.message + "\"");
        }

    private:
        RunRecord runOnce (const Script& runScript)
        {
            fix.midi.unplug (instrumentName);

            if (! bus.isAttached (device))
                bus.attach (device);

            device->clearFaults();

            exitAt = -1;

            if (! upgrader->checkDevice())
            {
                std::lock_guard<std::mutex> guard (fix.log.lock);
                breach ("the device check before a run passes",
                        upgrader->errorMessage + "\nsupport log since the last run began:\n" + fix.log.lines.joinIntoString ("\n"));
            }

            const auto framesBefore = device->state().framesReceived;

            for (const auto& [frame, fault] : runScript.faults)
            {
                auto placed = fault;
                placed.occurrence = framesBefore + frame;
                device->addFault (placed);
            }

            current = {};
            exitAt = runScript.exitAt;
            throughWait = runScript.throughWait;
            upgrader->errorMessage = notSet;
            {
                std::lock_guard<std::mutex> guard (fix.log.lock);
                fix.log.lines.clear();
            }

            ++runsMade;
            runsThroughWait += runScript.throughWait ? 1 : 0;
            runsOnEmbeddedImage += runScript.embeddedImage ? 1 : 0;

            fix.log.runEnded.reset();
            upgrader->startThread();
            const auto deadline = juce::Time::getMillisecondCounter() + 20000;

            if (throughWait)
            {
                // The MIDI lists follow the instrument's return on the message thread.
                while (! fix.log.runEnded.wait (0) && juce::Time::getMillisecondCounter() < deadline)
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
            }

            // Woken by the run's last log line rather than by polling the thread every
            // 2 ms, which would double the time of a run.
            current.ended = fix.log.runEnded.wait (juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounter())));

            if (! current.ended)
                breach ("the run ends", "the worker still runs after 20 s");

            while (upgrader->isThreadRunning())
                std::this_thread::yield();

            current.succeeded = UpgraderProbe::upgradeSucceeded (*upgrader);
            current.message = upgrader->errorMessage;
            current.logEnd = fix.log.lastLine();
            return current;
        }

        // On the worker thread, inside the transfer that carries the frame.
        void frameArrives (const juce::uint8* frame, size_t size)
        {
            if (upgrader->errorMessage != notSet)
                current.frameAfterMessage = true;

            if ((int) current.codes.size() == exitAt)
            {
                current.exitFrame = exitAt;
                upgrader->signalThreadShouldExit();
            }

            const auto code = size >= 2 ? frame[1] : (juce::uint8) 0;
            current.codes.push_back (code);

            if (current.exitFrame >= 0)
                current.fromExit.emplace_back (frame, frame + size);
            else if (code == 0x70)
                current.firstChunk.assign (frame, frame + size);
        }

        void restartAcknowledged()
        {
            current.restartAcknowledged = true;

            if (throughWait)
            {
                fix.midi.plugIn (instrumentName);
            }
            else if (current.exitFrame < 0)
            {
                // The restart frame is the last one: nothing may follow it.
                current.exitFrame = (int) current.codes.size() - 1;
                current.fromExit.push_back ({ 0xa5, 0x01, 0x5a, 0xfe });
                upgrader->signalThreadShouldExit();
            }
        }

        //==============================================================================
        void checkRun (const char* which, const Script& runScript, const RunRecord& record, const FirmwareImage& image)
        {
            const auto state = device->state();
            const auto prediction = RunModel (image, runScript).predict();
            const auto context = juce::String (which) + ": ";

            // The run ends, within a bounded number of transactions: three attempts of
            // every frame of the run, a page sent twice in the writing pass.
            const auto bound = 3 * (fix.framesWithoutFaults[runScript.embeddedImage] + 19 * image.pageCount);

            if ((int) record.codes.size() > bound)
                breach ("the run ends within a bounded number of transactions",
                        context + juce::String ((int) record.codes.size()) + " frames");

            // The device's own rules: a page is programmed only after its last CRC check
            // matched, nothing is erased or written before every page matched.
            if (! state.violations.empty())
                breach ("the device sees no breach of its rules", context + juce::String (state.violations.front()));

            // A success means the device holds the firmware.
            if (record.succeeded && ! record.restartAcknowledged)
                breach ("a success means the device restarted", context + "no restart acknowledged");

            if (record.succeeded || record.restartAcknowledged)
                checkFirmwareInFlash (context, state, image);

            // A failure carries one of the program's messages, and nothing goes out after it.
            if (! record.succeeded && record.exitFrame < 0)
            {
                if (! isProgramMessage (record.message))
                    breach ("a failure carries one of the program's messages", context + record.message);

                if (record.frameAfterMessage)
                    breach ("nothing is sent after a failure's message", context + record.message);

                if (! record.logEnd.startsWith ("Upgrade failed after ") || ! record.logEnd.endsWith (" ms: " + record.message))
                    breach ("a failure is logged with its message", context + record.logEnd);
            }

            if (record.exitFrame >= 0)
                checkStop (context, record, prediction);

            if (! prediction.exact)
            {
                // A reply read out of turn must never pass for an answer the device did
                // not give: without a fault that changes an answer, no step meets one it
                // does not take.
                const auto answersChanged = std::any_of (runScript.faults.begin(), runScript.faults.end(), [] (const auto& f) {
                    return f.second.kind == FaultKind::wrongReply || f.second.kind == FaultKind::badComplement;
                });

                if (! record.succeeded && record.exitFrame < 0 && ! answersChanged
                    && record.message.contains ("Unexpected response from the device"))
                    breach ("a reply read out of turn is never taken for the device's answer", context + record.message);

                return;
            }

            // The outcome is the one the rules predict from the script.
            const auto outcome = record.succeeded      ? Prediction::succeeded
                               : record.exitFrame >= 0 ? Prediction::stopped
                                                       : Prediction::failed;

            if (outcome != prediction.outcome)
                breach ("the outcome is the one the rules predict",
                        context + "outcome " + juce::String ((int) outcome) + ", predicted " + juce::String ((int) prediction.outcome)
                            + " (message \"" + record.message + "\", predicted \"" + prediction.message + "\")");

            if (record.restartAcknowledged != prediction.restartAcknowledged)
                breach ("the outcome is the one the rules predict", context + "restart acknowledged: " + juce::String ((int) record.restartAcknowledged));

            if (outcome == Prediction::failed && record.message != prediction.message)
                breach ("the outcome is the one the rules predict", context + "\"" + record.message + "\", predicted \"" + prediction.message + "\"");

            const auto& codes = record.codes;

            if (codes != prediction.codes)
            {
                size_t i = 0;

                while (i < codes.size() && i < prediction.codes.size() && codes[i] == prediction.codes[i])
                    ++i;

                breach ("the frames are the ones the rules predict",
                        context + "first difference at frame " + juce::String ((int) i) + " of " + juce::String ((int) codes.size())
                            + " (predicted " + juce::String ((int) prediction.codes.size()) + ")");
            }
        }

        void checkFirmwareInFlash (const juce::String& context, const SimulatedBootloader::State& state, const FirmwareImage& image)
        {
            const auto* bytes = static_cast<const juce::uint8*> (image.imageData.getData());

            for (int record = 0; record < image.pageCount; ++record)
            {
                const auto page = image.pageWord (record) & FirmwareImage::pageNumberMask;
                const auto* data = bytes + FirmwareImage::recordOffset ((size_t) record) + FirmwareImage::pageDataOffset;
                const auto held = state.flash.find (page);

                if (held == state.flash.end() || held->second.size() != FirmwareImage::pageDataSize
                    || ! std::equal (data, data + FirmwareImage::pageDataSize, held->second.begin()))
                    breach ("the device holds the image after a success", context + "page " + juce::String (page));
            }

            for (auto page = firstErasablePage; page <= lastErasablePage; ++page)
                if (! image.pageNumbers.contains (page) && state.flash.count (page) != 0)
                    breach ("the pages 4-31 the image leaves empty are erased", context + "page " + juce::String (page));

            if (state.flash.count (untouchedPage) == 0 || state.flash.at (untouchedPage)[0] != 0x5a)
                breach ("pages above 31 outside the image are left alone", context);

            if (state.storedVersion != embeddedImageVersionCode())
                breach ("the version is the embedded image's after a success", context + hex (state.storedVersion));

            if (state.commandLog.empty() || state.commandLog.back() != 0x01)
                breach ("the restart command comes last", context);
        }

        /** The program was closed: the run goes no further than the step under way,
            reports nothing and ends without a success. Seen from the device: every
            later frame repeats the step of the frame at which the program was closed
            (for a page: its chunks from the first and its CRC checks, the same page).
        */
        void checkStop (const juce::String& context, const RunRecord& record, const Prediction& prediction)
        {
            if (record.succeeded)
                breach ("a closed program reports no success", context);

            const auto& at = record.fromExit.front();
            const auto pageStep = isChunk (at[1]) || at[1] == 0x30;
            const auto* firstChunk = at[1] == 0x70 ? &at : &record.firstChunk;
            const Frame* check = at[1] == 0x30 ? &at : nullptr;

            for (size_t i = 1; i < record.fromExit.size(); ++i)
            {
                const auto& frame = record.fromExit[i];
                bool sameStep = frame == at;

                if (pageStep && frame[1] == 0x70)
                    sameStep = frame == *firstChunk;
                else if (pageStep && isChunk (frame[1]))
                    sameStep = true; // its first chunk and its CRC check say which page it is
                else if (pageStep && frame[1] == 0x30)
                {
                    sameStep = check == nullptr || frame == *check;
                    check = &frame;
                }

                if (! sameStep)
                    breach ("once the program is closing, no frame of a later step goes out",
                            context + "frame " + juce::String (record.exitFrame + (int) i) + " (code 0x" + hex (frame[1])
                                + ") after the request at frame " + juce::String (record.exitFrame) + " (code 0x" + hex (at[1]) + ")");
            }

            if (record.message != notSet && prediction.exact && record.message != prediction.message)
                breach ("once the program is closing, no message is set", context + record.message);

            if (! record.logEnd.matchesWildcard ("Upgrade stopped after * ms: the program is closing", false))
                breach ("a closed program's run is logged as stopped", context + record.logEnd);
        }

        static bool isProgramMessage (const juce::String& message)
        {
            static const std::regex support (
                R"(( C=0x[0-9a-f]{1,8})?( E=(Success|Input/Output Error|Invalid parameter|Access denied \(insufficient permissions\)|)"
                R"(No such device \(it may have been disconnected\)|Entity not found|Resource busy|Operation timed out|Overflow|Pipe error|)"
                R"(System call interrupted \(perhaps due to signal\)|Insufficient memory|)"
                R"(Operation not supported or unimplemented on this platform|Other error))?( R=0x[0-9a-f]{1,8})?)");
            static const std::regex known (
                R"((Upgrade was successful, but failed to restart the device: )?)"
                R"((The device disconnected during communication, please check your USB connection|)"
                R"(Timed out while communicating with device, please check your USB connection \(support info: (.*)\)|)"
                R"(An internal error happened \(support info: (.*)\)|Unexpected response from the device \(support info: (.*)\))|)"
                R"(The firmware seems to be invalid, please try again and contact support|)"
                R"(An error occured while writing the firmware \(invalid CRC\), please try again \(support info: (.*)\)|)"
                R"(Upgrade was successful, but failed to reconnect to the device after restarting|)"
                R"(An internal error happen while checking the Firmware - please contact support)");

            std::smatch parts;
            const auto text = message.toStdString();

            if (! std::regex_match (text, parts, known))
                return false;

            for (size_t i = 3; i < parts.size(); ++i)
                if (parts[i].matched && (parts[i].length() == 0 || ! std::regex_match (parts[i].str(), support)))
                    return false;

            return true;
        }

        const Script& script;
        Fixture& fix;
        SimulatedUsbBus& bus = SimulatedUsbBus::get();
        std::shared_ptr<SimulatedBootloader> device;
        std::unique_ptr<FirmwareUpgrader>& upgrader = fix.upgrader;
        RunRecord current;
        int exitAt = -1;
        bool throughWait = false;
    };
}

namespace juce
{
    // JUCE's own step of the message loop (its Linux plug-in host declares it alike):
    // dispatches what is pending, false when nothing was.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    auto& fix = fixture();
    const auto script = readScript (data, size);
    Session (script, fix).run();

    // The progress window's texts, posted to the message thread: delivered now, so that
    // nothing of one input stays for the next.
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}

    return 0;
}
