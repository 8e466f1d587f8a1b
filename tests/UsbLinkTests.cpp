// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "LibusbErrorTexts.h"
#include "UsbTestBench.h"

#include <libusb.h>

#include <climits>
#include <functional>

namespace
{
    std::string textFor (int code)
    {
        return libusbErrorTexts[code <= 0 && code >= -12 ? -code : 13];
    }

    // Bytes 00 01 02 ... in order, as little-endian words.
    std::vector<juce::uint32> countingWords (size_t count)
    {
        std::vector<juce::uint32> words (count);

        for (size_t i = 0; i < count; ++i)
            words[i] = (juce::uint32) ((4 * i) & 0xff) | (juce::uint32) ((4 * i + 1) & 0xff) << 8
                     | (juce::uint32) ((4 * i + 2) & 0xff) << 16 | (juce::uint32) ((4 * i + 3) & 0xff) << 24;

        return words;
    }

    Bytes countingBytes (size_t count)
    {
        Bytes bytes (count);

        for (size_t i = 0; i < count; ++i)
            bytes[i] = (uint8_t) i;

        return bytes;
    }

    // One transaction of each kind, for the tests that must hold for all of them.
    struct Kind
    {
        const char* name;
        juce::uint8 code;
        std::function<CommResult (USBBulkComm&, juce::uint32& reply)> run;
    };

    const std::vector<Kind>& everyKind()
    {
        static const auto words = countingWords (15);
        static const std::vector<Kind> kinds {
            { "command", 0x21, [] (USBBulkComm& usb, juce::uint32& reply) { return usb.transactCommand (0x21, reply); } },
            { "value", 0x37, [] (USBBulkComm& usb, juce::uint32& reply) { return usb.transactValue (0x37, 5, reply); } },
            { "IV", 0x38, [] (USBBulkComm& usb, juce::uint32& reply) { return usb.transactIv (1, 2, 3, 4, reply); } },
            { "chunk", 0x70, [] (USBBulkComm& usb, juce::uint32& reply) { return usb.transactChunk (0x70, words.data(), reply); } },
            { "query", 0x11, [] (USBBulkComm& usb, juce::uint32& reply) {
                 juce::uint16 value = 0xbeef;
                 const auto result = usb.transactQuery (0x11, value);
                 reply = value;
                 return result;
             } },
        };

        return kinds;
    }
}

//==============================================================================
TEST (UsbLinkHeaderWord, BytesAreA5CodeThen5AAndTheComplement)
{
    const struct
    {
        juce::uint8 code;
        juce::uint32 word;
    } cases[] = {
        { 0x38, 0xc75a38a5 },
        { 0x01, 0xfe5a01a5 },
        { 0x10, 0xef5a10a5 },
        { 0x21, 0xde5a21a5 },
        { 0x70, 0x8f5a70a5 },
        { 0x81, 0x7e5a81a5 },
        { 0x00, 0xff5a00a5 },
        { 0xff, 0x005affa5 },
    };

    for (const auto& c : cases)
    {
        const auto word = USBBulkComm::makeHeaderWord (c.code);
        EXPECT_EQ (word, c.word) << "code " << (int) c.code;
        EXPECT_EQ (word >> 16, (~word) & 0xffff) << "code " << (int) c.code;
    }
}

//==============================================================================
struct UsbLinkTest : ::testing::Test, UsbTestBench
{};

TEST_F (UsbLinkTest, EachTransactionKindSendsItsFrameOnEndpoint01)
{
    const auto words = countingWords (15);
    const struct
    {
        const char* what;
        std::function<CommResult (USBBulkComm&)> run;
        Bytes frame;
    } cases[] = {
        { "command 0x21", [] (USBBulkComm& usb) { juce::uint32 r; return usb.transactCommand (0x21, r); }, { 0xa5, 0x21, 0x5a, 0xde } },
        { "query 0x11", [] (USBBulkComm& usb) { juce::uint16 v; return usb.transactQuery (0x11, v); }, { 0xa5, 0x11, 0x5a, 0xee } },
        { "value 0x20 with 4", [] (USBBulkComm& usb) { juce::uint32 r; return usb.transactValue (0x20, 4, r); }, { 0xa5, 0x20, 0x5a, 0xdf, 0x04, 0x00, 0x00, 0x00, 0xfb, 0xff, 0xff, 0xff } },
        { "IV", [] (USBBulkComm& usb) { juce::uint32 r; return usb.transactIv (0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c, r); }, { 0xa5, 0x38, 0x5a, 0xc7, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0xff, 0xfe, 0xfd, 0xfc, 0xfb, 0xfa, 0xf9, 0xf8, 0xf7, 0xf6, 0xf5, 0xf4, 0xf3, 0xf2, 0xf1, 0xf0 } },
        { "chunk 0x70", [&words] (USBBulkComm& usb) { juce::uint32 r; return usb.transactChunk (0x70, words.data(), r); },
          joined ({ { 0xa5, 0x70, 0x5a, 0x8f }, countingBytes (60) }) },
        { "chunk 0x80", [&words] (USBBulkComm& usb) { juce::uint32 r; return usb.transactChunk (0x80, words.data(), r); },
          joined ({ { 0xa5, 0x80, 0x5a, 0x7f }, countingBytes (60) }) },
        { "chunk 0x81", [&words] (USBBulkComm& usb) { juce::uint32 r; return usb.transactChunk (0x81, words.data(), r); }, { 0xa5, 0x81, 0x5a, 0x7e, 0x00, 0x01, 0x02, 0x03 } },
    };

    auto& usb = connectedLink();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bus.clearRecord();
        EXPECT_EQ (c.run (usb), CommResult::Ok);
        ASSERT_EQ (bus.frames().size(), 1u);
        EXPECT_EQ (hexOf (bus.frames()[0].bytes), hexOf (c.frame));
        EXPECT_TRUE (bus.frames()[0].replied);
    }
}

//==============================================================================
// How each libusb outcome of a transfer reaches the caller.
struct TransferOutcome
{
    const char* label;
    FaultKind fault;
    CommResult result;
    int usbResult;
    bool keepsHandle;
    const char* supportInfo;
    Calls callsWhenKept = {}; // a halted endpoint is cleared before anything else goes out
    Calls callsWhenGone = { "release 0", "close" };
};

// Test names and failure messages show the row's label.
static void PrintTo (const TransferOutcome& row, std::ostream* out) { *out << row.label; }

struct UsbLinkTransferOutcome : ::testing::TestWithParam<TransferOutcome>, UsbTestBench
{};

TEST_P (UsbLinkTransferOutcome, MapsToItsCommResult)
{
    const auto& c = GetParam();
    auto& usb = connectedLink();
    auto* const handleBefore = usb.handle;
    device->addFault (faultOn (0x21, c.fault, 0));

    juce::uint32 reply = 0xdeadbeef;
    EXPECT_EQ (usb.transactCommand (0x21, reply), c.result);
    EXPECT_EQ (reply, c.result == CommResult::Ok ? 0xc0u : 0u);
    EXPECT_EQ (usb.lastUsbResult, c.usbResult);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), c.supportInfo);
    EXPECT_EQ (bus.frames().size(), 1u);

    if (c.keepsHandle)
    {
        EXPECT_EQ (usb.handle, handleBefore);
        EXPECT_TRUE (usb.connected);
        EXPECT_EQ (bus.calls(), c.callsWhenKept);

        // The link is still usable, and in step: the next reply is the next frame's.
        juce::uint16 value = 0;
        EXPECT_EQ (usb.transactQuery (0x11, value), CommResult::Ok);
        EXPECT_EQ (value, 0x0203);
        EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Ok);
        EXPECT_EQ (reply, 0xc0u);
    }
    else
    {
        EXPECT_EQ (usb.handle, nullptr);
        EXPECT_FALSE (usb.connected);
        EXPECT_EQ (bus.calls(), c.callsWhenGone);
        EXPECT_EQ (bus.openHandles(), 0);

        // Nothing more goes out until the link is opened again.
        EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Disconnected);
        EXPECT_EQ (bus.frames().size(), 1u);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Transfers, UsbLinkTransferOutcome, ::testing::ValuesIn (std::vector<TransferOutcome> {
    { "completed",          FaultKind::none,             CommResult::Ok,            0,   true,  " C=0x21 R=0xc0" },
    { "write_timed_out",    FaultKind::writeTimeout,     CommResult::TimedOut,      -7,  true,  " C=0x21 E=Operation timed out" },
    { "read_timed_out",     FaultKind::readTimeout,      CommResult::TimedOut,      -7,  true,  " C=0x21 E=Operation timed out" },
    { "gone_on_write",      FaultKind::disconnect,       CommResult::Disconnected,  -4,  false, " C=0x21 E=No such device (it may have been disconnected)" },
    { "gone_before_reply",  FaultKind::disconnectOnRead, CommResult::Disconnected,  -4,  false, " C=0x21 E=No such device (it may have been disconnected)" },
    { "pipe_error",         FaultKind::pipeError,        CommResult::InternalError, -9,  true,  " C=0x21 E=Pipe error", { "clear_halt 0x01" } },
    { "io_error_on_read",   FaultKind::ioError,          CommResult::InternalError, -1,  true,  " C=0x21 E=Input/Output Error" },
    { "short_write",        FaultKind::shortWrite,       CommResult::InternalError, -99, true,  " C=0x21 E=Other error" },
    { "short_read",         FaultKind::shortReply,       CommResult::InternalError, -99, true,  " C=0x21 E=Other error" },
    { "reply_stalls",       FaultKind::persistentHalt,   CommResult::InternalError, -9,  true,  " C=0x21 E=Pipe error", { "clear_halt 0x81" } },
    { "padded_reply",       FaultKind::paddedReply,      CommResult::InternalError, -99, true,  " C=0x21 E=Other error" },
    { "late_reply",         FaultKind::lateReply,        CommResult::TimedOut,      -7,  true,  " C=0x21 E=Operation timed out" },
    // WinUSB's words for a pulled cable: the bus shows the device gone.
    { "gone_as_io_error",   FaultKind::goneWithIoError,  CommResult::Disconnected,  -1,  false, " C=0x21 E=Input/Output Error" },
    // The halt it cannot clear tells the link so.
    { "gone_as_pipe_error", FaultKind::goneWithPipeError, CommResult::Disconnected, -9,  false, " C=0x21 E=Pipe error", {}, { "clear_halt 0x01", "release 0", "close" } },
}), [] (const auto& row) { return testNameFrom (row.param.label); });
// clang-format on

//==============================================================================
// Query replies carry a 16-bit value in the low half and its complement in the high half.
struct QueryReply
{
    const char* label;
    juce::uint32 word;
    CommResult result;
    juce::uint16 value; // expected output; 0xbeef means untouched
    const char* supportInfo;
};

// Test names and failure messages show the row's label.
static void PrintTo (const QueryReply& row, std::ostream* out) { *out << row.label; }

struct UsbLinkQueryReply : ::testing::TestWithParam<QueryReply>, UsbTestBench
{};

TEST_P (UsbLinkQueryReply, PassesOnlyWithItsComplement)
{
    const auto& c = GetParam();
    auto& usb = connectedLink();
    device->addFault (faultOn (0x10, FaultKind::wrongReply, c.word));

    juce::uint16 value = 0xbeef;
    EXPECT_EQ (usb.transactQuery (0x10, value), c.result);
    EXPECT_EQ (value, c.value);
    EXPECT_EQ (usb.lastUsbResult, 0);
    EXPECT_TRUE (usb.lastReplyValid);
    EXPECT_EQ (usb.lastReply, c.word);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), c.supportInfo);
    EXPECT_TRUE (usb.connected);
    EXPECT_NE (usb.handle, nullptr);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Replies, UsbLinkQueryReply, ::testing::ValuesIn (std::vector<QueryReply> {
    { "one",                0xfffe0001, CommResult::Ok,          1,      " C=0x10 R=0xfffe0001" },
    { "sixteen",            0xffef0010, CommResult::Ok,          16,     " C=0x10 R=0xffef0010" },
    { "all_ones_low_half",  0x0000ffff, CommResult::Ok,          0xffff, " C=0x10 R=0xffff" },
    { "zero",               0xffff0000, CommResult::Ok,          0,      " C=0x10 R=0xffff0000" },
    { "halves_both_one",    0x00010001, CommResult::BadResponse, 0xbeef, " C=0x10 R=0x10001" },
    { "zero_word",          0x00000000, CommResult::BadResponse, 0xbeef, " C=0x10 R=0x0" },
    { "one_bit_off",        0xfffe0002, CommResult::BadResponse, 0xbeef, " C=0x10 R=0xfffe0002" },
}), [] (const auto& row) { return testNameFrom (row.param.label); });
// clang-format on

TEST_F (UsbLinkTest, FailedQueryLeavesTheValueAlone)
{
    auto& usb = connectedLink();
    device->addFault (faultOn (0x11, FaultKind::readTimeout));

    juce::uint16 value = 0xbeef;
    EXPECT_EQ (usb.transactQuery (0x11, value), CommResult::TimedOut);
    EXPECT_EQ (value, 0xbeef);
}

//==============================================================================
// The support text after a series of transactions, each answered normally unless a
// fault or a reply word is given for it.
struct SupportStep
{
    juce::uint8 code; // 0x21 goes as a command, 0x70 to 0x81 as chunks, any other code as a value
    FaultKind fault = FaultKind::none;
    juce::uint32 reply = 0;
};

struct SupportCase
{
    const char* label;
    std::vector<SupportStep> steps;
    const char* supportInfo;
};

// Test names and failure messages show the row's label.
static void PrintTo (const SupportCase& row, std::ostream* out) { *out << row.label; }

struct UsbLinkSupportInfo : ::testing::TestWithParam<SupportCase>, UsbTestBench
{};

TEST_P (UsbLinkSupportInfo, ShowsCodeErrorAndReply)
{
    const auto& c = GetParam();
    auto& usb = connectedLink();

    for (size_t i = 0; i < c.steps.size(); ++i)
    {
        const auto& step = c.steps[i];

        if (step.fault != FaultKind::none)
            device->addFault (faultOn (-1, step.fault, step.reply, (int) i));

        juce::uint32 reply = 0;

        if (step.code == 0x21)
            usb.transactCommand (0x21, reply);
        else if (step.code >= 0x70 && step.code <= 0x81)
            usb.transactChunk (step.code, countingWords (15).data(), reply);
        else
            usb.transactValue (step.code, 5, reply);
    }

    EXPECT_EQ (usb.getSupportInfo().toStdString(), c.supportInfo);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Examples, UsbLinkSupportInfo, ::testing::ValuesIn (std::vector<SupportCase> {
    { "nothing_yet",                  {},                                                                 "" },
    { "reply_read_timed_out_on_0x37", { { 0x37, FaultKind::readTimeout } },                               " C=0x37 E=Operation timed out" },
    { "reply_c0_on_0x21",             { { 0x21 } },                                                       " C=0x21 R=0xc0" },
    { "device_gone",                  { { 0x21, FaultKind::disconnect } },                                " C=0x21 E=No such device (it may have been disconnected)" },
    { "zero_reply_word",              { { 0x21, FaultKind::wrongReply, 0 } },                             " C=0x21 R=0x0" },
    { "upper_bytes_in_lower_case",    { { 0x21, FaultKind::wrongReply, 0xff3f00c0 } },                    " C=0x21 R=0xff3f00c0" },
    { "code_in_lower_case",           { { 0x7b, FaultKind::wrongReply, 0xc0 } },                          " C=0x7b R=0xc0" },
    { "failed_write_keeps_old_reply", { { 0x21 }, { 0x37, FaultKind::writeTimeout } },                    " C=0x37 E=Operation timed out R=0xc0" },
    { "short_write_keeps_old_reply",  { { 0x21 }, { 0x37, FaultKind::shortWrite } },                      " C=0x37 E=Other error R=0xc0" },
    { "failed_read_drops_old_reply",  { { 0x21 }, { 0x37, FaultKind::readTimeout } },                     " C=0x37 E=Operation timed out" },
    { "success_clears_the_error",     { { 0x37, FaultKind::pipeError }, { 0x21 } },                       " C=0x21 R=0xc0" },
}), [] (const auto& row) { return testNameFrom (row.param.label); });
// clang-format on

//==============================================================================
// Every libusb code as the support text shows it, reached through a failed initialisation.
struct UsbLinkErrorText : ::testing::TestWithParam<int>, UsbTestBench
{};

TEST_P (UsbLinkErrorText, IsLibusbsOwnText)
{
    const auto code = GetParam();
    bus.setInitResult (code);
    auto& usb = makeLink();

    EXPECT_TRUE (usb.initFailed);
    EXPECT_EQ (usb.lastUsbResult, code);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), " E=" + textFor (code));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Codes, UsbLinkErrorText,
                          ::testing::Values (-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -99,
                                             -13, -98, -100, INT_MIN, 1, 99, INT_MAX),
                          [] (const auto& row) { return row.param < 0 ? "minus" + std::to_string (-(long long) row.param)
                                                                        : std::to_string (row.param); });
// clang-format on

//==============================================================================
TEST_F (UsbLinkTest, InitFailureMakesTheLinkUnusableWithoutAnyUsbCall)
{
    bus.setInitResult (LIBUSB_ERROR_NO_MEM);

    {
        USBBulkComm usb;
        EXPECT_TRUE (usb.initFailed);
        EXPECT_EQ (usb.ensureOpen(), CommResult::InternalError);

        for (const auto& kind : everyKind())
        {
            juce::uint32 reply = 0x1234;
            EXPECT_EQ (kind.run (usb, reply), CommResult::InternalError) << kind.name;
            EXPECT_EQ (usb.getSupportInfo().toStdString(), " C=0x" + juce::String::toHexString (kind.code).toStdString()
                                                               + " E=Insufficient memory")
                << kind.name;
        }

        EXPECT_EQ (usb.ensureOpen(), CommResult::InternalError);
        EXPECT_EQ (usb.handle, nullptr);
    }

    // Destroyed too: neither libusb_close nor libusb_exit, and nothing else but the init.
    EXPECT_EQ (bus.calls(), (Calls { "init" }));
    EXPECT_EQ (bus.deviceListsTaken(), 0);
    EXPECT_TRUE (bus.frames().empty());
    EXPECT_EQ (device->state().framesReceived, 0);
}

TEST_F (UsbLinkTest, TransactionBeforeEnsureOpenSendsNothingButRecordsItsCode)
{
    auto& usb = makeLink();

    for (const auto& kind : everyKind())
    {
        juce::uint32 reply = 0x1234;
        EXPECT_EQ (kind.run (usb, reply), CommResult::Disconnected) << kind.name;
        EXPECT_EQ (reply, kind.code == 0x11 ? 0xbeefu : 0u) << kind.name;
        EXPECT_EQ (usb.getSupportInfo().toStdString(), " C=0x" + juce::String::toHexString (kind.code).toStdString()) << kind.name;
        EXPECT_EQ (usb.lastUsbResult, 0) << kind.name;
    }

    EXPECT_EQ (bus.calls(), (Calls { "init" }));
    EXPECT_EQ (bus.deviceListsTaken(), 0);
    EXPECT_TRUE (bus.frames().empty());
}

TEST_F (UsbLinkTest, OpensTheDeviceInConfigurationOneWithOnlyTheClaim)
{
    auto& usb = makeLink();
    EXPECT_EQ (usb.ensureOpen(), CommResult::Ok);
    EXPECT_TRUE (usb.connected);
    EXPECT_NE (usb.handle, nullptr);
    EXPECT_EQ (usb.lastUsbResult, 0);
    EXPECT_EQ (bus.calls(), (Calls { "init", "open", "get_configuration", "claim 0" }));
    EXPECT_TRUE (bus.frames().empty());
}

// What opening does with the device's configuration and with failures of the set-up calls.
struct OpenCase
{
    const char* label;
    int activeConfiguration;
    int setConfigurationResult;
    int claimResult;
    CommResult result;
    Calls calls;
};

// Test names and failure messages show the row's label.
static void PrintTo (const OpenCase& row, std::ostream* out) { *out << row.label; }

struct UsbLinkOpen : ::testing::TestWithParam<OpenCase>, UsbTestBench
{};

TEST_P (UsbLinkOpen, SetsConfigurationBeforeClaimingAndClosesOnFailure)
{
    const auto& c = GetParam();
    bus.setActiveConfiguration (c.activeConfiguration);
    bus.setSetConfigurationResult (c.setConfigurationResult);
    bus.setClaimResult (c.claimResult);
    auto& usb = makeLink();
    bus.clearRecord();

    const auto failing = c.setConfigurationResult != 0 && c.activeConfiguration != 1 ? c.setConfigurationResult : c.claimResult;

    EXPECT_EQ (usb.ensureOpen(), c.result);
    EXPECT_EQ (bus.calls(), c.calls);
    EXPECT_EQ (usb.lastUsbResult, failing);
    EXPECT_EQ (usb.connected, c.result == CommResult::Ok);
    EXPECT_EQ (usb.handle != nullptr, c.result == CommResult::Ok);
    EXPECT_EQ (bus.openHandles(), c.result == CommResult::Ok ? 1 : 0);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), failing == 0 ? "" : " E=" + textFor (failing));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Configurations, UsbLinkOpen, ::testing::ValuesIn (std::vector<OpenCase> {
    { "already_configured",      1, 0, 0, CommResult::Ok, { "open", "get_configuration", "claim 0" } },
    { "unconfigured",            0, 0, 0, CommResult::Ok, { "open", "get_configuration", "set_configuration 1", "claim 0" } },
    { "other_configuration",     2, 0, 0, CommResult::Ok, { "open", "get_configuration", "set_configuration 1", "claim 0" } },
    { "claim_busy",              1, 0, LIBUSB_ERROR_BUSY, CommResult::InternalError,
      { "open", "get_configuration", "claim 0", "close" } },
    { "claim_finds_device_gone", 1, 0, LIBUSB_ERROR_NO_DEVICE, CommResult::Disconnected,
      { "open", "get_configuration", "claim 0", "close" } },
    { "claim_denied_after_set",  0, 0, LIBUSB_ERROR_ACCESS, CommResult::InternalError,
      { "open", "get_configuration", "set_configuration 1", "claim 0", "close" } },
    { "set_configuration_busy",  0, LIBUSB_ERROR_BUSY, 0, CommResult::InternalError,
      { "open", "get_configuration", "set_configuration 1", "close" } },
    { "set_configuration_gone",  2, LIBUSB_ERROR_NO_DEVICE, 0, CommResult::Disconnected,
      { "open", "get_configuration", "set_configuration 1", "close" } },
}), [] (const auto& row) { return testNameFrom (row.param.label); });
// clang-format on

TEST_F (UsbLinkTest, PresentDeviceThatCannotBeOpenedReportsTheRealReason)
{
    bus.setOpenResult (LIBUSB_ERROR_ACCESS);
    auto& usb = makeLink();
    bus.clearRecord();

    EXPECT_EQ (usb.open(), LIBUSB_ERROR_ACCESS);
    EXPECT_EQ (usb.handle, nullptr);
    EXPECT_EQ (usb.lastUsbResult, LIBUSB_ERROR_ACCESS);

    EXPECT_EQ (usb.ensureOpen(), CommResult::InternalError);
    EXPECT_FALSE (usb.connected);
    EXPECT_EQ (usb.lastUsbResult, LIBUSB_ERROR_ACCESS);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), " E=Access denied (insufficient permissions)");
    EXPECT_EQ (bus.calls(), (Calls { "open", "open" })); // no handle, so nothing to close
    EXPECT_EQ (bus.openHandles(), 0);

    // Unplugged afterwards: "absent" now, and the last libusb result stays as it was.
    bus.detach (device);
    EXPECT_EQ (usb.open(), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ (usb.ensureOpen(), CommResult::Disconnected);
    EXPECT_EQ (usb.lastUsbResult, LIBUSB_ERROR_ACCESS);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), " E=Access denied (insufficient permissions)");
}

TEST_F (UsbLinkTest, OpenFailuresOtherThanAccess)
{
    const struct
    {
        int openResult;
        CommResult result;
    } cases[] = {
        { LIBUSB_ERROR_NOT_SUPPORTED, CommResult::InternalError }, // no driver binding that libusb can use
        { LIBUSB_ERROR_NOT_FOUND, CommResult::InternalError },
        { LIBUSB_ERROR_NO_DEVICE, CommResult::Disconnected }, // gone between the list and the open
    };

    for (const auto& c : cases)
    {
        bus.setOpenResult (c.openResult);
        auto& usb = makeLink();
        EXPECT_EQ (usb.ensureOpen(), c.result) << c.openResult;
        EXPECT_EQ (usb.lastUsbResult, c.openResult);
        EXPECT_EQ (usb.handle, nullptr);
    }
}

TEST_F (UsbLinkTest, AbsentDeviceIsDisconnectedWithTheLastResultUnchanged)
{
    // Only a device with other identifiers is on the bus.
    bus.detach (device);
    bus.attach (std::make_shared<SimulatedBootloader>(), 0x28e9, 0xa1e5);
    bus.attach (std::make_shared<SimulatedBootloader>(), 0x28ea, 0xa1e4);
    auto& usb = makeLink();
    bus.clearRecord();

    EXPECT_EQ (usb.open(), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ (usb.ensureOpen(), CommResult::Disconnected);
    EXPECT_EQ (usb.handle, nullptr);
    EXPECT_FALSE (usb.connected);
    EXPECT_EQ (usb.lastUsbResult, 0);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), "");
    EXPECT_EQ (bus.calls(), Calls {});
    EXPECT_EQ (bus.deviceListsTaken(), 2);
}

TEST_F (UsbLinkTest, SecondEnsureOpenProbesOnceAndKeepsTheHandle)
{
    auto& usb = connectedLink();
    auto* const handleBefore = usb.handle;

    EXPECT_EQ (usb.ensureOpen(), CommResult::Ok);
    EXPECT_EQ (usb.handle, handleBefore);
    EXPECT_TRUE (usb.connected);
    EXPECT_EQ (hexOf (framesSent()), (std::vector<std::string> { "A5 10 5A EF" }));
    EXPECT_EQ (bus.calls(), Calls {});
    EXPECT_EQ (bus.openHandles(), 1);
}

TEST_F (UsbLinkTest, FailedProbeReopensTheDevice)
{
    for (auto fault : { FaultKind::badComplement, FaultKind::readTimeout, FaultKind::pipeError, FaultKind::shortReply })
    {
        SCOPED_TRACE ((int) fault);
        auto& usb = connectedLink();
        device->clearFaults();
        device->addFault (faultOn (-1, fault, 0, device->state().framesReceived));

        EXPECT_EQ (usb.ensureOpen(), CommResult::Ok);
        EXPECT_TRUE (usb.connected);
        EXPECT_NE (usb.handle, nullptr);
        EXPECT_EQ (hexOf (framesSent()), (std::vector<std::string> { "A5 10 5A EF" }));
        // A stall outlives the handle: it is cleared before the device is opened again.
        auto reopened = Calls { "release 0", "close", "open", "get_configuration", "claim 0" };

        if (fault == FaultKind::pipeError)
            reopened.insert (reopened.begin(), "clear_halt 0x01");

        EXPECT_EQ (bus.calls(), reopened);
        EXPECT_EQ (bus.openHandles(), 1);

        juce::uint32 reply = 0;
        EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Ok);
    }
}

TEST_F (UsbLinkTest, ProbeFindingTheDeviceGoneClosesAndReportsDisconnected)
{
    auto& usb = connectedLink();
    bus.detach (device);

    EXPECT_EQ (usb.ensureOpen(), CommResult::Disconnected);
    EXPECT_EQ (usb.handle, nullptr);
    EXPECT_FALSE (usb.connected);
    EXPECT_EQ (bus.calls(), (Calls { "release 0", "close" }));
    EXPECT_EQ (bus.openHandles(), 0);
    EXPECT_EQ (bus.frames().size(), 1u);
    EXPECT_EQ (bus.frames()[0].writeResult, LIBUSB_ERROR_NO_DEVICE);
}

TEST_F (UsbLinkTest, UnplugDuringTransactionClosesAndALaterEnsureOpenReopens)
{
    auto& usb = connectedLink();
    device->addFault (faultOn (0x37, FaultKind::disconnect));

    juce::uint32 reply = 0x1234;
    EXPECT_EQ (usb.transactValue (0x37, 5, reply), CommResult::Disconnected);
    EXPECT_EQ (reply, 0u);
    EXPECT_EQ (usb.handle, nullptr);
    EXPECT_FALSE (usb.connected);
    EXPECT_EQ (bus.calls(), (Calls { "release 0", "close" }));
    EXPECT_EQ (bus.openHandles(), 0);

    EXPECT_EQ (usb.ensureOpen(), CommResult::Disconnected); // still unplugged

    bus.attach (device);
    bus.clearRecord();
    EXPECT_EQ (usb.ensureOpen(), CommResult::Ok);
    EXPECT_EQ (bus.calls(), (Calls { "open", "get_configuration", "claim 0" }));
    EXPECT_TRUE (bus.frames().empty());

    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Ok);
    EXPECT_EQ (reply, 0xc0u);
}

TEST_F (UsbLinkTest, UnplugBetweenTransactionsIsFoundByTheNextOne)
{
    auto& usb = connectedLink();
    bus.detach (device);

    juce::uint32 reply = 0;
    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Disconnected);
    EXPECT_EQ (usb.lastUsbResult, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ (usb.handle, nullptr);
    EXPECT_EQ (bus.calls(), (Calls { "release 0", "close" }));
}

TEST_F (UsbLinkTest, WithTwoBootloadersTheFirstInTheListIsOpened)
{
    auto second = std::make_shared<SimulatedBootloader>();
    auto stranger = std::make_shared<SimulatedBootloader>();
    bus.reset();
    bus.attach (stranger, 0x1234, 0xa1e4);
    bus.attach (device);
    bus.attach (second);

    auto& usb = connectedLink();
    juce::uint32 reply = 0;
    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Ok);
    EXPECT_EQ (device->state().framesReceived, 1);
    EXPECT_EQ (second->state().framesReceived, 0);
    EXPECT_EQ (stranger->state().framesReceived, 0);

    // With the first one unplugged, the probe fails and the second one is opened.
    bus.detach (device);
    EXPECT_EQ (usb.ensureOpen(), CommResult::Ok);
    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Ok);
    EXPECT_EQ (second->state().framesReceived, 1);
}

TEST_F (UsbLinkTest, AReplyThatComesAfterItsTimeOutIsNotTakenForTheNextOne)
{
    auto& usb = connectedLink();
    device->addFault (faultOn (0x10, FaultKind::lateReply));

    // The device-type reply arrives once the read has given up on it...
    juce::uint16 value = 0xbeef;
    EXPECT_EQ (usb.transactQuery (0x10, value), CommResult::TimedOut);
    EXPECT_EQ (value, 0xbeef);

    // ...and the next query still gets the device value, not the device type.
    EXPECT_EQ (usb.transactQuery (0x11, value), CommResult::Ok);
    EXPECT_EQ (value, 0x0203);
    EXPECT_EQ (codesSent(), (std::vector<int> { 0x10, 0x11 }));
    EXPECT_EQ (bus.frames()[1].reply, 0xfdfc0203u);

    juce::uint32 reply = 0;
    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Ok);
    EXPECT_EQ (reply, 0xc0u);
}

TEST_F (UsbLinkTest, ARefusedOpenDoesNotClaimEarlierTrafficAsItsOwn)
{
    auto& usb = connectedLink();
    juce::uint32 reply = 0;
    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Ok);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), " C=0x21 R=0xc0");

    // Plugged in again, and now the system refuses to open it: the probe finds the old
    // handle dead, and the open that follows is refused.
    bus.detach (device);
    bus.attach (device);
    bus.setOpenResult (LIBUSB_ERROR_ACCESS);

    EXPECT_EQ (usb.ensureOpen(), CommResult::InternalError);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), " E=Access denied (insufficient permissions)");
}

TEST_F (UsbLinkTest, ASecondProgramCannotTakeABootloaderInUse)
{
    auto& first = connectedLink();
    USBBulkComm second;

    EXPECT_EQ (second.ensureOpen(), CommResult::InternalError);
    EXPECT_EQ (second.handle, nullptr);
#if JUCE_WINDOWS
    // WinUSB opens a device for one program only.
    EXPECT_EQ (second.openRefusal, LIBUSB_ERROR_ACCESS);
#else
    // The kernel gives the interface to one program only.
    EXPECT_EQ (second.openRefusal, LIBUSB_ERROR_BUSY);
#endif

    // The first one goes on undisturbed.
    juce::uint32 reply = 0;
    EXPECT_EQ (first.transactCommand (0x21, reply), CommResult::Ok);
    EXPECT_EQ (reply, 0xc0u);
}

TEST_F (UsbLinkTest, DestructorReleasesClosesAndExits)
{
    connectedLink();
    link.reset();
    EXPECT_EQ (bus.calls(), (Calls { "release 0", "close", "exit" }));
    EXPECT_EQ (bus.openHandles(), 0);
}

TEST_F (UsbLinkTest, DestructorWithoutHandleOnlyExits)
{
    // Never opened, and opened then lost: no handle left to close either way.
    makeLink();
    bus.clearRecord();
    link.reset();
    EXPECT_EQ (bus.calls(), (Calls { "exit" }));

    auto& usb = connectedLink();
    device->addFault (faultOn (0x21, FaultKind::disconnect));
    juce::uint32 reply = 0;
    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Disconnected);
    bus.clearRecord();
    link.reset();
    EXPECT_EQ (bus.calls(), (Calls { "exit" }));
}

//==============================================================================
// The device's IN endpoint is a FIFO: a reply the host did not read in full stays
// there, ahead of the reply to the next frame. Whatever ended a transaction without its
// own reply, the frames after it must get their own replies, and nothing is sent twice.
struct OutOfStep
{
    const char* label;
    FaultKind fault;
    CommResult result;
    const char* supportInfo;
};

// Test names and failure messages show the row's label.
static void PrintTo (const OutOfStep& row, std::ostream* out) { *out << row.label; }

struct UsbLinkBackInStep : ::testing::TestWithParam<OutOfStep>, UsbTestBench
{};

TEST_P (UsbLinkBackInStep, TheFramesAfterAFailureGetTheirOwnReplies)
{
    const auto& c = GetParam();
    auto& usb = connectedLink();
    device->addFault (faultOn (0x10, c.fault));

    juce::uint16 value = 0xbeef;
    EXPECT_EQ (usb.transactQuery (0x10, value), c.result);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), c.supportInfo);
    EXPECT_TRUE (usb.connected);

    // The device value, a command's answer, the device type: each its own.
    EXPECT_EQ (usb.transactQuery (0x11, value), CommResult::Ok);
    EXPECT_EQ (value, 0x0203);
    juce::uint32 reply = 0;
    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Ok);
    EXPECT_EQ (reply, 0xc0u);
    EXPECT_EQ (usb.transactQuery (0x10, value), CommResult::Ok);
    EXPECT_EQ (value, 1);
    EXPECT_EQ (codesSent(), (std::vector<int> { 0x10, 0x11, 0x21, 0x10 }));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Faults, UsbLinkBackInStep, ::testing::ValuesIn (std::vector<OutOfStep> {
    { "read_timed_out",           FaultKind::readTimeout,       CommResult::TimedOut,      " C=0x10 E=Operation timed out" },
    { "reply_after_the_time_out", FaultKind::lateReply,         CommResult::TimedOut,      " C=0x10 E=Operation timed out" },
    { "reply_after_the_drain",    FaultKind::replyAfterDrain,   CommResult::TimedOut,      " C=0x10 E=Operation timed out" },
    { "io_error_reply_kept",      FaultKind::ioErrorReplyKept,  CommResult::InternalError, " C=0x10 E=Input/Output Error" },
    { "stall_reply_kept",         FaultKind::stallReplyKept,    CommResult::InternalError, " C=0x10 E=Pipe error" },
    { "overflow_reply_kept",      FaultKind::overflowReplyKept, CommResult::InternalError, " C=0x10 E=Overflow" },
    { "short_reply",              FaultKind::shortReply,        CommResult::InternalError, " C=0x10 E=Other error" },
    { "padded_reply",             FaultKind::paddedReply,       CommResult::InternalError, " C=0x10 E=Other error" },
    { "unaccepted_complement",    FaultKind::badComplement,     CommResult::BadResponse,   " C=0x10 R=0x10001" },
}), [] (const auto& row) { return testNameFrom (row.param.label); });
// clang-format on

// A device busy with the device-type query for longer than the link listens answers it
// after the drain gave up; the answer to the next frame then reaches the host broken.
// The late answer must not pass for that frame's: the frame fails as its answer's read
// did, and the frames after it get their own.
struct BrokenAfterLate
{
    const char* label;
    FaultKind fault;
    int usbResult;
};

// Test names and failure messages show the row's label.
static void PrintTo (const BrokenAfterLate& row, std::ostream* out) { *out << row.label; }

struct UsbLinkAfterTheDrainGaveUp : ::testing::TestWithParam<BrokenAfterLate>, UsbTestBench
{};

TEST_P (UsbLinkAfterTheDrainGaveUp, ABrokenAnswerAfterTheLateOneFailsItsFrame)
{
    const auto& c = GetParam();
    auto& usb = connectedLink();
    device->addFault (faultOn (0x10, FaultKind::replyAfterDrain));
    device->addFault (faultOn (0x11, c.fault));

    juce::uint16 value = 0xbeef;
    EXPECT_EQ (usb.transactQuery (0x10, value), CommResult::TimedOut);
    EXPECT_EQ (usb.transactQuery (0x11, value), CommResult::InternalError);
    EXPECT_EQ (value, 0xbeef);
    EXPECT_EQ (usb.lastUsbResult, c.usbResult);
    EXPECT_TRUE (usb.connected);

    juce::uint32 reply = 0;
    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Ok);
    EXPECT_EQ (reply, 0xc0u);
    EXPECT_EQ (usb.transactQuery (0x11, value), CommResult::Ok);
    EXPECT_EQ (value, 0x0203);
    EXPECT_EQ (codesSent(), (std::vector<int> { 0x10, 0x11, 0x21, 0x11 }));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (BrokenAnswers, UsbLinkAfterTheDrainGaveUp, ::testing::ValuesIn (std::vector<BrokenAfterLate> {
    { "io_error_reply_kept", FaultKind::ioErrorReplyKept,  LIBUSB_ERROR_IO },
    { "stall_reply_kept",    FaultKind::stallReplyKept,    LIBUSB_ERROR_PIPE },
    { "overflow_reply_kept", FaultKind::overflowReplyKept, LIBUSB_ERROR_OVERFLOW },
    { "io_error",            FaultKind::ioError,           LIBUSB_ERROR_IO },
}), [] (const auto& row) { return testNameFrom (row.param.label); });
// clang-format on

TEST_F (UsbLinkTest, ARestartAnsweredAfterALateReplyIsTakenThoughTheDeviceLeavesTheBus)
{
    // The listening after the restart's answer finds the device gone, as it leaves the
    // bus once it has answered: the answer stands.
    auto& usb = connectedLink();
    device->addFault (faultOn (0x10, FaultKind::replyAfterDrain));
    juce::uint16 value = 0xbeef;
    EXPECT_EQ (usb.transactQuery (0x10, value), CommResult::TimedOut);

    juce::uint32 reply = 0;
    EXPECT_EQ (usb.transactCommand (0x01, reply), CommResult::Ok);
    EXPECT_EQ (reply, 0xc0u);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), " C=0x1 R=0xc0");
    EXPECT_TRUE (device->state().restarted);
}

TEST_F (UsbLinkTest, AReplyLeftInTheDeviceByAnEarlierProgramIsNotTakenForTheFirstOne)
{
    // An earlier program sent the device-type query and was closed before its answer
    // came: the answer waits in the device for whoever opens it next.
    {
        auto& earlier = connectedLink();
        device->addFault (faultOn (0x10, FaultKind::replyAfterClose));
        juce::uint16 value = 0;
        EXPECT_EQ (earlier.transactQuery (0x10, value), CommResult::TimedOut);
        link.reset();
    }

    device->clearFaults();
    auto& usb = connectedLink();
    juce::uint16 value = 0xbeef;
    EXPECT_EQ (usb.transactQuery (0x11, value), CommResult::Ok);
    EXPECT_EQ (value, 0x0203);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), " C=0x11 R=0xfdfc0203");
    juce::uint32 reply = 0;
    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Ok);
    EXPECT_EQ (reply, 0xc0u);
}

// The probe of a second ensureOpen times out, and the open that follows gives the link a
// new handle on the same device, which is still busy with the probe: its answer comes
// once that handle is closed, just after the probe's time-out, or even after the drain
// that follows the open. It must not pass for the answer to the next frame, nor for the
// one after.
struct ReopenAfterATimeOut
{
    const char* label;
    FaultKind fault;
};

// Test names and failure messages show the row's label.
static void PrintTo (const ReopenAfterATimeOut& row, std::ostream* out) { *out << row.label; }

struct UsbLinkReopen : ::testing::TestWithParam<ReopenAfterATimeOut>, UsbTestBench
{};

TEST_P (UsbLinkReopen, TheProbesLateAnswerIsNotTakenAfterTheLinkOpensAgain)
{
    auto& usb = connectedLink();
    device->addFault (faultOn (0x10, GetParam().fault));
    EXPECT_EQ (usb.ensureOpen(), CommResult::Ok);
    EXPECT_EQ (bus.calls(), (Calls { "release 0", "close", "open", "get_configuration", "claim 0" }));

    juce::uint16 value = 0xbeef;
    EXPECT_EQ (usb.transactQuery (0x11, value), CommResult::Ok);
    EXPECT_EQ (value, 0x0203);
    juce::uint32 reply = 0;
    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Ok);
    EXPECT_EQ (reply, 0xc0u);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), " C=0x21 R=0xc0");
    EXPECT_EQ (codesSent(), (std::vector<int> { 0x10, 0x11, 0x21 }));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (LateAnswers, UsbLinkReopen, ::testing::ValuesIn (std::vector<ReopenAfterATimeOut> {
    { "answer_once_the_handle_is_closed", FaultKind::replyAfterClose },
    { "answer_after_the_time_out",        FaultKind::lateReply },
    { "answer_after_the_drain",           FaultKind::replyAfterDrain },
}), [] (const auto& row) { return testNameFrom (row.param.label); });
// clang-format on

//==============================================================================
// A pulled cable as WinUSB reports it: the transfer fails with an I/O or a pipe error,
// and the system lists the device for a while yet. The link must read it as an unplug
// however long the device stays listed within reason, and must not take another
// bootloader on the bus for the one it had open.
struct SlowUnplug
{
    const char* label;
    FaultKind fault;
    int unlistDelayMs;
    bool secondBootloader;
    int usbResult;
};

// Test names and failure messages show the row's label.
static void PrintTo (const SlowUnplug& row, std::ostream* out) { *out << row.label; }

struct UsbLinkSlowUnplug : ::testing::TestWithParam<SlowUnplug>, UsbTestBench
{};

TEST_P (UsbLinkSlowUnplug, ReadsAsADisconnect)
{
    const auto& c = GetParam();
    auto other = std::make_shared<SimulatedBootloader>();

    if (c.secondBootloader)
        bus.attach (other);

    bus.setUnlistDelay (std::chrono::milliseconds (c.unlistDelayMs));
    auto& usb = connectedLink();
    device->addFault (faultOn (0x21, c.fault));

    juce::uint32 reply = 0;
    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::Disconnected);
    EXPECT_EQ (usb.lastUsbResult, c.usbResult);
    EXPECT_FALSE (usb.connected);
    EXPECT_EQ (usb.handle, nullptr);
    EXPECT_EQ (bus.openHandles(), 0);
    EXPECT_EQ (codesSent(), (std::vector<int> { 0x21 }));
    EXPECT_EQ (other->state().framesReceived, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Unplugs, UsbLinkSlowUnplug, ::testing::ValuesIn (std::vector<SlowUnplug> {
    { "io_error_listed_for_300_ms",          FaultKind::goneWithIoError,   300, false, LIBUSB_ERROR_IO },
    { "pipe_error_listed_for_300_ms",        FaultKind::goneWithPipeError, 300, false, LIBUSB_ERROR_PIPE },
    { "io_error_beside_another_bootloader",  FaultKind::goneWithIoError,   0,   true,  LIBUSB_ERROR_IO },
    { "pipe_error_beside_another_bootloader", FaultKind::goneWithPipeError, 0,  true,  LIBUSB_ERROR_PIPE },
    // The halt that cannot be cleared tells at once, however long the list keeps it.
    { "pipe_error_listed_for_an_hour",       FaultKind::goneWithPipeError, 3600000, false, LIBUSB_ERROR_PIPE },
}), [] (const auto& row) { return testNameFrom (row.param.label); });
// clang-format on

TEST_F (UsbLinkTest, ADeviceThatStaysListedButFailsEveryTransferEndsAsAnInternalError)
{
    // Failing transfers on a device the system keeps listing, longer than the link
    // looks: the link gives up after its bounded look and says what libusb said.
    bus.setUnlistDelay (std::chrono::milliseconds (3600000));
    auto& usb = connectedLink();
    device->addFault (faultOn (0x21, FaultKind::goneWithIoError));

    juce::uint32 reply = 0;
    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::InternalError);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), " C=0x21 E=Input/Output Error");
    EXPECT_TRUE (usb.connected);
}

TEST_F (UsbLinkTest, AnswersHeldUntilCloseOrKeptAfterAnErrorAreAllDiscardedAtTheNextOpen)
{
    // Two frames in a row whose answers the device holds until the handle is closed,
    // then a third attempt whose answer the device keeps after an I/O error on its
    // read, and the probe of the next check: four answers wait for the next open.
    const auto words = countingWords (15);
    auto& usb = connectedLink();
    device->addFault (faultOn (0x7a, FaultKind::replyAfterClose));
    device->addFault (faultOn (0x70, FaultKind::replyAfterClose, 0, 1));
    device->addFault (faultOn (0x70, FaultKind::ioErrorReplyKept, 0, 2));
    juce::uint32 reply = 0;

    for (int code = 0x70; code <= 0x7a; ++code)
        usb.transactChunk ((juce::uint8) code, words.data(), reply);

    EXPECT_EQ (usb.transactChunk (0x70, words.data(), reply), CommResult::TimedOut);
    EXPECT_EQ (usb.transactChunk (0x70, words.data(), reply), CommResult::TimedOut);
    EXPECT_EQ (usb.ensureOpen(), CommResult::Ok);

    juce::uint16 value = 0xbeef;
    EXPECT_EQ (usb.transactQuery (0x10, value), CommResult::Ok);
    EXPECT_EQ (value, 1);
    EXPECT_EQ (usb.getSupportInfo().toStdString(), " C=0x10 R=0xfffe0001");
}

TEST_F (UsbLinkTest, AnAnswerBusyBehindOneHeldUntilCloseIsReadyAtTheNextOpen)
{
    // The device holds the first frame's answer until the handle is closed, and is busy
    // with the second one for longer than the link listens; the third frame's answer
    // waits behind both. The device works on while the link's reads time out, held
    // answer in front or not: by the next open all three have come, and are discarded.
    auto& usb = connectedLink();
    device->addFault (faultOn (0x10, FaultKind::replyAfterClose));
    device->addFault (faultOn (0x11, FaultKind::replyAfterDrain));

    juce::uint16 value = 0xbeef;
    juce::uint32 reply = 0;
    EXPECT_EQ (usb.transactQuery (0x10, value), CommResult::TimedOut);
    EXPECT_EQ (usb.transactQuery (0x11, value), CommResult::TimedOut);
    EXPECT_EQ (usb.transactCommand (0x21, reply), CommResult::TimedOut);
    link.reset();

    device->clearFaults();
    auto& again = connectedLink();
    EXPECT_EQ (again.transactQuery (0x11, value), CommResult::Ok);
    EXPECT_EQ (value, 0x0203);
    EXPECT_EQ (again.getSupportInfo().toStdString(), " C=0x11 R=0xfdfc0203");
    EXPECT_EQ (again.transactCommand (0x21, reply), CommResult::Ok);
    EXPECT_EQ (reply, 0xc0u);
}
