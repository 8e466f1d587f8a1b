// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <juce_core/juce_core.h>

#include "links/WindowsHeader.h"

#if JUCE_WINDOWS
 #include <sapi.h>

/** Stands in for a screen reader on Windows, where JUCE's announcements end. JUCE
    speaks an announcement only while the system says that a screen reader runs, and
    then through the system's text-to-speech voice (SAPI's SpVoice, made with
    CoCreateInstance). While this lives, the system says so, and the voice made in this
    process is the one here, which keeps what it is asked to speak. Message thread.
*/
class ScreenReaderDouble
{
public:
    ScreenReaderDouble()
    {
        registerVoice();
        SystemParametersInfoW (SPI_SETSCREENREADER, TRUE, nullptr, 0);
        voice().spoken.clear();
    }

    ~ScreenReaderDouble()
    {
        SystemParametersInfoW (SPI_SETSCREENREADER, FALSE, nullptr, 0);
    }

    /** The texts spoken since the last call, in order. */
    juce::StringArray takeSpoken()
    {
        auto spoken = voice().spoken;
        voice().spoken.clear();
        return spoken;
    }

private:
    // Lives as long as the process: JUCE keeps the voice it made until its shutdown.
    struct Voice final : public ISpVoice
    {
        juce::StringArray spoken;

        HRESULT STDMETHODCALLTYPE Speak (LPCWSTR text, DWORD, ULONG*) override
        {
            spoken.add (juce::String (text));
            return S_OK;
        }

        HRESULT STDMETHODCALLTYPE SetPriority (SPVPRIORITY) override { return S_OK; }

        HRESULT STDMETHODCALLTYPE QueryInterface (REFIID iid, void** result) override
        {
            *result = (iid == __uuidof(IUnknown) || iid == __uuidof(ISpVoice)) ? this : nullptr;
            return *result != nullptr ? S_OK : E_NOINTERFACE;
        }

        ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }

        // Nothing else of the voice is used by JUCE.
        HRESULT STDMETHODCALLTYPE SetNotifySink (ISpNotifySink*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetNotifyWindowMessage (HWND, UINT, WPARAM, LPARAM) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetNotifyCallbackFunction (SPNOTIFYCALLBACK*, WPARAM, LPARAM) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetNotifyCallbackInterface (ISpNotifyCallback*, WPARAM, LPARAM) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetNotifyWin32Event() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE WaitForNotifyEvent (DWORD) override { return E_NOTIMPL; }
        HANDLE STDMETHODCALLTYPE GetNotifyEventHandle() override { return nullptr; }
        HRESULT STDMETHODCALLTYPE SetInterest (ULONGLONG, ULONGLONG) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetEvents (ULONG, SPEVENT*, ULONG*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetInfo (SPEVENTSOURCEINFO*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetOutput (IUnknown*, WINBOOL) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetOutputObjectToken (ISpObjectToken**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetOutputStream (ISpStreamFormat**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetVoice (ISpObjectToken*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetVoice (ISpObjectToken**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SpeakStream (IStream*, DWORD, ULONG*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetStatus (SPVOICESTATUS*, LPWSTR*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Skip (LPCWSTR, LONG, ULONG*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetPriority (SPVPRIORITY*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetAlertBoundary (SPEVENTENUM) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetAlertBoundary (SPEVENTENUM*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetRate (LONG) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetRate (LONG*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetVolume (USHORT) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetVolume (USHORT*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE WaitUntilDone (ULONG) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetSyncSpeakTimeout (ULONG) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetSyncSpeakTimeout (ULONG*) override { return E_NOTIMPL; }
        HANDLE STDMETHODCALLTYPE SpeakCompleteEvent() override { return nullptr; }
        HRESULT STDMETHODCALLTYPE IsUISupported (LPCWSTR, void*, ULONG, WINBOOL*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE DisplayUI (HWND, LPCWSTR, LPCWSTR, void*, ULONG) override { return E_NOTIMPL; }
    };

    // What CoCreateInstance asks for the voice in this process.
    struct VoiceFactory final : public IClassFactory
    {
        HRESULT STDMETHODCALLTYPE CreateInstance (IUnknown* outer, REFIID iid, void** result) override
        {
            if (outer != nullptr)
                return CLASS_E_NOAGGREGATION;

            return voice().QueryInterface (iid, result);
        }

        HRESULT STDMETHODCALLTYPE QueryInterface (REFIID iid, void** result) override
        {
            *result = (iid == __uuidof(IUnknown) || iid == __uuidof(IClassFactory)) ? this : nullptr;
            return *result != nullptr ? S_OK : E_NOINTERFACE;
        }

        ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE LockServer (WINBOOL) override { return S_OK; }
    };

    static Voice& voice()
    {
        static Voice instance;
        return instance;
    }

    static void registerVoice()
    {
        static const bool registered = [] {
            // SAPI's class of the voice, as JUCE names it.
            constexpr CLSID spVoice { 0x96749377, 0x3391, 0x11D2, { 0x9E, 0xE3, 0x00, 0xC0, 0x4F, 0x79, 0x73, 0x96 } };
            static VoiceFactory factory;
            DWORD cookie = 0;
            CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED); // JUCE's message thread has it already
            return SUCCEEDED (CoRegisterClassObject (spVoice, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
        }();

        jassert (registered);
        juce::ignoreUnused (registered);
    }
};
#endif
