/*
 * Exercises the Kestro distance sensor driver against a simulated QRXPi board whose clock is also
 * simulated, so waiting times can be compared exactly. A test builds a driver on the shared board,
 * then either injects frames directly or attaches a fake sensor that answers parameter requests,
 * and checks return values, outputs, sent frames and elapsed milliseconds. The driver picks up
 * frames in two ways: single frames by identifier from the board's store, and queued frames from a
 * receive stream, which the zone reader and the dump both drain. Zone data can be assembled only
 * once the resolution is known, so the stream tests either let the driver read parameter 5 or
 * write it first.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "sim_can_support.hpp"
#include "korvane_driver/kestro.hpp"
#include "qrxpi_hal/QRXPi.h"
#include "qrxpi_hal/sim/sim_board.hpp"

namespace korvane_driver {
namespace {

using qrx::sim::Call;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using testing::ConsoleCapture;

using testing::bytesOf;
using testing::frame;
using testing::kBit31;
using testing::ScopedEnv;

// Builds the full identifier for any sensor, so expected values follow the driver's own address
// layout; the layout itself is pinned with literal numbers in the KestroAddress test.
uint32_t id(uint8_t can_id, uint32_t api) { return Kestro::GetAddressForCanID(can_id, api); }

// Seven-byte reply layout: parameter, status, the value with its low byte first, then the
// operation (1 for a write, 0 for a read). With value 0x11223344 the bytes in the middle are 44 33
// 22 11.
std::vector<uint8_t> paramReply(uint8_t param, uint8_t status, uint32_t value, uint8_t op)
{
  return {param, status, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24), op};
}

// A sensor on the simulated bus that answers parameter requests of any CAN id from its
// own table. Writes with status 0 or 4 change the table.
struct FakeSensor {
  // A parameter that was never set reads as 0, because the lookup in attach inserts a zero entry.
  std::map<uint8_t, uint32_t> params;
  std::map<uint8_t, uint8_t> status;      // per parameter; default 0
  std::map<uint8_t, uint32_t> reply_value; // per parameter: value to report instead
  // A write to a silent parameter also leaves the table as it was, since the responder returns
  // before it stores anything.
  std::vector<uint8_t> silent;            // parameters that get no reply
  std::vector<std::pair<uint8_t, uint8_t>> requests;  // (op, param) in order

  // The responder keeps a pointer to this object, so the sensor must stay alive and must not be
  // moved while requests can still reach the board. The default delay makes an answered
  // transaction take 10 ms of simulated time.
  void attach(qrx::sim::Board & board, microseconds delay = milliseconds(10))
  {
    // The mask drops the low seven bits: six of CAN id plus the lowest API bit. API 18 (0x480) and
    // API 19 (0x4C0) therefore both match, for any CAN id.
    board.add_responder(0x06090480u, 0x1FFFFF80u, delay, [this](const sQRXCANMessage & sent) {
      std::vector<sQRXCANMessage> out;
      const uint8_t can_id = sent.messageID & 0x3Fu;
      // For identifier 0x06090485 the low 16 bits are 0x0485, and shifting out the six id bits
      // leaves API 18, a write.
      const uint32_t api = ((sent.messageID & 0xFFFFu) >> 6);
      if (api != 18 && api != 19) {
        return out;
      }
      const uint8_t op = api == 18 ? 1 : 0;
      const uint8_t param = sent.data[0];
      // Logged before the silent check, so the request counts in the tests include requests that
      // got no answer.
      requests.emplace_back(op, param);
      for (uint8_t p : silent) {
        if (p == param) {
          return out;
        }
      }
      const uint8_t st = status.count(param) != 0 ? status[param] : 0;
      if (op == 1 && (st == 0 || st == 4)) {
        // The top byte is widened before its shift, because a byte of 0x80 or more shifted by 24
        // would not fit a signed int.
        params[param] = static_cast<uint32_t>(sent.data[1]) | (sent.data[2] << 8) |
                        (sent.data[3] << 16) | (static_cast<uint32_t>(sent.data[4]) << 24);
      }
      // After a refused write this reports the value still in the table, not the one that was
      // sent, unless reply_value overrides it.
      const uint32_t value = reply_value.count(param) != 0 ? reply_value[param] : params[param];
      // The reply goes out under the CAN id the request was addressed to. One sensor object can
      // thus keep answering after the driver has moved to a new id.
      out.push_back(frame(Kestro::GetAddressForCanID(can_id, 20), paramReply(param, st, value, op)));
      return out;
    });
  }

  int count(uint8_t op, uint8_t param) const
  {
    int n = 0;
    for (const auto & r : requests) {
      n += (r.first == op && r.second == param) ? 1 : 0;
    }
    return n;
  }
};

const testing::CanDriverTexts kTexts{
  "Kestro", "0x0609xxxx", "KESTRO_CAN_CHANNEL", "./kestro_probe"};

class KestroTest : public testing::SimCanDriverTest {
protected:
  KestroTest() : SimCanDriverTest(kTexts) {}

  // The simulated board is shared by all drivers a test makes, so two of them with different CAN
  // ids can be alive at once.
  std::unique_ptr<Kestro> make(uint8_t can_id = 5) { return makeQuiet<Kestro>(can_id); }
};

// ---------------------------------------------------------------- construction

TEST_F(KestroTest, ConstructionOpensTheFamilyStreamAndGoesOnTheBus)
{
  expectStartsOnTheFamilyStream<Kestro>(5, 0x06090000u);
}

using testing::ChannelCase;

class KestroChannel : public KestroTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(KestroChannel, IsReadPrintedAndReturned)
{
  expectChannelRead<Kestro>(GetParam(), 9);
}

// Only the exact text "1" selects channel 1. A trailing blank, a second digit, empty text or an
// unset variable all end at channel 0.
INSTANTIATE_TEST_SUITE_P(
  Env, KestroChannel,
  ::testing::Values(ChannelCase{"Unset", nullptr, 0}, ChannelCase{"One", "1", 1},
                    ChannelCase{"Zero", "0", 0}, ChannelCase{"OneWithBlank", "1 ", 0},
                    ChannelCase{"Eleven", "11", 0}, ChannelCase{"Empty", "", 0}),
  testing::channelCaseName);

TEST_F(KestroTest, TheChannelFlagFollowsTheLatestConstruction)
{
  {
    // The variable is set only inside this block, so the second construction below runs without it
    // and has to overwrite the class-wide channel rather than leave it at 1.
    ScopedEnv env("KESTRO_CAN_CHANNEL", "1");
    auto first = make(1);
    EXPECT_EQ(Kestro::GetCANChannel(), 1);
  }
  auto second = make(2);
  EXPECT_EQ(Kestro::GetCANChannel(), 0);
}

TEST_F(KestroTest, OutOfRangeIdOpensNothing)
{
  expectOutOfRangeOpensNothing<Kestro>(64, "Kestro CAN ID 64 is out of range (0..63).\n");
}

// An id above 63 spills into the API bits: the requests would go out under other frames'
// identifiers (CAN id 0's parameter reply for 64), so none goes out at all.
TEST_F(KestroTest, OutOfRangeIdSendsNothing)
{
  for (const int id : {64, 65, 127, 200, 255}) {
    SCOPED_TRACE(id);
    sim_->clear_sent_frames();
    // Collects the constructor's out-of-range message for each id, which is not what this test
    // checks.
    ConsoleCapture cap;
    Kestro driver(static_cast<uint8_t>(id), pi_);
    const uint8_t data[8] = {};
    EXPECT_FALSE(driver.Write(driver.GetAddress(Kestro::kApiConfigRequest), data, 8, 0));
    EXPECT_FALSE(driver.RequestConfig());
    EXPECT_EQ(driver.SetParam(Kestro::kParamFrequencyHz, 10, nullptr, 20), -1);
    EXPECT_EQ(driver.GetParam(Kestro::kParamFrequencyHz, nullptr, 20), -1);
    uint8_t seq = 0;
    uint8_t zones = 0;
    int16_t distances[64] = {};
    driver.ReadDataStreamCAN2(&seq, &zones, distances, 64);
    // Checked after all the operations, so one stray frame from any of them fails the id named by
    // the trace.
    EXPECT_TRUE(sim_->sent_frames().empty());
  }
}

TEST_F(KestroTest, UnusableBoardOpensNothing)
{
  {
    ConsoleCapture cap;
    Kestro no_board(3, nullptr);
    EXPECT_EQ(cap.text(), "Kestro: QRXPi not open.\n");
  }
  // Has to come before the board is constructed, because it affects only the next construction.
  qrx::sim::not_open_on_next_construction();
  auto closed = std::make_shared<QRXPi>(false, 50);
  ConsoleCapture cap;
  Kestro kestro(3, closed);
  EXPECT_EQ(cap.text(), "Kestro: QRXPi not open.\n");
  EXPECT_TRUE(qrx::sim::board_of(*closed)->receive_streams().empty());
}

TEST_F(KestroTest, WithoutABoardEveryOperationFailsQuietly)
{
  std::unique_ptr<Kestro> k;
  {
    // The construction message is captured separately, so that the second capture can demand that
    // the operations themselves print nothing.
    ConsoleCapture quiet;
    k = std::make_unique<Kestro>(3, nullptr);
  }
  ConsoleCapture cap;
  const uint8_t data[8] = {};
  uint8_t buffer[8] = {};
  int16_t distances[16] = {};
  // A non-zero start value shows that a failed GetZoneMask leaves the caller's variable alone.
  uint64_t mask = 7;
  EXPECT_FALSE(k->Write(id(3, 16), data, 8, 0));
  EXPECT_FALSE(k->RequestConfig());
  EXPECT_EQ(k->Read(id(3, 17), buffer, 8), 0u);
  EXPECT_EQ(k->ReadCached(id(3, 17), buffer, 8), 0u);
  EXPECT_FALSE(k->GetConfigResponse(buffer, 8));
  EXPECT_EQ(k->ParamTransaction(0, 5, 0, nullptr, 100), -1);
  EXPECT_EQ(k->GetZoneMask(&mask), -1);
  EXPECT_EQ(mask, 7u);
  EXPECT_EQ(k->ReadDataStreamCAN2(nullptr, nullptr, distances, 16), -1);
  k->DumpReceiveStream(10);
  EXPECT_EQ(cap.text(), "");
}

using testing::StartFault;

class KestroStartFault : public KestroTest, public ::testing::WithParamInterface<StartFault> {};

TEST_P(KestroStartFault, IsPrintedAndStartUpGoesOn)
{
  expectStartFaultPrinted<Kestro>(GetParam(), 5);
}

INSTANTIATE_TEST_SUITE_P(
  Faults, KestroStartFault, ::testing::ValuesIn(testing::startFaults(kTexts)),
  testing::startFaultName);

// ---------------------------------------------------------------- ids and frames

TEST(KestroAddress, PutsTheCanIdInTheLowSixBits)
{
  // The API number sits directly above the six id bits: 20 shifted left by 6 is 0x500, and id 63
  // adds 0x3F, giving 0x0609053F. API 19 with id 1 gives 0x4C0 + 1 = 0x4C1.
  EXPECT_EQ(Kestro::GetAddressForCanID(63, 20), 0x0609053Fu);
  EXPECT_EQ(Kestro::GetAddressForCanID(0, 1), 0x06090040u);
  EXPECT_EQ(Kestro::GetAddressForCanID(0, 16), 0x06090400u);
  EXPECT_EQ(Kestro::GetAddressForCanID(1, 19), 0x060904C1u);
}

TEST_F(KestroTest, GetAddressUsesTheOwnCanId)
{
  auto k = make(63);
  EXPECT_EQ(k->GetAddress(20), 0x0609053Fu);
  auto k0 = make(0);
  EXPECT_EQ(k0->GetAddress(1), 0x06090040u);
}

TEST_F(KestroTest, WriteSendsAtMostEightBytesOnce)
{
  auto k = make();
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(k->Write(0x06090123u, data, 3, 0));
  // Ten bytes are offered, but a classic CAN frame holds eight. The rest is dropped and the write
  // still succeeds.
  ASSERT_TRUE(k->Write(0x06090124u, data, 10, 0));
  const auto sent = sim_->sent_frames();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].message.messageID, 0x06090123u);
  EXPECT_EQ(bytesOf(sent[0].message), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(sent[1].message.dataSize, 8);
  EXPECT_EQ(bytesOf(sent[1].message), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(sent[1].period_ms, 0);

  // Null data, a send error and a closed board each make Write return false. The frame count at
  // the end stays at two, so none of these attempts was logged as sent.
  EXPECT_FALSE(k->Write(0x06090123u, nullptr, 3, 0));
  sim_->fail_next(Call::SendMessage, QRXERR_CAN_MODE);
  EXPECT_FALSE(k->Write(0x06090123u, data, 3, 0));
  sim_->fail_next(Call::IsOpen, 0);
  EXPECT_FALSE(k->Write(0x06090123u, data, 3, 0));
  EXPECT_EQ(sim_->sent_frames().size(), 2u);
}

TEST_F(KestroTest, RequestConfigSendsEightZeroBytes)
{
  auto k = make(5);
  ASSERT_TRUE(k->RequestConfig());
  const auto sent = sim_->sent_frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message.messageID, id(5, 16));
  EXPECT_EQ(bytesOf(sent[0].message), std::vector<uint8_t>(8, 0));
  sim_->fail_next(Call::SendMessage, QRXERR_CAN_MODE);
  EXPECT_FALSE(k->RequestConfig());
}

TEST_F(KestroTest, ReadCachedCopiesAtMostTheFrame)
{
  auto k = make(5);
  uint8_t buffer[64];

  // The 0xCC filling makes any byte written past the end of the frame visible.
  std::memset(buffer, 0xCC, sizeof(buffer));
  EXPECT_EQ(k->ReadCached(id(5, 17), buffer, sizeof(buffer)), 0u);  // nothing stored

  sim_->inject(frame(id(5, 17), {1, 2, 3, 4, 5, 6, 7, 8}, 0));  // length byte 0 reads as 8
  EXPECT_EQ(k->ReadCached(id(5, 17), buffer, sizeof(buffer)), 8u);
  EXPECT_EQ(buffer[7], 8);
  EXPECT_EQ(buffer[8], 0xCC);

  // This shorter frame replaces the eight-byte one under the same id. The read must return three
  // bytes and not let old bytes from the earlier frame through, hence the check on buffer[3].
  sim_->inject(frame(id(5, 17), {9, 8, 7}));
  std::memset(buffer, 0xCC, sizeof(buffer));
  EXPECT_EQ(k->Read(id(5, 17), buffer, sizeof(buffer)), 3u);
  EXPECT_EQ(buffer[2], 7);
  EXPECT_EQ(buffer[3], 0xCC);

  // A short buffer takes only its own length.
  EXPECT_EQ(k->Read(id(5, 17), buffer, 2), 2u);
  // The same frame has already been read twice, so reading does not consume it. These calls yield
  // 0 only because of the zero length and the null buffer.
  EXPECT_EQ(k->Read(id(5, 17), buffer, 0), 0u);
  EXPECT_EQ(k->Read(id(5, 17), nullptr, 8), 0u);

  // A frame stored only under the bit-31 form is found too.
  sim_->inject(frame(id(5, 2) | kBit31, {4, 4, 4, 4}));
  EXPECT_EQ(k->Read(id(5, 2), buffer, 8), 4u);
}

TEST_F(KestroTest, GetConfigResponseNeedsEightBytes)
{
  auto k = make(5);
  uint8_t buffer[64] = {};
  EXPECT_FALSE(k->GetConfigResponse(buffer, 64));  // none stored
  sim_->inject(frame(id(5, 17), {3, 1, 0, 0, 5, 0}));
  EXPECT_FALSE(k->GetConfigResponse(buffer, 64));  // 6 bytes only
  sim_->inject(frame(id(5, 17), {3, 1, 0, 0, 5, 0, 0, 0}));
  // A complete frame is stored at this point, so the refusal comes from the buffer size alone.
  uint8_t seven[7] = {};
  EXPECT_FALSE(k->GetConfigResponse(seven, 7));
  EXPECT_FALSE(k->GetConfigResponse(nullptr, 64));
  EXPECT_TRUE(k->GetConfigResponse(buffer, 64));
  EXPECT_EQ(buffer[0], 3);
  EXPECT_EQ(buffer[4], 5);
}

TEST_F(KestroTest, GetConfigResponseWithASmallBufferLeavesTheFrameUnread)
{
  auto k = make(5);
  sim_->inject(frame(id(5, 17), {3, 1, 0, 0, 5, 0, 0, 0}));
  uint8_t seven[7] = {};
  EXPECT_FALSE(k->GetConfigResponse(seven, 7));
  // The frame was not fetched, so it is still new to the next reader of the store.
  int32_t error = 0;
  sQRXTimestampedCANMessage m;
  uint64_t ts = 0;
  // Starts as true, so a false afterwards must have been written by the board.
  bool already = true;
  ASSERT_TRUE(pi_->can.GetBlackboardEntry(sim_->receive_streams().at(0).handle, id(5, 17), m, ts,
                                          already, &error));
  EXPECT_FALSE(already);
}

TEST_F(KestroTest, ReadDataChunkReadsTheFourStreams)
{
  auto k = make(5);
  uint8_t buffer[8] = {};
  // Stream n is read from API n + 1: stream 0 from API 1, stream 3 from API 4. Both the stored
  // frame and the buffer need at least two bytes, otherwise the result is 0.
  sim_->inject(frame(id(5, 1), {1, 2, 3, 4, 5, 6, 7, 8}));
  sim_->inject(frame(id(5, 4), {4, 4}));
  sim_->inject(frame(id(5, 3), {9}));
  EXPECT_EQ(k->ReadDataChunk(0, buffer, 8), 8u);
  EXPECT_EQ(buffer[7], 8);
  EXPECT_EQ(k->ReadDataChunk(3, buffer, 8), 2u);
  EXPECT_EQ(k->ReadDataChunk(2, buffer, 8), 0u);  // one byte is too short
  EXPECT_EQ(k->ReadDataChunk(1, buffer, 8), 0u);  // nothing stored
  EXPECT_EQ(k->ReadDataChunk(4, buffer, 8), 0u);
  EXPECT_EQ(k->ReadDataChunk(0, buffer, 1), 0u);
  EXPECT_EQ(k->ReadDataChunk(0, nullptr, 8), 0u);
}

TEST(KestroReport, ParsersReadTheLongRecord)
{
  // Layout used here: eight leading bytes, seven 32-bit API ids at offsets 8 to 35, then the
  // 64-bit zone mask at 36 to 43.
  uint8_t record[44] = {};
  for (int i = 0; i < 7; ++i) {
    const uint32_t v = 0x01020300u + static_cast<uint32_t>(i);
    std::memcpy(&record[8 + 4 * i], &v, 4);  // the test host is little-endian like the wire
  }
  // Bits 0 and 63 test both ends, and 0x1234 shifted by 20 sets bits between 22 and 32. The
  // pattern crosses the middle, so swapped or lost halves would show.
  const uint64_t mask = 0x8000000000000001ull | (0x1234ull << 20);
  std::memcpy(&record[36], &mask, 8);

  uint32_t a[7] = {0, 0, 0, 0, 0, 0, 0};
  Kestro::ParseReportApiIds(record, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6]);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(a[i], 0x01020300u + static_cast<uint32_t>(i));
  }
  // Each output is optional. Asking for the third alone must still read offset 16, not the first
  // id in the record.
  uint32_t third = 0;
  Kestro::ParseReportApiIds(record, nullptr, nullptr, &third, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(third, 0x01020302u);
  EXPECT_EQ(Kestro::ParseReportZoneMask(record), mask);
}

// ---------------------------------------------------------------- dump

TEST_F(KestroTest, DumpPrintsAndRemovesQueuedFrames)
{
  // Five frames are queued in a fixed order, and the first dump takes four. The fifth must stay
  // queued for the second dump, after which the stream is empty.
  auto k = make(5);
  sim_->inject(frame(id(5, 1), {0x07, 0x00, 0xE8, 0x03, 0xFF, 0xFF, 0x10, 0x00}));
  sim_->inject(frame(id(5, 20) | kBit31, {0x0A, 0x01, 0xAB}));
  sim_->inject(frame(id(5, 17), {1, 2, 3, 4, 5, 6, 7, 8}, 12));   // longer than the data area
  sim_->inject(frame(id(5, 17), {1, 2, 3, 4, 5, 6, 7, 8}, 70));   // implausible length
  sim_->inject(frame(id(5, 17), {9, 9, 9, 9, 9, 9, 9, 9}, 0));

  {
    ConsoleCapture cap;
    k->DumpReceiveStream(4);
    EXPECT_EQ(cap.text(),
      "  Raw CAN stream: 4 frame(s)\n"
      "    [0] ID=0x06090045 (std) len=8  data: 07 00 E8 03 FF FF 10 00\n"
      "    [1] ID=0x06090505 (ext) len=3  data: 0A 01 AB\n"
      "    [2] ID=0x06090445 (std) len=12  data: 01 02 03 04 05 06 07 08 ...\n"
      "    [3] ID=0x06090445 (std) len=8  data: 01 02 03 04 05 06 07 08\n");
  }
  {
    ConsoleCapture cap;
    // The length byte 0 is shown as 8 here, as was the implausible 70 above. The length 12 was
    // printed as it stood, with eight bytes and dots.
    k->DumpReceiveStream(10);
    EXPECT_EQ(cap.text(),
      "  Raw CAN stream: 1 frame(s)\n"
      "    [0] ID=0x06090445 (std) len=8  data: 09 09 09 09 09 09 09 09\n");
  }
  {
    ConsoleCapture cap;
    k->DumpReceiveStream(10);
    // The two calls together print the message once: a limit of 0 prints nothing, not even that
    // the stream is empty.
    k->DumpReceiveStream(0);
    EXPECT_EQ(cap.text(), "  (no CAN frames in stream)\n");
  }
}

TEST_F(KestroTest, DumpOfAFailedReadSaysTheStreamIsEmpty)
{
  auto k = make(5);
  // A frame is waiting in the stream, so the message below can come only from the failed read.
  sim_->inject(frame(id(5, 1), {1}));
  sim_->fail_next(Call::ReadReceiveStream, QRXERR_CAN_INVALID_STREAM);
  ConsoleCapture cap;
  k->DumpReceiveStream(5);
  EXPECT_EQ(cap.text(), "  (no CAN frames in stream)\n");
}

// ---------------------------------------------------------------- parameter transactions

// How the far end answers one transaction.
struct ReplyCase {
  const char * name;
  // 1 is a write, sent under API 18; 0 is a read, sent under API 19. A reply must repeat this
  // value in its last byte to count.
  uint8_t op;
  uint32_t timeout_ms;
  std::vector<std::pair<int, std::vector<uint8_t>>> replies;  // (ms after the request, bytes)
  bool reply_with_bit31;
  // The sensor's status byte when a matching reply came in time, otherwise -1. Non-zero statuses
  // up to 255 are passed on unchanged.
  int expect_result;
  uint32_t expect_out;  // 0xDEAD: left unchanged
  int expect_elapsed_ms;
};

class KestroParamReply : public KestroTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(KestroParamReply, GivesTheStatusOrTimesOut)
{
  const auto & c = GetParam();
  auto k = make(5);
  const uint32_t reply_id = id(5, 20) | (c.reply_with_bit31 ? kBit31 : 0);
  const uint32_t request_id = id(5, c.op == 1 ? 18 : 19);
  // Replies are scheduled one by one because each has its own delay, counted from the moment the
  // request is sent. The responder itself therefore returns no frames.
  sim_->add_responder(request_id, 0x1FFFFFFFu, microseconds(0), [&](const sQRXCANMessage &) {
    for (const auto & r : c.replies) {
      sim_->inject_after(milliseconds(r.first), frame(reply_id, r.second));
    }
    return std::vector<sQRXCANMessage>{};
  });
  uint32_t out = 0xDEAD;
  const int64_t start = nowMs();
  EXPECT_EQ(k->ParamTransaction(c.op, 6, 0x11223344u, &out, c.timeout_ms), c.expect_result);
  // Polling runs in 5 ms steps, so the elapsed time is that of the poll that finds the reply: one
  // arriving after 3 ms is seen at 5 ms.
  EXPECT_EQ(nowMs() - start, c.expect_elapsed_ms);
  EXPECT_EQ(out, c.expect_out);

  const auto sent = sim_->sent_frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message.messageID, request_id);
  // The value follows the parameter with its low byte first, padded with zeros to eight bytes. A
  // read carries the value argument just as a write does.
  EXPECT_EQ(bytesOf(sent[0].message), (std::vector<uint8_t>{6, 0x44, 0x33, 0x22, 0x11, 0, 0, 0}));
}

// The time-out is rounded up to whole polls: 3 ms still gives one poll and ends at 5 ms, while 0
// gives none, so even a reply that is already there is missed. A reply for another parameter does
// not end the wait, and six bytes are too few because the operation byte would be absent.
INSTANTIATE_TEST_SUITE_P(
  Replies, KestroParamReply,
  ::testing::Values(
    ReplyCase{"WriteAnswered", 1, 500, {{10, paramReply(6, 0, 77, 1)}}, false, 0, 77, 10},
    ReplyCase{"ReadAnswered", 0, 100, {{3, paramReply(6, 0, 0xCAFEBABE, 0)}}, false, 0,
              0xCAFEBABE, 5},
    ReplyCase{"StatusPassesThrough", 1, 500, {{5, paramReply(6, 4, 9, 1)}}, false, 4, 9, 5},
    ReplyCase{"HighStatusPassesThrough", 1, 500, {{5, paramReply(6, 255, 9, 1)}}, false, 255, 9, 5},
    ReplyCase{"ReplyUnderBit31", 0, 100, {{15, paramReply(6, 0, 5, 0)}}, true, 0, 5, 15},
    // Polls run at 5, 10, ..., 100 ms: a reply at 100 ms is the twentieth poll's.
    ReplyCase{"ReplyAtTheLastPoll", 0, 100, {{100, paramReply(6, 0, 1, 0)}}, false, 0, 1, 100},
    ReplyCase{"LateReply", 0, 100, {{101, paramReply(6, 0, 1, 0)}}, false, -1, 0xDEAD, 100},
    ReplyCase{"NoReply", 1, 500, {}, false, -1, 0xDEAD, 500},
    ReplyCase{"NoReplyLongWait", 1, 1000, {}, false, -1, 0xDEAD, 1000},
    ReplyCase{"ZeroTimeOutDoesNotPoll", 0, 0, {{0, paramReply(6, 0, 1, 0)}}, false, -1, 0xDEAD, 0},
    ReplyCase{"PartialPollPeriodCountsAsAPoll", 0, 3, {}, false, -1, 0xDEAD, 5},
    ReplyCase{"ReadReplyDoesNotAnswerAWrite", 1, 100, {{5, paramReply(6, 0, 1, 0)}}, false, -1,
              0xDEAD, 100},
    ReplyCase{"WriteReplyDoesNotAnswerARead", 0, 100, {{5, paramReply(6, 0, 1, 1)}}, false, -1,
              0xDEAD, 100},
    ReplyCase{"OtherParameterIsPassedOver", 0, 100,
              {{5, paramReply(7, 0, 1, 0)}, {20, paramReply(6, 3, 2, 0)}}, false, 3, 2, 20},
    ReplyCase{"ShortReplyIsIgnored", 0, 100,
              {{5, {6, 0, 1, 0, 0, 0}}}, false, -1, 0xDEAD, 100},
    ReplyCase{"SevenBytesAreEnough", 0, 100,
              {{5, paramReply(6, 0, 3, 0)}}, false, 0, 3, 5}),
  [](const ::testing::TestParamInfo<ReplyCase> & info) { return std::string(info.param.name); });

struct StaleCase {
  const char * name;
  uint32_t stale_bits;  // 0 or bit 31: the form the old reply is stored under
  uint32_t new_bits;    // form of the new reply, when there is one
  bool new_reply;
};

class KestroStaleReply : public KestroTest, public ::testing::WithParamInterface<StaleCase> {};

// A reply that was stored before the request, under either form of the id, must never pass
// as the answer; a new reply under either form must.
TEST_P(KestroStaleReply, IsNeverTakenAsTheAnswer)
{
  const auto & c = GetParam();
  auto k = make(5);
  // The old reply matches the coming request in parameter, operation and status. Only the fact
  // that it was there before the request tells it apart, and the values 111 and 222 show which one
  // was taken.
  sim_->inject(frame(id(5, 20) | c.stale_bits, paramReply(6, 0, 111, 0)));
  if (c.new_reply) {
    sim_->add_responder(id(5, 19), 0x1FFFFFFFu, milliseconds(20),
                        frame(id(5, 20) | c.new_bits, paramReply(6, 0, 222, 0)));
  }
  uint32_t out = 0;
  const int result = k->GetParam(6, &out, 100);
  if (c.new_reply) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, 222u);
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, 0u);
  }
}

// Old and new replies are crossed over both id forms, because a stale entry under one form must
// not hide a fresh one under the other.
INSTANTIATE_TEST_SUITE_P(
  Forms, KestroStaleReply,
  ::testing::Values(StaleCase{"PlainStaleOnly", 0, 0, false},
                    StaleCase{"Bit31StaleOnly", kBit31, 0, false},
                    StaleCase{"PlainStaleNewPlain", 0, 0, true},
                    StaleCase{"PlainStaleNewBit31", 0, kBit31, true},
                    StaleCase{"Bit31StaleNewPlain", kBit31, 0, true},
                    StaleCase{"Bit31StaleNewBit31", kBit31, kBit31, true}),
  [](const ::testing::TestParamInfo<StaleCase> & info) { return std::string(info.param.name); });

TEST_F(KestroTest, TransactionFailsAtOnceWhenItCannotSend)
{
  auto k = make(5);
  sim_->fail_next(Call::SendMessage, QRXERR_CAN_MODE);
  EXPECT_EQ(k->GetParam(5, nullptr, 100), -1);
  EXPECT_EQ(nowMs(), 20);  // no polling after construction

  sim_->fail_next(Call::IsOpen, 0);
  // A closed board ends the transaction as early as a failed send does; the clock still stands at
  // 20 ms afterwards.
  EXPECT_EQ(k->SetParam(5, 16, nullptr, 100), -1);
  EXPECT_TRUE(sim_->sent_frames().empty());
  EXPECT_EQ(nowMs(), 20);
}

TEST_F(KestroTest, TransactionWithANullOutputStillReturnsTheStatus)
{
  auto k = make(5);
  FakeSensor sensor;
  sensor.status[3] = 2;
  sensor.attach(*sim_);
  EXPECT_EQ(k->GetParam(3, nullptr, 100), 2);
}

struct SetParamCase {
  const char * name;
  uint8_t param;
  uint32_t value;
  uint8_t status;
  uint32_t reply_value;
  bool silent;
  // The id the driver uses for its own addresses after the write; it starts at 5.
  uint8_t expect_can_id;
  // With no reply this is 0 although the variable starts at 0xDEAD: SetParam clears the readback,
  // whereas ParamTransaction leaves its output untouched.
  uint32_t expect_readback;
};

class KestroSetParam : public KestroTest, public ::testing::WithParamInterface<SetParamCase> {};

TEST_P(KestroSetParam, TakesOverOnlyAcceptedCanIds)
{
  const auto & c = GetParam();
  auto k = make(5);
  FakeSensor sensor;
  sensor.status[c.param] = c.status;
  sensor.reply_value[c.param] = c.reply_value;
  if (c.silent) {
    sensor.silent.push_back(c.param);
  }
  sensor.attach(*sim_);
  uint32_t readback = 0xDEAD;
  const int r = k->SetParam(c.param, c.value, &readback, 500);
  EXPECT_EQ(r, c.silent ? -1 : c.status);
  EXPECT_EQ(readback, c.expect_readback);
  // The driver's current id shows in the low six bits of any address it builds.
  EXPECT_EQ(k->GetAddress(1), id(c.expect_can_id, 1));
}

// Parameter 10 is the CAN id. The driver adopts the value from the reply, not the one it sent (12
// sent, 13 reported, 13 used), and only with status 0 or 4 and a value up to 63. Refused or
// out-of-range values still reach the readback.
INSTANTIATE_TEST_SUITE_P(
  Writes, KestroSetParam,
  ::testing::Values(
    SetParamCase{"CanIdAccepted", 10, 12, 0, 12, false, 12, 12},
    SetParamCase{"CanIdAppliedNotStored", 10, 12, 4, 12, false, 12, 12},
    SetParamCase{"CanIdFromTheReplyValue", 10, 12, 0, 13, false, 13, 13},
    SetParamCase{"CanIdSixtyThree", 10, 63, 0, 63, false, 63, 63},
    SetParamCase{"CanIdOutOfRangeIsNotTaken", 10, 70, 0, 70, false, 5, 70},
    SetParamCase{"CanIdRejected", 10, 12, 3, 12, false, 5, 12},
    SetParamCase{"CanIdNoReply", 10, 12, 0, 12, true, 5, 0},
    SetParamCase{"OtherParameterLeavesTheId", 6, 12, 0, 12, false, 5, 12}),
  [](const ::testing::TestParamInfo<SetParamCase> & info) { return std::string(info.param.name); });

TEST_F(KestroTest, AfterACanIdChangeRequestsGoToTheNewId)
{
  auto k = make(5);
  FakeSensor sensor;
  sensor.attach(*sim_);
  // The answer to this write still comes under id 5, and only then does the driver switch. The
  // read below must go out under id 12 and accept the reply from there.
  ASSERT_EQ(k->SetParam(10, 12, nullptr, 500), 0);
  sim_->clear_sent_frames();
  uint32_t v = 0;
  EXPECT_EQ(k->GetParam(3, &v, 100), 0);
  ASSERT_EQ(sim_->sent_frames().size(), 1u);
  EXPECT_EQ(sim_->sent_frames()[0].message.messageID, id(12, 19));
}

// ---------------------------------------------------------------- zone masks

TEST_F(KestroTest, SetZoneMaskWritesLowThenHighHalf)
{
  auto k = make(5);
  FakeSensor sensor;
  sensor.attach(*sim_);
  EXPECT_EQ(k->SetZoneMask(0x0123456789ABCDEFull), 0);
  // Parameter 8 holds zones 0 to 31 and parameter 9 zones 32 to 63. The order matters, since a
  // failure of the first write decides whether the second is sent.
  EXPECT_EQ(sensor.requests, (std::vector<std::pair<uint8_t, uint8_t>>{{1, 8}, {1, 9}}));
  EXPECT_EQ(sensor.params[8], 0x89ABCDEFu);
  EXPECT_EQ(sensor.params[9], 0x01234567u);
}

struct ZoneMaskWriteCase {
  const char * name;
  int low_status;   // -1: no reply
  int high_status;
  int expect;
  bool expect_high_written;
};

class KestroSetZoneMask : public KestroTest, public ::testing::WithParamInterface<ZoneMaskWriteCase> {};

TEST_P(KestroSetZoneMask, StopsAfterAFailedLowHalf)
{
  const auto & c = GetParam();
  auto k = make(5);
  FakeSensor sensor;
  if (c.low_status < 0) {
    sensor.silent.push_back(8);
  } else {
    sensor.status[8] = static_cast<uint8_t>(c.low_status);
  }
  if (c.high_status < 0) {
    sensor.silent.push_back(9);
  } else {
    sensor.status[9] = static_cast<uint8_t>(c.high_status);
  }
  sensor.attach(*sim_);
  const int64_t start = nowMs();
  // The result is the status of the half that failed. Status 4 on the low half also stops the
  // sequence, although the fake sensor has already applied that half, so the high half then keeps
  // its old value.
  EXPECT_EQ(k->SetZoneMask(0xFFFF0000FFFFull), c.expect);
  EXPECT_EQ(sensor.count(1, 9), c.expect_high_written ? 1 : 0);
  if (c.low_status < 0) {
    // A silent low half costs one full 500 ms wait and no more, because the high half is not
    // attempted.
    EXPECT_EQ(nowMs() - start, 500);
  }
}

INSTANTIATE_TEST_SUITE_P(
  Halves, KestroSetZoneMask,
  ::testing::Values(ZoneMaskWriteCase{"LowNotStored", 4, 0, 4, false},
                    ZoneMaskWriteCase{"LowOutOfRange", 2, 0, 2, false},
                    ZoneMaskWriteCase{"LowNoReply", -1, 0, -1, false},
                    ZoneMaskWriteCase{"HighNotStored", 0, 4, 4, true},
                    ZoneMaskWriteCase{"HighNoReply", 0, -1, -1, true}),
  [](const ::testing::TestParamInfo<ZoneMaskWriteCase> & info) { return std::string(info.param.name); });

TEST_F(KestroTest, GetZoneMaskCombinesBothHalves)
{
  auto k = make(5);
  FakeSensor sensor;
  sensor.params[8] = 0x89ABCDEFu;
  sensor.params[9] = 0x01234567u;
  sensor.attach(*sim_);
  uint64_t mask = 0;
  EXPECT_EQ(k->GetZoneMask(&mask), 0);
  EXPECT_EQ(mask, 0x0123456789ABCDEFull);
  EXPECT_EQ(sensor.requests, (std::vector<std::pair<uint8_t, uint8_t>>{{0, 8}, {0, 9}}));
  // The output is optional here too; both halves are still read and the status is returned.
  EXPECT_EQ(k->GetZoneMask(nullptr), 0);
}

TEST_F(KestroTest, GetZoneMaskLeavesTheOutputWhenAHalfFails)
{
  auto k = make(5);
  FakeSensor sensor;
  sensor.params[8] = 1;
  sensor.silent.push_back(9);
  sensor.attach(*sim_);
  uint64_t mask = 42;
  const int64_t start = nowMs();
  EXPECT_EQ(k->GetZoneMask(&mask), -1);
  EXPECT_EQ(mask, 42u);
  EXPECT_EQ(nowMs() - start, 10 + 100);  // answered read, then a full 100 ms wait

  sensor.silent.clear();
  // Now the sensor answers but reports status 1. That status is passed on in place of -1, and the
  // output again stays at 42.
  sensor.status[8] = 1;
  EXPECT_EQ(k->GetZoneMask(&mask), 1);
  EXPECT_EQ(mask, 42u);
}

// ---------------------------------------------------------------- zone frames

// Chunk `index` of frame `seq` whose zone j carries 1000 + j.
sQRXCANMessage chunk(uint8_t can_id, uint8_t seq, uint8_t index, uint32_t bits = 0)
{
  // A chunk is eight bytes: sequence number, chunk index and three 16-bit distances, low byte
  // first. Index 5 carries zones 15 to 17, that is 1015, 1016 and 1017.
  std::vector<uint8_t> bytes{seq, index};
  for (int k = 0; k < 3; ++k) {
    const auto v = static_cast<uint16_t>(1000 + index * 3 + k);
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return frame(id(can_id, 1) | bits, bytes);
}

void injectFrame(qrx::sim::Board & sim, uint8_t can_id, uint8_t seq, int zones)
{
  // Rounds up to whole chunks: 16 zones need 6 and 64 zones need 22. The last chunk then has
  // places beyond the final zone, which must not reach the caller.
  for (int i = 0; i < (zones + 2) / 3; ++i) {
    sim.inject(chunk(can_id, seq, static_cast<uint8_t>(i)));
  }
}

TEST_F(KestroTest, ReadDataStreamRejectsBadArguments)
{
  auto k = make(5);
  int16_t d[64];
  EXPECT_EQ(k->ReadDataStreamCAN2(nullptr, nullptr, d, 0), -1);
  EXPECT_EQ(k->ReadDataStreamCAN2(nullptr, nullptr, d, 65), -1);
  EXPECT_EQ(k->ReadDataStreamCAN2(nullptr, nullptr, nullptr, 16), -1);
  // No frame was sent, so the arguments are checked before the driver asks for the resolution.
  EXPECT_TRUE(sim_->sent_frames().empty());
}

TEST_F(KestroTest, ReadDataStreamLearnsTheResolutionFirst)
{
  auto k = make(5);
  FakeSensor sensor;
  // The sensor answers with status 0, yet the value is unusable. The driver must not remember it,
  // so each call asks again and returns 0.
  sensor.params[5] = 32;  // not a resolution
  sensor.attach(*sim_);
  int16_t d[64] = {};
  EXPECT_EQ(k->ReadDataStreamCAN2(nullptr, nullptr, d, 64), 0);
  EXPECT_EQ(k->ReadDataStreamCAN2(nullptr, nullptr, d, 64), 0);
  EXPECT_EQ(sensor.count(0, 5), 2);  // tried again

  sensor.silent.push_back(5);
  const int64_t start = nowMs();
  EXPECT_EQ(k->ReadDataStreamCAN2(nullptr, nullptr, d, 64), 0);
  EXPECT_EQ(nowMs() - start, 100);  // the read's wait, no drains

  sensor.silent.clear();
  sensor.params[5] = 16;
  // These chunks are queued before the resolution is known. They have to survive the parameter
  // read that the next call performs first.
  injectFrame(*sim_, 5, 3, 16);
  uint8_t seq = 0, count = 0;
  EXPECT_EQ(k->ReadDataStreamCAN2(&seq, &count, d, 64), 16);
  EXPECT_EQ(seq, 3);
  EXPECT_EQ(count, 16);
  for (int j = 0; j < 16; ++j) {
    EXPECT_EQ(d[j], 1000 + j);
  }
  // Known now: no further reads, and the same frame is not returned twice.
  const int64_t again = nowMs();
  // The frame was already handed out, so this call runs through its full 24 ms of drains and finds
  // nothing new.
  EXPECT_EQ(k->ReadDataStreamCAN2(&seq, &count, d, 64), 0);
  EXPECT_EQ(nowMs() - again, 24);
  // Two reads answered with 32, one unanswered and one answered with 16 make four.
  EXPECT_EQ(sensor.count(0, 5), 4);
}

TEST_F(KestroTest, AResolutionWriteConfiguresTheAssembler)
{
  auto k = make(5);
  FakeSensor sensor;
  sensor.status[5] = 4;  // applied, not stored
  sensor.attach(*sim_);
  // Status 4 counts as accepted, so the driver knows the resolution from the write alone. The
  // final check confirms that it never had to read parameter 5.
  ASSERT_EQ(k->SetParam(5, 64, nullptr, 1000), 4);
  injectFrame(*sim_, 5, 1, 64);
  int16_t d[64] = {};
  uint8_t count = 0;
  EXPECT_EQ(k->ReadDataStreamCAN2(nullptr, &count, d, 64), 64);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(d[63], 1063);
  EXPECT_EQ(sensor.count(0, 5), 0);
}

TEST_F(KestroTest, ARejectedResolutionWriteLeavesItUnknown)
{
  auto k = make(5);
  FakeSensor sensor;
  sensor.status[5] = 2;
  sensor.params[5] = 16;
  sensor.attach(*sim_);
  uint32_t readback = 0;
  // The refused write reports the old value 16. That is a valid resolution, but the driver must
  // not learn it from a refusal, so it has to read the parameter later.
  ASSERT_EQ(k->SetParam(5, 64, &readback, 1000), 2);
  EXPECT_EQ(readback, 16u);
  // The status table applies to reads as well as writes, so without this the following read would
  // also end with status 2.
  sensor.status.erase(5);  // reads are answered normally
  int16_t d[64] = {};
  injectFrame(*sim_, 5, 1, 16);
  EXPECT_EQ(k->ReadDataStreamCAN2(nullptr, nullptr, d, 64), 16);
  EXPECT_EQ(sensor.count(0, 5), 1);
}

// Fixture with the resolution already known, so a call is only the three drains.
class KestroStream : public KestroTest {
protected:
  void SetUp() override
  {
    // This override replaces the base version, which therefore has to be called explicitly before
    // the rest of the preparation.
    KestroTest::SetUp();
    k_ = make(5);
    sensor_.attach(*sim_);
    // An accepted write teaches the driver the resolution without a read. Stream tests then start
    // with no parameter wait, and a call takes just the 24 ms between its first and third drain.
    ASSERT_EQ(k_->SetParam(5, 16, nullptr, 1000), 0);
  }
  std::unique_ptr<Kestro> k_;
  FakeSensor sensor_;
};

TEST_F(KestroStream, ChunksArrivingDuringTheWaitsAreCollected)
{
  for (uint8_t i = 0; i < 4; ++i) {
    sim_->inject(chunk(5, 9, i));
  }
  sim_->inject_after(milliseconds(5), chunk(5, 9, 4));
  // The third drain runs at 24 ms, and a frame due at that same moment is delivered before it.
  sim_->inject_after(milliseconds(24), chunk(5, 9, 5));  // just before the third drain
  int16_t d[16] = {};
  const int64_t start = nowMs();
  EXPECT_EQ(k_->ReadDataStreamCAN2(nullptr, nullptr, d, 16), 16);
  EXPECT_EQ(nowMs() - start, 24);
}

TEST_F(KestroStream, AChunkAfterTheThirdDrainWaitsForTheNextCall)
{
  for (uint8_t i = 0; i < 5; ++i) {
    sim_->inject(chunk(5, 9, i));
  }
  // One millisecond after the first call has ended. The five chunks already collected must be kept
  // between calls, since the second call sees only this last one and still returns the whole
  // frame.
  sim_->inject_after(milliseconds(25), chunk(5, 9, 5));
  int16_t d[16] = {};
  EXPECT_EQ(k_->ReadDataStreamCAN2(nullptr, nullptr, d, 16), 0);
  EXPECT_EQ(k_->ReadDataStreamCAN2(nullptr, nullptr, d, 16), 16);
}

TEST_F(KestroStream, OnlyFullChunksOfTheOwnDataIdCount)
{
  for (uint8_t i = 0; i < 5; ++i) {
    sim_->inject(chunk(5, 9, i));
  }
  // Each of the next three frames would complete the waiting frame if it were wrongly accepted;
  // the call below must therefore return 0.
  sim_->inject(chunk(6, 9, 5));                           // another sensor's chunk
  sim_->inject(frame(id(5, 2), bytesOf(chunk(5, 9, 5))));  // data stream 1, not zone data
  auto short_chunk = chunk(5, 9, 5);
  // Cutting one byte leaves the last distance incomplete, so the whole chunk is ignored.
  short_chunk.dataSize = 7;
  sim_->inject(short_chunk);
  int16_t d[16] = {};
  EXPECT_EQ(k_->ReadDataStreamCAN2(nullptr, nullptr, d, 16), 0);

  sim_->inject(chunk(5, 9, 5, kBit31));  // the bit-31 form is the same id
  uint8_t seq = 0;
  EXPECT_EQ(k_->ReadDataStreamCAN2(&seq, nullptr, d, 16), 16);
  EXPECT_EQ(seq, 9);
  EXPECT_EQ(d[15], 1015);
}

TEST_F(KestroStream, CapacityLimitsTheCopy)
{
  injectFrame(*sim_, 5, 2, 16);
  int16_t d[64];
  std::fill(std::begin(d), std::end(d), int16_t{-5});
  uint8_t count = 0;
  // The return value is the number of distances copied, limited by the capacity, while the count
  // output reports the 16 zones the frame really has. The -5 filling shows that nothing is written
  // past the tenth entry.
  EXPECT_EQ(k_->ReadDataStreamCAN2(nullptr, &count, d, 10), 10);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(d[9], 1009);
  EXPECT_EQ(d[10], -5);
}

}  // namespace
}  // namespace korvane_driver
