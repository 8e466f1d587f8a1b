// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "UsbTestBench.h"

#include "links/BootloaderCommands.h"
#include "upgrade/FirmwareImage.h"
#include "upgrade/FirmwareVersion.h"

#include <functional>

namespace
{
    // A page whose bytes count 00 01 02 ... FF four times over, so that every chunk's
    // bytes can be told apart on the wire.
    const std::vector<juce::uint32>& testPage()
    {
        // Built once, on the first call, and shared by every later call: 256 words, 1024 bytes.
        static const auto words = [] {
            std::vector<juce::uint32> w (256);

            // Word i holds bytes 4i to 4i+3, each taken mod 256, lowest byte first. For example, i
            // = 1 gives 0x07060504, and i = 64 wraps back to 0x03020100.
            for (size_t i = 0; i < w.size(); ++i)
                w[i] = (juce::uint32) ((4 * i) & 0xff) | (juce::uint32) ((4 * i + 1) & 0xff) << 8
                     | (juce::uint32) ((4 * i + 2) & 0xff) << 16 | (juce::uint32) ((4 * i + 3) & 0xff) << 24;

            return w;
        }();

        return words;
    }

    // The CRC the simulated device should compute over testPage(); a checkCrc step sent with it
    // expects the match reply.
    juce::uint32 testPageCrc()
    {
        return wordCrc32 (testPage().data(), testPage().size());
    }

    // Bytes 00 to 0F in little-endian words, so the IV frame's payload reads 00 01 ... 0F on the
    // wire, followed by its complement FF FE ... F0.
    const std::array<juce::uint32, 4> testIv { 0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c };

    // Every non-query operation, built as the page passes build them.
    using StepMaker = std::function<BootloaderStep (USBBulkComm&, CommResult&, juce::uint32& crcReply)>;

    // Each maker has fixed arguments, which the frame tables spell out: page 4 becomes 04 00 00
    // 00, version 0x0181 becomes 81 01 00 00, and the word 0x80000005 keeps bit 31 as 05 00 00 80.
    // Each is followed by the bitwise complement of its four bytes.
    StepMaker makerFor (const std::string& name)
    {
        if (name == "restart") return [] (USBBulkComm& u, CommResult& r, juce::uint32&) { return restartToNormalFirmware (u, r); };
        if (name == "eraseFwVersion") return [] (USBBulkComm& u, CommResult& r, juce::uint32&) { return eraseFwVersion (u, r); };
        if (name == "eraseEmptyPage") return [] (USBBulkComm& u, CommResult& r, juce::uint32&) { return eraseEmptyPage (u, 4, r); };
        if (name == "writeFwVersion") return [] (USBBulkComm& u, CommResult& r, juce::uint32&) { return writeFwVersion (u, 0x0181, r); };
        if (name == "checkCrc") return [] (USBBulkComm& u, CommResult& r, juce::uint32& c) { return checkCrc (u, 0x12345678, c, r); };
        if (name == "programPage") return [] (USBBulkComm& u, CommResult& r, juce::uint32&) { return programPage (u, 0x80000005, r); };
        if (name == "sendAesIv") return [] (USBBulkComm& u, CommResult& r, juce::uint32&) { return sendAesIv (u, testIv, r); };
        if (name == "sendPageData") return [] (USBBulkComm& u, CommResult& r, juce::uint32&) { return sendPageData (u, testPage().data(), r); };

        // Non-fatal failure; the empty std::function it returns throws std::bad_function_call if
        // it is invoked.
        ADD_FAILURE() << "no operation " << name;
        return {};
    }

    // Builds the step and calls it once, keeping only its bool; the CommResult and the CRC reply
    // are thrown away.
    bool run (USBBulkComm& usb, const std::string& name)
    {
        auto result = CommResult::BadResponse;
        juce::uint32 crcReply = 0;
        return makerFor (name) (usb, result, crcReply)();
    }

    // Splits 1024 bytes into 17 chunks of 60 and one of 4 (17 × 60 + 4 = 1024), with codes 0x70 to
    // 0x81. Each frame starts A5, code, 5A, ~code.
    std::vector<std::string> pageDataFrames()
    {
        std::vector<std::string> frames;

        for (int k = 0; k < 18; ++k)
        {
            const auto code = (uint8_t) (0x70 + k);
            Bytes frame { 0xa5, code, 0x5a, (uint8_t) ~code };

            // Byte 60k + i, cut to 8 bits, is the same byte testPage() holds at that offset; chunk
            // 17 carries 1020 to 1023, which become FC FD FE FF.
            for (int i = 0; i < (k < 17 ? 60 : 4); ++i)
                frame.push_back ((uint8_t) (60 * k + i));

            frames.push_back (hexOf (frame));
        }

        return frames;
    }
}

//==============================================================================
// Each operation's frames, byte for byte, on a device that accepts them.
struct ExampleFrames
{
    // Also the test's name, through the name generator at the end of the instantiation.
    const char* label;
    std::vector<const char*> before; // operations that bring the device into the state it needs
    // Performs the operation under test and returns whether it was accepted.
    std::function<bool (USBBulkComm&)> run;
    // Hex strings of the frames expected on the bus, one per frame, in order.
    std::vector<std::string> frames;
};

// Test names and failure messages show the row's label.
static void PrintTo (const ExampleFrames& row, std::ostream* out) { *out << row.label; }

struct BootloaderFrames : ::testing::TestWithParam<ExampleFrames>, UsbTestBench
{};

// The record is cleared after the setup operations, so only the frames of the operation under test
// are compared, and any protocol breach the device noted must be absent.
TEST_P (BootloaderFrames, AreSentByteForByte)
{
    const auto& c = GetParam();
    auto& usb = connectedLink();

    // ASSERT stops the test on a failed setup operation, naming it, rather than comparing frames
    // from a device in the wrong state.
    for (auto* name : c.before)
        ASSERT_TRUE (run (usb, name)) << name;

    bus.clearRecord();
    EXPECT_TRUE (c.run (usb));
    EXPECT_EQ (hexOf (framesSent()), c.frames);
    EXPECT_EQ (device->state().violations, std::vector<std::string> {});
}

// Captures the pointer to a string literal, which lives for the whole program.
static const auto stepNamed = [] (const char* name) { return [name] (USBBulkComm& usb) { return run (usb, name); }; };

// clang-format off
INSTANTIATE_TEST_SUITE_P (Operations, BootloaderFrames, ::testing::ValuesIn (std::vector<ExampleFrames> {
    { "restart", {}, stepNamed ("restart"), { "A5 01 5A FE" } },
    { "erase_FW_version", {}, stepNamed ("eraseFwVersion"), { "A5 21 5A DE" } },
    { "query_device_type", {}, [] (USBBulkComm& usb) { juce::uint16 v = 0; return readDeviceType (usb, v) == CommResult::Ok && v == 1; },
      { "A5 10 5A EF" } },
    { "query_device_value", {}, [] (USBBulkComm& usb) { juce::uint16 v = 0; return readDeviceValue (usb, v) == CommResult::Ok && v == 0x0203; },
      { "A5 11 5A EE" } },
    { "erase_empty_page_4", {}, stepNamed ("eraseEmptyPage"), { "A5 20 5A DF 04 00 00 00 FB FF FF FF" } },
    { "write_FW_version_0x181", { "eraseFwVersion" }, stepNamed ("writeFwVersion"), { "A5 27 5A D8 81 01 00 00 7E FE FF FF" } },
    { "check_CRC", { "sendPageData" },
      [] (USBBulkComm& usb)
      {
          // 0x12345678 is not the CRC of the page sent beforehand, so the step passes only when
          // the device answers with the mismatch reply.
          auto result = CommResult::BadResponse;
          juce::uint32 reply = 0;
          return checkCrc (usb, 0x12345678, reply, result)() && reply == Bootloader::ReplyCrcMismatch;
      },
      { "A5 30 5A CF 78 56 34 12 87 A9 CB ED" } },
    { "program_page_with_bit_31", {},
      [] (USBBulkComm& usb)
      {
          // The device programs only a page whose CRC it has just matched.
          auto result = CommResult::BadResponse;
          juce::uint32 reply = 0;

          // Programming needs the IV, the page data and a CRC match first; the chain stops at the
          // first step that fails.
          if (! (run (usb, "sendAesIv") && run (usb, "sendPageData") && checkCrc (usb, testPageCrc(), reply, result)()
                 && reply == Bootloader::ReplyCrcMatch))
              return false;

          // The fixture cleared the record before this lambda ran, so the setup frames would
          // otherwise be compared too; the lambda has no fixture, so it reaches the bus through
          // get().
          SimulatedUsbBus::get().clearRecord();
          return programPage (usb, 0x80000005, result)();
      },
      { "A5 37 5A C8 05 00 00 80 FA FF FF 7F" } },
    { "send_AES_IV", {}, stepNamed ("sendAesIv"),
      { "A5 38 5A C7 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F FF FE FD FC FB FA F9 F8 F7 F6 F5 F4 F3 F2 F1 F0" } },
    { "send_page_data", {}, stepNamed ("sendPageData"), pageDataFrames() },
}), [] (const auto& row) { return std::string (row.param.label); });
// clang-format on

TEST (BootloaderPageDataFrames, FirstAndLastChunkAsOnTheWire)
{
    // The two ends of the chunk sequence, spelled out.
    const auto frames = pageDataFrames();
    ASSERT_EQ (frames.size(), 18u);
    // Four header bytes, then the payload starting at byte 00.
    EXPECT_EQ (frames.front().substr (0, 24), "A5 70 5A 8F 00 01 02 03 ");
    // 64 bytes at three characters each ("XX "), with no space after the last one: 191 characters.
    EXPECT_EQ (frames.front().size(), 64u * 3 - 1);
    // Code 0x81, complement 0x7E, then the four bytes 1020 to 1023 taken mod 256.
    EXPECT_EQ (frames.back(), "A5 81 5A 7E FC FD FE FF");
}

//==============================================================================
// Which reply words each operation accepts. The device answers the given word to the
// given code; every other frame is answered as the device would.
struct ReplyCase
{
    const char* label;
    // Name passed to makerFor().
    const char* operation;
    // Command code whose reply is replaced by word.
    int code;
    juce::uint32 word;
    // Whether the step returns true for that reply.
    bool accepted;
    // Frames on the bus once the step returns, which shows where the operation stopped.
    size_t framesSent;
};

// Test names and failure messages show the row's label.
static void PrintTo (const ReplyCase& row, std::ostream* out) { *out << row.label; }

struct BootloaderReplyWord : ::testing::TestWithParam<ReplyCase>, UsbTestBench
{};

// The table shows that one exact 32-bit word is accepted, and a word with extra bits in any byte
// is refused. Most commands take 0xc0, checkCrc takes 0xc7 or 0xd7, page-data chunks before the
// last take 0xc1, and the last chunk takes 0xc0.
TEST_P (BootloaderReplyWord, IsComparedAsAWholeWord)
{
    const auto& c = GetParam();
    auto& usb = connectedLink();
    device->addFault (faultOn (c.code, FaultKind::wrongReply, c.word));

    auto result = CommResult::BadResponse;
    // Preset to a value no row uses, so the check below proves that checkCrc stored the word.
    juce::uint32 crcReply = 0x5555;
    auto step = makerFor (c.operation) (usb, result, crcReply);

    EXPECT_EQ (step(), c.accepted);
    // Refusing a reply leaves the USB result Ok; only transport failures change it.
    EXPECT_EQ (result, CommResult::Ok); // a wrong word is not a USB failure
    ASSERT_EQ (bus.frames().size(), c.framesSent);

    if (std::string (c.operation) == "checkCrc")
    {
        // checkCrc hands back the raw word even when it refuses it.
        EXPECT_EQ (crcReply, c.word);
    }

    // A refused word ends the operation at its frame, and the support text shows it.
    if (! c.accepted)
    {
        EXPECT_EQ (codesSent().back(), c.code);
        // Hex without leading zeros; for example, sendAesIv_C1 gives " C=0x38 R=0xc1".
        EXPECT_EQ (usb.getSupportInfo(), " C=0x" + juce::String::toHexString (c.code) + " R=0x" + juce::String::toHexString ((juce::int64) c.word));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Operations, BootloaderReplyWord, ::testing::ValuesIn (std::vector<ReplyCase> {
    { "restart_C0",                  "restart",        0x01, 0xc0,       true,  1 },
    { "restart_C1",                  "restart",        0x01, 0xc1,       false, 1 },
    { "restart_zero",                "restart",        0x01, 0x00,       false, 1 },
    { "eraseFwVersion_C0",           "eraseFwVersion", 0x21, 0xc0,       true,  1 },
    { "eraseFwVersion_complemented", "eraseFwVersion", 0x21, 0xff3f00c0, false, 1 },
    { "eraseFwVersion_C7",           "eraseFwVersion", 0x21, 0xc7,       false, 1 },
    { "eraseEmptyPage_C0",           "eraseEmptyPage", 0x20, 0xc0,       true,  1 },
    { "eraseEmptyPage_D7",           "eraseEmptyPage", 0x20, 0xd7,       false, 1 },
    { "writeFwVersion_C0",           "writeFwVersion", 0x27, 0xc0,       true,  1 },
    { "writeFwVersion_second_byte",  "writeFwVersion", 0x27, 0x01c0,     false, 1 },
    { "programPage_C0",              "programPage",    0x37, 0xc0,       true,  1 },
    { "programPage_top_byte",        "programPage",    0x37, 0xc00000c0, false, 1 },
    { "sendAesIv_C0",                "sendAesIv",      0x38, 0xc0,       true,  1 },
    { "sendAesIv_C1",                "sendAesIv",      0x38, 0xc1,       false, 1 },
    { "checkCrc_match",              "checkCrc",       0x30, 0xc7,       true,  1 },
    { "checkCrc_mismatch",           "checkCrc",       0x30, 0xd7,       true,  1 },
    { "checkCrc_C0",                 "checkCrc",       0x30, 0xc0,       false, 1 },
    { "checkCrc_complemented_match", "checkCrc",       0x30, 0xff3800c7, false, 1 },
    { "checkCrc_mismatch_shifted",   "checkCrc",       0x30, 0xd700,     false, 1 },
    { "pageData_last_C0",            "sendPageData",   0x81, 0xc0,       true,  18 },
    { "pageData_last_C1",            "sendPageData",   0x81, 0xc1,       false, 18 },
    { "pageData_first_C1",           "sendPageData",   0x70, 0xc1,       true,  18 },
    { "pageData_first_C0",           "sendPageData",   0x70, 0xc0,       false, 1 },
    { "pageData_sixth_C0",           "sendPageData",   0x75, 0xc0,       false, 6 },
    { "pageData_next_to_last_C0",    "sendPageData",   0x80, 0xc0,       false, 17 },
    { "pageData_complemented_C1",    "sendPageData",   0x70, 0xff3e00c1, false, 1 },
}), [] (const auto& row) { return std::string (row.param.label); });
// clang-format on

//==============================================================================
// A failed transaction fails the operation with its CommResult; "check CRC" then has no reply.
struct FailureCase
{
    // Also the test's name.
    const char* label;
    const char* operation;
    int code;
    // Fault injected on the frame with this code. The rows map timeouts to TimedOut, disconnects
    // to Disconnected, and pipe, I/O, short write and short reply to InternalError.
    FaultKind fault;
    CommResult result;
    // Frames sent up to and including the one that failed; for example, 11 when chunk 0x7a is the
    // one that disconnects.
    size_t framesSent;
};

// Test names and failure messages show the row's label.
static void PrintTo (const FailureCase& row, std::ostream* out) { *out << row.label; }

struct BootloaderTransactionFailure : ::testing::TestWithParam<FailureCase>, UsbTestBench
{};

TEST_P (BootloaderTransactionFailure, FailsTheOperationWithItsResult)
{
    const auto& c = GetParam();
    auto& usb = connectedLink();
    device->addFault (faultOn (c.code, c.fault));

    auto result = CommResult::BadResponse;
    // Preset so the check below proves that a failed checkCrc clears the reply to 0.
    juce::uint32 crcReply = 0x5555;
    auto step = makerFor (c.operation) (usb, result, crcReply);

    EXPECT_FALSE (step());
    EXPECT_EQ (result, c.result);
    ASSERT_EQ (bus.frames().size(), c.framesSent);
    // The operation sends nothing after the failed frame.
    EXPECT_EQ (codesSent().back(), c.code);

    if (std::string (c.operation) == "checkCrc")
    {
        EXPECT_EQ (crcReply, 0u);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Operations, BootloaderTransactionFailure, ::testing::ValuesIn (std::vector<FailureCase> {
    { "restart_read_timeout",        "restart",        0x01, FaultKind::readTimeout,      CommResult::TimedOut,      1 },
    { "eraseFwVersion_gone",         "eraseFwVersion", 0x21, FaultKind::disconnect,       CommResult::Disconnected,  1 },
    { "eraseEmptyPage_pipe",         "eraseEmptyPage", 0x20, FaultKind::pipeError,        CommResult::InternalError, 1 },
    { "writeFwVersion_short_write",  "writeFwVersion", 0x27, FaultKind::shortWrite,       CommResult::InternalError, 1 },
    { "programPage_write_timeout",   "programPage",    0x37, FaultKind::writeTimeout,     CommResult::TimedOut,      1 },
    { "sendAesIv_io_error",          "sendAesIv",      0x38, FaultKind::ioError,          CommResult::InternalError, 1 },
    { "checkCrc_read_timeout",       "checkCrc",       0x30, FaultKind::readTimeout,      CommResult::TimedOut,      1 },
    { "checkCrc_gone_before_reply",  "checkCrc",       0x30, FaultKind::disconnectOnRead, CommResult::Disconnected,  1 },
    { "checkCrc_short_reply",        "checkCrc",       0x30, FaultKind::shortReply,       CommResult::InternalError, 1 },
    { "pageData_first_timeout",      "sendPageData",   0x70, FaultKind::writeTimeout,     CommResult::TimedOut,      1 },
    { "pageData_eleventh_gone",      "sendPageData",   0x7a, FaultKind::disconnect,       CommResult::Disconnected,  11 },
    { "pageData_last_pipe",          "sendPageData",   0x81, FaultKind::pipeError,        CommResult::InternalError, 18 },
}), [] (const auto& row) { return std::string (row.param.label); });
// clang-format on

//==============================================================================
struct BootloaderCommandTest : ::testing::Test, UsbTestBench
{};

TEST_F (BootloaderCommandTest, RetriedPageDataStartsAgainAtTheFirstChunk)
{
    auto& usb = connectedLink();
    // The ninth chunk's reply times out, after chunks 0x70 to 0x78 have gone out.
    device->addFault (faultOn (0x78, FaultKind::readTimeout));

    auto result = CommResult::Ok;
    auto step = sendPageData (usb, testPage().data(), result);

    EXPECT_FALSE (step());
    EXPECT_EQ (result, CommResult::TimedOut);
    EXPECT_EQ (codesSent(), (std::vector<int> { 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78 }));

    bus.clearRecord();
    // Calling the same step object again resends all 18 chunks from 0x70, not from the chunk that
    // failed.
    EXPECT_TRUE (step());
    EXPECT_EQ (result, CommResult::Ok);
    EXPECT_EQ (hexOf (framesSent()), pageDataFrames());

    // The device holds the page as a whole, not the two attempts spliced together.
    juce::uint32 reply = 0;
    // The CRC of the whole page matches, so the device kept no bytes from the failed attempt.
    EXPECT_TRUE (checkCrc (usb, testPageCrc(), reply, result)());
    EXPECT_EQ (reply, (juce::uint32) Bootloader::ReplyCrcMatch);
    EXPECT_EQ (device->state().violations, std::vector<std::string> {});
}

TEST_F (BootloaderCommandTest, DeviceTypeQueryGivesTheValueOfItsReply)
{
    // 01 00 FE FF is the device this program upgrades; 10 00 EF FF a different one.
    const struct
    {
        juce::uint16 deviceType;
        // The reply's four bytes: the 16-bit value low byte first, then the complement of those
        // two bytes.
        Bytes replyOnWire;
    } cases[] = {
        { 1, { 0x01, 0x00, 0xfe, 0xff } },
        { 16, { 0x10, 0x00, 0xef, 0xff } },
    };

    for (const auto& c : cases)
    {
        // Set before connectedLink() so that the link the query uses sees this type.
        device->deviceType = c.deviceType;
        auto& usb = connectedLink();
        juce::uint16 value = 0xbeef;

        EXPECT_EQ (readDeviceType (usb, value), CommResult::Ok);
        EXPECT_EQ (value, c.deviceType);
        ASSERT_EQ (bus.frames().size(), 1u);
        // For example, type 16 is 10 00 on the wire, and its complement EF FF follows.
        EXPECT_EQ (hexOf (wireBytes ({ bus.frames()[0].reply })), hexOf (c.replyOnWire));
    }
}

TEST_F (BootloaderCommandTest, QueriesLeaveTheValueAloneUnlessOk)
{
    auto& usb = connectedLink();
    // Each fault fires once: the third query below, with no fault left, gets the real value.
    device->addFault (faultOn (0x10, FaultKind::badComplement));
    device->addFault (faultOn (0x11, FaultKind::readTimeout));
    juce::uint16 value = 0xbeef;

    EXPECT_EQ (readDeviceType (usb, value), CommResult::BadResponse);
    // A failed query leaves the caller's value as it was.
    EXPECT_EQ (value, 0xbeef);
    EXPECT_EQ (readDeviceValue (usb, value), CommResult::TimedOut);
    EXPECT_EQ (value, 0xbeef);
    EXPECT_EQ (readDeviceValue (usb, value), CommResult::Ok);
    EXPECT_EQ (value, 0x0203);
}

//==============================================================================
// One whole upgrade's worth of operations, in the order the upgrade sends them, with the
// embedded firmware against the simulated bootloader.
TEST_F (BootloaderCommandTest, WholeUpgradeLeavesTheFirmwareInFlash)
{
    FirmwareImage firmware;
    // Zero means the embedded image loaded and passed its own checks.
    ASSERT_EQ (firmware.loadAndVerify(), 0);
    ASSERT_EQ (firmware.pageCount, 75);

    auto& usb = connectedLink();
    auto result = CommResult::Ok;
    juce::uint32 crcReply = 0;
    std::vector<juce::uint32> page (FirmwareImage::wordsPerPage);

    juce::uint16 value = 0;
    ASSERT_EQ (readDeviceType (usb, value), CommResult::Ok);
    ASSERT_EQ (value, 1);
    ASSERT_EQ (readDeviceValue (usb, value), CommResult::Ok);

    // Verification: every page is sent and CRC-checked, nothing written.
    for (int record = 0; record < firmware.pageCount; ++record)
    {
        firmware.copyPageData (record, page.data());
        ASSERT_TRUE (sendPageData (usb, page.data(), result)()) << record;
        ASSERT_TRUE (checkCrc (usb, firmware.pageCrc (record), crcReply, result)()) << record;
        ASSERT_EQ (crcReply, (juce::uint32) Bootloader::ReplyCrcMatch) << record;
    }

    // The verification pass only sends and checks pages; the device writes nothing until
    // programPage.
    EXPECT_TRUE (device->state().flash.empty());

    // Writing.
    ASSERT_TRUE (sendAesIv (usb, firmware.aesIv(), result)());
    ASSERT_TRUE (eraseFwVersion (usb, result)());

    for (int record = 0; record < firmware.pageCount; ++record)
    {
        firmware.copyPageData (record, page.data());
        ASSERT_TRUE (sendPageData (usb, page.data(), result)()) << record;
        ASSERT_TRUE (checkCrc (usb, firmware.pageCrc (record), crcReply, result)()) << record;
        ASSERT_EQ (crcReply, (juce::uint32) Bootloader::ReplyCrcMatch) << record;
        ASSERT_TRUE (programPage (usb, firmware.pageWord (record), result)()) << record;
    }

    // Ten further pages, 22 to 31, are erased.
    for (juce::uint32 emptyPage = 22; emptyPage <= 31; ++emptyPage)
        ASSERT_TRUE (eraseEmptyPage (usb, emptyPage, result)()) << emptyPage;

    const auto version = encodeFirmwareVersion ("3.1");
    // Version "3.1" encodes to 0x0181, the word written below.
    ASSERT_EQ (version, 0x0181);
    ASSERT_TRUE (writeFwVersion (usb, version, result)());
    ASSERT_TRUE (restartToNormalFirmware (usb, result)());
    EXPECT_EQ (result, CommResult::Ok);

    // What the device ended with.
    const auto state = device->state();
    EXPECT_EQ (state.violations, std::vector<std::string> {});
    // 2 queries, 75 pages × (18 chunks + CRC), IV, version erase, 75 × (18 + CRC + program), 10
    // erases, version write and restart: 2941 frames.
    EXPECT_EQ (state.framesReceived, 2 + 75 * 19 + 2 + 75 * 20 + 10 + 2);

    std::vector<juce::uint32> pageWords;
    int pagesWithBit31 = 0;

    for (int record = 0; record < firmware.pageCount; ++record)
    {
        const auto word = firmware.pageWord (record);
        pageWords.push_back (word);
        // Counts the pages whose word has bit 31 set, for the check below that at least one does.
        pagesWithBit31 += (word & 0x80000000u) != 0 ? 1 : 0;

        // The record's data bytes exactly as they lie in the image file.
        const auto* data = static_cast<const uint8_t*> (firmware.imageData.getData())
                         + FirmwareImage::recordOffset ((size_t) record) + FirmwareImage::pageDataOffset;
        const Bytes bytes (data, data + FirmwareImage::pageDataSize);

        // Flash is keyed by the page number alone; bit 31 and any other bits outside the mask are
        // stripped.
        const auto stored = state.flash.find (word & FirmwareImage::pageNumberMask);
        ASSERT_NE (stored, state.flash.end()) << "page " << (word & FirmwareImage::pageNumberMask);
        EXPECT_TRUE (stored->second == bytes) << "page " << stored->first;
    }

    EXPECT_EQ (state.flash.size(), 75u);
    // The device saw each page word whole, bit 31 included, in record order.
    EXPECT_EQ (state.programmedPageWords, pageWords);
    EXPECT_GT (pagesWithBit31, 0); // so that passing bit 31 through is tested at all
    EXPECT_EQ (state.erasedPages, (std::vector<uint32_t> { 22, 23, 24, 25, 26, 27, 28, 29, 30, 31 }));
    EXPECT_EQ (state.storedVersion, 0x0181u);
    EXPECT_TRUE (state.restarted);
    EXPECT_EQ (state.iv, firmware.aesIv());

    // No frame in the whole upgrade needed an error path.
    for (const auto& frame : bus.frames())
        ASSERT_TRUE (frame.writeResult == 0 && frame.readResult == 0 && frame.replied);

    // The bootloader has left the bus: libusb no longer lists it.
    EXPECT_FALSE (bus.isAttached (device));
    bus.clearRecord();
    // After the restart, opening fails as Disconnected, and the old handle is only released and
    // closed.
    EXPECT_EQ (usb.ensureOpen(), CommResult::Disconnected);
    EXPECT_EQ (bus.calls(), (Calls { "release 0", "close" }));
}
