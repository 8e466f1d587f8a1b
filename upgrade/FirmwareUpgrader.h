// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "links/BootloaderCommands.h"
#include "links/MIDISysExComm.h"
#include "links/USBBulkComm.h"
#include "upgrade/FirmwareImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

/** The upgrade worker. Owns the USB link to the bootloader, the firmware image and
    the MIDI link, checks the device on the message thread, and runs the upgrade on
    its own thread behind a modal progress window that the user cannot cancel:

    image check -> "Verifying firmware..." (every page CRC-tested, nothing written)
    -> "Uploading firmware to device..." (IV, version erase, pages sent, tested and
    programmed, empty pages 4-31 erased, version written, restart)
    -> "Waiting for device to restart..." (up to 20 MIDI searches, 100 ms apart)
    -> onComplete (success, message) on the message thread.

    The main component uses the constructor, checkDevice, errorMessage, launchThread
    and signalThreadShouldExit; everything else is the worker's own. Tests and
    benchmarks reach inside through UpgraderProbe (testing/).
*/
class FirmwareUpgrader : public juce::ThreadWithProgressWindow
{
public:
    using CompletionCallback = std::function<void (bool success, juce::String message)>;

    explicit FirmwareUpgrader (CompletionCallback onCompleteToUse);
    ~FirmwareUpgrader() override;

    /** True when a bootloader of the right type answers and the link is open; otherwise
        errorMessage says why. Message thread; never while a run is under way.
    */
    bool checkDevice();

    /** Shows the progress window and starts the run (JUCE's launchThread, after the
        window is put back on the desktop). Message thread.
    */
    void launchThread (juce::Thread::Priority threadPriority = juce::Thread::Priority::normal);

private:
    USBBulkComm usb;
    FirmwareImage image;
    MIDISysExComm midi;
    CompletionCallback onComplete;

public:
    /** The one text of the last failure, of the device check or of a run. */
    juce::String errorMessage;

private:
    /** Set only by a run that got through; a run that never started (its thread could
        not be launched) is a failure.
    */
    bool upgradeSucceeded = false;
    std::atomic<bool> runStarted { false };

    /** Observers of what the progress window is told, set by tests and benchmarks. */
    std::function<void (double)> progressListener;
    std::function<void (const juce::String&)> statusListener;

    friend struct UpgraderProbe;

    /** Leaves text in errorMessage and returns false, so that a failure is one line. */
    bool fail (const juce::String& text);

    /** The user's words for a failed transaction; reads the link's support text, so it
        must be called before the next transaction.
    */
    juce::String errorMessageFor (CommResult result);

    void run() override;
    void threadComplete (bool userPressedCancel) override;

    /** Puts the progress window on the desktop with its bar shown for a run, or takes
        both away between runs (see the constructor).
    */
    void keepProgressWindowReady (bool forARun);

    // The run's phases, each logged with its duration for support staff.
    void runPhases();
    bool runPhase (const juce::String& name, const std::function<bool()>& phase);
    bool loadImage();
    bool waitForRestart();

    // The two page passes and their pieces; worker thread.
    bool runStep (juce::String label, BootloaderStep step);
    int sendPage (const juce::uint32* pageWords, juce::uint32 pageCrc, juce::String& errorText);
    bool verifyFirmware();
    bool uploadFirmware();

    /** A step of a pass: run with its attempts, its failure put into words from the
        result it leaves; then the exit check, and the bar moves to progressAfter.
    */
    bool runPassStep (const juce::String& label, BootloaderStep step, const CommResult& result, double progressAfter);

    /** The exit check between steps, then the bar moves on; false when the program closes. */
    bool advanceBar (double value);

    /** The device's CRC verdict on the page at the image's currentPage, whose words it
        sends; 0 after a failed transfer, with errorMessage set.
    */
    int transferPage (const juce::uint32* pageWords);

    /** True once the device's CRC test of the page matches; a mismatch earns the page
        one more sending, a second one is final.
    */
    bool sendPageForWriting (const juce::uint32* pageWords);

    void showProgress (double value);
    void showStatus (const juce::String& text);
    void colourProgressWindow();
    void nameProgressWindow();

    juce::Component::SafePointer<juce::ProgressBar> progressBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareUpgrader)
};
