/*
 * Drives the Vantel colour sensor driver against a simulated CAN board and checks the frames it
 * sends, the status it returns and the text it prints. Most tests build a driver for CAN id 3,
 * prepare replies on sim_ through a FakeSensor, a responder or injected frames, call the driver,
 * then look at sent_frames() and the outputs. Replies must be registered before the driver call,
 * because a command waits for its acknowledgement before it returns. Elapsed times are compared
 * exactly, so they depend on nowMs() following simulated time. Parameterised tables hold the cases
 * that differ only in numbers.
 */
#include <gtest/gtest.h>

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
#include "korvane_driver/vantel.hpp"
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

// Lays out an acknowledgement as command, status, then the value with its low byte first. For
// example ack(26, 0, 500) gives 1A 00 F4 01 00 00, as 500 is 0x01F4.
std::vector<uint8_t> ack(uint8_t command, uint8_t status, uint32_t value = 0)
{
  return {command, status, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// The CAN id sits above the 11-bit api: for id 3 this is 0x04090000 + (3 << 11) + 0x585 =
// 0x04091D85.
uint32_t ackId(uint8_t can_id) { return Vantel::GetAddressForCanID(can_id, 0x585); }
uint32_t telemetryId(uint8_t can_id) { return Vantel::GetAddressForCanID(can_id, 0x540); }

// A colour sensor of any CAN id that acknowledges each command from its tables.
struct FakeSensor {
  // The tables are looked up each time a command arrives, so a test may change them after attach()
  // and the next command sees the new entry.
  std::map<uint8_t, uint8_t> status;     // per command; default 0
  std::map<uint8_t, uint32_t> value;     // per command; default 0
  std::map<uint8_t, uint32_t> config;    // GetConfig items; override `value` for command 26
  std::map<uint8_t, uint8_t> config_status;  // GetConfig items; override `status` for 26
  std::vector<uint8_t> silent;           // commands left unanswered
  // Filled in arrival order and never cleared here; a test that counts a second round has to clear
  // it first.
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> received;  // (command, payload)

  // The handler captures this, so the FakeSensor must stay alive and in place for as long as
  // commands can reach the board.
  void attach(qrx::sim::Board & board, microseconds delay = milliseconds(10))
  {
    // The mask leaves out bits 11 to 15 (the CAN id) and the low byte (the command), so one
    // responder serves every id and command. For example 0x04091D15 & 0x1FFF0700 is 0x04090500.
    board.add_responder(0x04090500u, 0x1FFF0700u, delay, [this](const sQRXCANMessage & sent) {
      std::vector<sQRXCANMessage> out;
      const uint32_t api = sent.messageID & 0x7FFu;
      if (api < 0x500 || api > 0x5FF) {
        return out;
      }
      // With id 0x04091D15 the api is 0x515, which gives command 21, and the bits above it, 0x1D15
      // >> 11, give CAN id 3.
      const auto command = static_cast<uint8_t>(api - 0x500);
      const auto can_id = static_cast<uint8_t>((sent.messageID - 0x04090000u) >> 11);
      // Recorded before the silent check, so a command that gets no answer still shows up in
      // received.
      received.emplace_back(command, bytesOf(sent));
      for (uint8_t c : silent) {
        if (c == command) {
          return out;
        }
      }
      uint32_t v = value.count(command) != 0 ? value[command] : 0;
      // Command 26 carries the item number in its first payload byte; an item without an entry in
      // config falls back to the value set for the whole command.
      if (command == 26 && config.count(sent.data[0]) != 0) {
        v = config[sent.data[0]];
      }
      uint8_t st = status.count(command) != 0 ? status[command] : 0;
      // Lets one item be refused while the others succeed, which a status entry for command 26
      // could not do.
      if (command == 26 && config_status.count(sent.data[0]) != 0) {
        st = config_status[sent.data[0]];
      }
      // The reply goes out under the id the command was addressed to, so the same sensor keeps
      // answering after the driver has moved to another CAN id.
      out.push_back(frame(ackId(can_id), ack(command, st, v)));
      return out;
    });
  }
};

// Used both by the fixture and by the start fault table below, so the two expect the same sensor
// name, id range and variable name.
const testing::CanDriverTexts kTexts{
  "Vantel", "0x0409xxxx", "VANTEL_CAN_CHANNEL", "./vantel_probe"};

class VantelTest : public testing::SimCanDriverTest {
protected:
  VantelTest() : SimCanDriverTest(kTexts) {}

  // Id 3 is the default that the literal identifiers in the tests are built on: 3 << 11 is 0x1800,
  // hence 0x04091Dxx for apis in 0x5xx.
  std::unique_ptr<Vantel> make(uint8_t can_id = 3) { return makeQuiet<Vantel>(can_id); }
};

// ---------------------------------------------------------------- construction

TEST_F(VantelTest, ConstructionOpensTheFamilyStreamAndGoesOnTheBus)
{
  expectStartsOnTheFamilyStream<Vantel>(3, 0x04090000u);
}

using testing::ChannelCase;

class VantelChannel : public VantelTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(VantelChannel, IsReadPrintedAndReturned)
{
  // Id 31 is the highest one accepted, so the upper end of the range is covered along the way.
  expectChannelRead<Vantel>(GetParam(), 31);
}

// Only the exact text "1" selects channel 1 among these cases; a trailing blank or an empty text
// gives 0, the same as an unset variable.
INSTANTIATE_TEST_SUITE_P(
  Env, VantelChannel,
  ::testing::Values(ChannelCase{"Unset", nullptr, 0}, ChannelCase{"One", "1", 1},
                    ChannelCase{"OneWithBlank", "1 ", 0}, ChannelCase{"Zero", "0", 0},
                    ChannelCase{"Empty", "", 0}),
  testing::channelCaseName);

TEST_F(VantelTest, OutOfRangeIdOpensNothing)
{
  expectOutOfRangeOpensNothing<Vantel>(32, "Vantel CAN ID 32 is out of range (0..31).\n");
}

// An id above 31 leaves the sensor's identifier block: nothing goes out under it.
TEST_F(VantelTest, OutOfRangeIdSendsNothing)
{
  // 32 is the first id that does not fit the five id bits: 32 << 11 is 0x10000, which would carry
  // 0x0409xxxx into 0x040Axxxx.
  for (const int id : {32, 63, 255}) {
    SCOPED_TRACE(id);
    sim_->clear_sent_frames();
    ConsoleCapture cap;
    Vantel driver(static_cast<uint8_t>(id), pi_);
    EXPECT_NE(driver.SetBrightness(50), 0);
    EXPECT_NE(driver.SetMeasureModeOff(), 0);
    EXPECT_TRUE(sim_->sent_frames().empty());
  }
}

TEST_F(VantelTest, UnusableBoardOpensNothingAndCommandsFail)
{
  std::unique_ptr<Vantel> no_board;
  {
    ConsoleCapture cap;
    no_board = std::make_unique<Vantel>(3, nullptr);
    EXPECT_EQ(cap.text(), "Vantel: QRXPi not open.\n");
  }
  // Applies to the next QRXPi built, so it has to come directly before the make_shared call.
  qrx::sim::not_open_on_next_construction();
  auto closed = std::make_shared<QRXPi>(false, 50);
  std::unique_ptr<Vantel> closed_board;
  {
    ConsoleCapture cap;
    closed_board = std::make_unique<Vantel>(3, closed);
    EXPECT_EQ(cap.text(), "Vantel: QRXPi not open.\n");
  }
  // A null board and a board that is not open must look the same to a caller: commands give -1,
  // reads give 0 or false, and nothing crashes. Only the dump tells them apart.
  for (Vantel * v : {no_board.get(), closed_board.get()}) {
    VantelXyz sample;
    uint8_t buffer[8];
    EXPECT_EQ(v->SetBrightness(50), -1);
    EXPECT_FALSE(v->Identify());
    EXPECT_FALSE(v->ReadXyz(&sample, nullptr));
    EXPECT_EQ(v->Read(telemetryId(3), buffer, 8), 0);
    EXPECT_FALSE(v->Write(0x04091D15u, buffer, 1, 0));
    ConsoleCapture cap;
    v->DumpReceiveStream(5);
    // Without a board nothing is printed; a closed board fails the read.
    EXPECT_EQ(cap.text(), v == no_board.get() ? "" : "  (no CAN frames in stream)\n");
  }
}

using testing::StartFault;

class VantelStartFault : public VantelTest, public ::testing::WithParamInterface<StartFault> {};

TEST_P(VantelStartFault, IsPrintedAndStartUpGoesOn)
{
  expectStartFaultPrinted<Vantel>(GetParam(), 3);
}

// The cases come from the shared helper and are built with kTexts, so the expected messages name
// this sensor.
INSTANTIATE_TEST_SUITE_P(
  Faults, VantelStartFault, ::testing::ValuesIn(testing::startFaults(kTexts)),
  testing::startFaultName);

// ---------------------------------------------------------------- ids

TEST_F(VantelTest, IdsCarryTheCanIdAndTheApi)
{
  // The sum is 0x04090000 + 0x1800 + 0x515. The static function takes the full api, while
  // GetAddress() takes the command number and adds 0x500 itself, so 21 (0x15) leads to the same
  // id.
  EXPECT_EQ(Vantel::GetAddressForCanID(3, 0x515), 0x04091D15u);
  auto v = make(3);
  EXPECT_EQ(v->GetAddress(21), 0x04091D15u);
  EXPECT_EQ(v->GetAckAddress(), 0x04091D85u);
  EXPECT_EQ(v->GetTelemetryAddress(), 0x04091D40u);
  auto v0 = make(0);
  EXPECT_EQ(v0->GetAddress(18), 0x04090512u);
  EXPECT_EQ(v0->GetAddress(33), 0x04090521u);
  auto v31 = make(31);
  // The highest id fills all five id bits: 31 << 11 is 0xF800, and adding 0x585 gives 0xFD85
  // without touching the upper half.
  EXPECT_EQ(v31->GetAckAddress(), 0x0409FD85u);
}

// ---------------------------------------------------------------- commands

struct CommandCase {
  const char * name;
  // Wraps the driver method so that one test body can run them all; methods that return bool are
  // mapped to 0 or -1 in the lambda.
  std::function<int(Vantel &)> call;
  uint8_t command;
  // The exact bytes expected on the wire, multi-byte values low byte first; commands without an
  // argument still send a single 0.
  std::vector<uint8_t> payload;
  // Time until the call gives up when nothing answers. Commands 28, 29 and 31 wait 2000 ms, the
  // other sensor methods 500 ms, and the SendCommand cases follow the limit they pass in.
  int timeout_ms;
  int refused = 7;  // result when the sensor answers with status 7
};

class VantelCommand : public VantelTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(VantelCommand, SendsItsPayloadOnceAndReturnsTheStatus)
{
  const auto & c = GetParam();
  auto v = make(3);
  FakeSensor sensor;
  sensor.status[c.command] = 7;  // a refusal code the driver passes on unchanged
  sensor.attach(*sim_);
  EXPECT_EQ(c.call(*v), c.refused);
  const auto sent = sim_->sent_frames();
  // Exactly one frame, so a refusal must not make the driver send the command again.
  ASSERT_EQ(sent.size(), 1u);
  // 0x04091800 is the start of the block for id 3, written out here so that the check does not
  // lean on GetAddressForCanID().
  EXPECT_EQ(sent[0].message.messageID, 0x04091800u + 0x500u + c.command);
  EXPECT_EQ(bytesOf(sent[0].message), c.payload);
  // A period of 0 means a single send; a command left repeating on the bus would be carried out
  // again and again.
  EXPECT_EQ(sent[0].period_ms, 0);
}

TEST_P(VantelCommand, GivesUpAfterItsTimeOut)
{
  const auto & c = GetParam();
  auto v = make(3);
  const int64_t start = nowMs();
  // No sensor is attached, so the only way out is the time limit. The result -1 stays distinct
  // from a status, which comes from an unsigned byte.
  EXPECT_EQ(c.call(*v), -1);
  EXPECT_EQ(nowMs() - start, c.timeout_ms);
}

// 12.5f is 0x41480000, 1.0f is 0x3F800000 (little-endian on the wire).
INSTANTIATE_TEST_SUITE_P(
  Commands, VantelCommand,
  ::testing::Values(
    CommandCase{"MeasureModeOff", [](Vantel & v) { return v.SetMeasureModeOff(); }, 18, {0}, 500},
    CommandCase{"MeasureModeAuto", [](Vantel & v) { return v.SetMeasureModeAuto(true); }, 18,
                {1, 1}, 500},
    CommandCase{"MeasureModeFixed", [](Vantel & v) { return v.SetMeasureModeFixed(12.5f, false); },
                18, {2, 0, 0x00, 0x00, 0x48, 0x41}, 500},
    CommandCase{"ColorFormat",
                [](Vantel & v) { return v.SetColorFormat(VantelColorFormat::XYZ); }, 19, {4}, 500},
    CommandCase{"SampleTime", [](Vantel & v) { return v.SetSampleTimeMs(0x1234); }, 20,
                {0x34, 0x12}, 500},
    CommandCase{"Brightness", [](Vantel & v) { return v.SetBrightness(80); }, 21, {80}, 500},
    CommandCase{"UsbOverride", [](Vantel & v) { return v.SetUsbOverride(true); }, 22, {1}, 500},
    CommandCase{"StatusLed", [](Vantel & v) { return v.SetStatusLed(true, 200); }, 23, {1, 200},
                500},
    CommandCase{"CanId", [](Vantel & v) { return v.SetCanId(7); }, 24, {7, 0, 0, 0}, 500},
    CommandCase{"ZMm", [](Vantel & v) { return v.SetZMm(1.0f); }, 25, {0x00, 0x00, 0x80, 0x3F},
                500},
    CommandCase{"GetConfig", [](Vantel & v) { return v.GetConfig(2, nullptr); }, 26, {2}, 500},
    CommandCase{"Blink", [](Vantel & v) { return v.SetBlink(true, 9, 8, 7, 6); }, 27,
                {1, 9, 8, 7, 6}, 500},
    CommandCase{"SaveSettings", [](Vantel & v) { return v.SaveSettings(nullptr); }, 28, {0}, 2000},
    CommandCase{"FormatEeprom", [](Vantel & v) { return v.FormatEeprom(nullptr); }, 29, {0}, 2000},
    CommandCase{"EeRead", [](Vantel & v) { return v.EeRead(0x0102, nullptr); }, 30, {0x02, 0x01},
                500},
    CommandCase{"EeWrite", [](Vantel & v) { return v.EeWrite(0x0102, 0xA0B0); }, 31,
                {0x02, 0x01, 0xB0, 0xA0}, 2000},
    CommandCase{"Identify", [](Vantel & v) { return v.Identify() ? 0 : -1; }, 32, {0}, 500, -1},
    CommandCase{"EnterDfu", [](Vantel & v) { return v.EnterDfu(); }, 33, {0}, 500},
    CommandCase{"SendCommandWithoutData",
                [](Vantel & v) { return v.SendCommand(40, nullptr, 3, nullptr, 50); }, 40, {0}, 50},
    CommandCase{"SendCommandZeroLength",
                [](Vantel & v) {
                  // With length 0 these two bytes must be ignored and a single 0 sent, just as
                  // when the data pointer is null.
                  const uint8_t b[2] = {5, 6};
                  // The limit of 7 ms is expected to end after 10 ms. Together with the answers
                  // taken at 5 and 15 ms in VantelAck, this fits a wait that polls in 5 ms steps
                  // and rounds the limit up.
                  return v.SendCommand(41, b, 0, nullptr, 7);
                },
                41, {0}, 10}),
  [](const ::testing::TestParamInfo<CommandCase> & info) { return std::string(info.param.name); });

TEST_F(VantelTest, BrightnessIsAcknowledgedOnTheSensorsAckId)
{
  auto v = make(3);
  // The mask compares all 29 id bits and both ids are literals, so a wrong command id gets no
  // answer and an error shared with the ackId() helper would still show.
  sim_->add_responder(0x04091D15u, 0x1FFFFFFFu, milliseconds(5),
                      frame(0x04091D85u, {21, 0, 0, 0, 0, 0}));
  EXPECT_EQ(v->SetBrightness(80), 0);
  const auto sent = sim_->sent_frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message.messageID, 0x04091D15u);
  EXPECT_EQ(bytesOf(sent[0].message), (std::vector<uint8_t>{80}));
}

struct AckCase {
  const char * name;
  std::vector<std::pair<int, sQRXCANMessage>> acks;  // (ms after the command, frame)
  int expect;
  // Equals the arrival time of the accepted frame, or the full 500 ms when none counts; it proves
  // that the call returns at the first match instead of waiting on.
  int expect_elapsed_ms;
  uint32_t expect_value;  // 0xDEAD: unchanged
};

class VantelAck : public VantelTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(VantelAck, OnlyANewAcknowledgementOfTheCommandCounts)
{
  const auto & c = GetParam();
  auto v = make(3);
  // 0x51A is 0x500 + 26, the GetConfig command that the test sends.
  sim_->add_responder(Vantel::GetAddressForCanID(3, 0x51A), 0x1FFFFFFFu, microseconds(0),
                      [&](const sQRXCANMessage &) {
                        // The frames are injected from inside the responder so that their times
                        // count from the moment the command goes out, and each can have its own
                        // delay. The empty return value means that the responder itself answers
                        // nothing.
                        for (const auto & a : c.acks) {
                          sim_->inject_after(milliseconds(a.first), a.second);
                        }
                        return std::vector<sQRXCANMessage>{};
                      });
  // A marker that none of the acknowledgements carries, so an untouched output can be told from a
  // stored one.
  uint32_t value = 0xDEAD;
  const int64_t start = nowMs();
  EXPECT_EQ(v->GetConfig(2, &value), c.expect);
  EXPECT_EQ(nowMs() - start, c.expect_elapsed_ms);
  EXPECT_EQ(value, c.expect_value);
}

// The cases mark the borders of what counts. Six bytes are needed, two for command and status and
// four for the value. An answer at 500 ms is still taken while one at 501 ms is not, and a frame
// for command 20 at 5 ms must not end the wait for command 26 at 30 ms.
INSTANTIATE_TEST_SUITE_P(
  Acks, VantelAck,
  ::testing::Values(
    AckCase{"Accepted", {{10, frame(ackId(3), ack(26, 0, 500))}}, 0, 10, 500},
    // The value is stored with any matching acknowledgement, a refusal included.
    AckCase{"RefusedStillCarriesTheValue", {{10, frame(ackId(3), ack(26, 3, 9))}}, 3, 10, 9},
    AckCase{"Bit31Form", {{15, frame(ackId(3) | kBit31, ack(26, 0, 1))}}, 0, 15, 1},
    AckCase{"OtherCommandIsPassedOver",
            {{5, frame(ackId(3), ack(20, 0, 1))}, {30, frame(ackId(3), ack(26, 0, 2))}}, 0, 30, 2},
    AckCase{"OnlyOtherCommandTimesOut", {{5, frame(ackId(3), ack(20, 0, 1))}}, -1, 500, 0xDEAD},
    AckCase{"FiveBytesNeverCount", {{5, frame(ackId(3), {26, 0, 1, 0, 0})}}, -1, 500, 0xDEAD},
    AckCase{"SixBytesAreEnough", {{5, frame(ackId(3), {26, 0, 1, 0, 0, 0})}}, 0, 5, 1},
    AckCase{"AtTheLastPoll", {{500, frame(ackId(3), ack(26, 0, 4))}}, 0, 500, 4},
    AckCase{"Late", {{501, frame(ackId(3), ack(26, 0, 4))}}, -1, 500, 0xDEAD},
    AckCase{"AnotherSensorsAck", {{5, frame(ackId(4), ack(26, 0, 4))}}, -1, 500, 0xDEAD}),
  [](const ::testing::TestParamInfo<AckCase> & info) { return std::string(info.param.name); });

struct StaleCase {
  const char * name;
  // Or-ed into the id of the acknowledgement that is already waiting before the command is sent.
  uint32_t stale_bits;
  uint32_t new_bits;
  // When false, the old frame is the only one on the bus and the command has to time out.
  bool new_ack;
};

class VantelStaleAck : public VantelTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(VantelStaleAck, IsNeverTakenAsTheAnswer)
{
  const auto & c = GetParam();
  auto v = make(3);
  // This frame matches in id, command and length and reports status 0, so a driver that took it
  // would return success. The new answer carries status 5, which makes the source of the result
  // visible.
  sim_->inject(frame(ackId(3) | c.stale_bits, ack(21, 0, 111)));
  if (c.new_ack) {
    sim_->add_responder(0x04091D15u, 0x1FFFFFFFu, milliseconds(20),
                        frame(ackId(3) | c.new_bits, ack(21, 5, 222)));
  }
  EXPECT_EQ(v->SetBrightness(10), c.new_ack ? 5 : -1);
}

// The acknowledgement may arrive with or without bit 31, and the two forms are different ids on
// the bus. All four pairings are tried, since an old frame in one form must neither be taken nor
// hide a new one in the other.
INSTANTIATE_TEST_SUITE_P(
  Forms, VantelStaleAck,
  ::testing::Values(StaleCase{"PlainStaleOnly", 0, 0, false},
                    StaleCase{"Bit31StaleOnly", kBit31, 0, false},
                    StaleCase{"PlainStaleNewPlain", 0, 0, true},
                    StaleCase{"PlainStaleNewBit31", 0, kBit31, true},
                    StaleCase{"Bit31StaleNewPlain", kBit31, 0, true},
                    StaleCase{"Bit31StaleNewBit31", kBit31, kBit31, true}),
  [](const ::testing::TestParamInfo<StaleCase> & info) { return std::string(info.param.name); });

TEST_F(VantelTest, AFailedSendReturnsAtOnce)
{
  auto v = make(3);
  // The next SendMessage fails, so there is no answer to wait for, and the clock must not have
  // moved when the call returns.
  sim_->fail_next(Call::SendMessage, QRXERR_CAN_MODE);
  const int64_t start = nowMs();
  EXPECT_EQ(v->SetBrightness(10), -1);
  EXPECT_EQ(nowMs(), start);
  // Here the board reports itself closed for one call, so the command has to fail as well, without
  // leaving a frame.
  sim_->fail_next(Call::IsOpen, 0);
  EXPECT_EQ(v->SetBrightness(10), -1);
  EXPECT_TRUE(sim_->sent_frames().empty());
}

TEST_F(VantelTest, SetCanIdChecksTheRangeAndMovesTheDriver)
{
  auto v = make(3);
  FakeSensor sensor;
  sensor.attach(*sim_);
  // The range is checked before sending: the result is 2 although the sensor would have answered
  // 0, and no frame goes out.
  EXPECT_EQ(v->SetCanId(32), 2);
  EXPECT_TRUE(sim_->sent_frames().empty());

  // After a refusal the sensor is still on its old id, so the driver must keep using id 3 or it
  // would lose contact.
  sensor.status[24] = 1;
  EXPECT_EQ(v->SetCanId(9), 1);
  EXPECT_EQ(v->GetAckAddress(), ackId(3));

  sensor.status[24] = 0;
  // The acknowledgement of the move still comes on id 3, where the command was sent; only after it
  // do all three addresses switch to id 7.
  EXPECT_EQ(v->SetCanId(7), 0);
  EXPECT_EQ(v->GetAddress(21), Vantel::GetAddressForCanID(7, 0x515));
  EXPECT_EQ(v->GetAckAddress(), ackId(7));
  EXPECT_EQ(v->GetTelemetryAddress(), telemetryId(7));
  // Drops the frames of the moves so that at(0) below is the brightness command.
  sim_->clear_sent_frames();
  EXPECT_EQ(v->SetBrightness(80), 0);  // answered on the new id's acknowledgement
  EXPECT_EQ(sim_->sent_frames().at(0).message.messageID, Vantel::GetAddressForCanID(7, 0x515));
}

TEST_F(VantelTest, ConfigReadersInterpretTheValue)
{
  auto v = make(3);
  FakeSensor sensor;
  sensor.config[2] = 0x40490FDBu;  // pi as float32
  // Major, minor and patch are the bytes from bit 16 downwards: 0x01, 0x02 and 0x03. The top byte
  // is not part of the version.
  sensor.config[8] = 0x00010203u;
  sensor.attach(*sim_);

  float f = 0.0f;
  EXPECT_EQ(v->GetConfigFloat(2, &f), 0);
  EXPECT_FLOAT_EQ(f, 3.14159274f);
  EXPECT_EQ(v->GetConfigFloat(2, nullptr), 0);

  uint8_t major = 0, minor = 0, patch = 0;
  EXPECT_EQ(v->GetFirmwareVersion(&major, &minor, &patch), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 2);
  EXPECT_EQ(patch, 3);
  EXPECT_EQ(sensor.received.back().second, (std::vector<uint8_t>{8}));
  uint8_t only_minor = 0;
  // Each target is optional by itself, so a caller may ask for one part and pass null for the
  // others.
  EXPECT_EQ(v->GetFirmwareVersion(nullptr, &only_minor, nullptr), 0);
  EXPECT_EQ(only_minor, 2);

  // Refuses command 26 for every item, so both readers fail; the markers set next must survive, as
  // values are stored only on status 0.
  sensor.status[26] = 2;
  f = -1.0f;
  major = minor = patch = 99;
  EXPECT_EQ(v->GetConfigFloat(2, &f), 2);
  EXPECT_EQ(v->GetFirmwareVersion(&major, &minor, &patch), 2);
  EXPECT_EQ(f, -1.0f);
  EXPECT_EQ(major, 99);
}

TEST_F(VantelTest, GetSerialReadsThreeItemsAndStopsAtTheFirstFailure)
{
  auto v = make(3);
  FakeSensor sensor;
  // The serial number is spread over items 9, 10 and 11, each fetched with its own GetConfig
  // command in this order.
  sensor.config[9] = 0xA;
  sensor.config[10] = 0xB;
  sensor.config[11] = 0xC;
  sensor.attach(*sim_);
  uint32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(v->GetSerial(&a, &b, &c), 0);
  EXPECT_EQ(a, 0xAu);
  EXPECT_EQ(b, 0xBu);
  EXPECT_EQ(c, 0xCu);
  ASSERT_EQ(sensor.received.size(), 3u);
  EXPECT_EQ(sensor.received[0].second, (std::vector<uint8_t>{9}));
  EXPECT_EQ(sensor.received[1].second, (std::vector<uint8_t>{10}));
  EXPECT_EQ(sensor.received[2].second, (std::vector<uint8_t>{11}));

  // The second item is refused: nothing is stored, not even the first, and the third is
  // never asked for.
  sensor.received.clear();
  // Only item 10 is refused. Item 9 has already been read by then, so this shows that the driver
  // holds back its results until all three are in.
  sensor.config_status[10] = 4;
  a = b = c = 1;
  EXPECT_EQ(v->GetSerial(&a, &b, &c), 4);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(c, 1u);
  // Items 9 and 10 were asked for; a third entry would mean that the driver went on after the
  // failure.
  EXPECT_EQ(sensor.received.size(), 2u);
}

TEST_F(VantelTest, EeReadKeepsTheLowHalfOnSuccessOnly)
{
  auto v = make(3);
  FakeSensor sensor;
  // The word is 16 bits wide, so 0xABCD in the upper half of the acknowledged value must be
  // dropped.
  sensor.value[30] = 0xABCD1234u;
  sensor.attach(*sim_);
  uint16_t word = 0;
  EXPECT_EQ(v->EeRead(0x10, &word), 0);
  EXPECT_EQ(word, 0x1234);
  sensor.status[30] = 2;
  word = 7;
  EXPECT_EQ(v->EeRead(0x10, &word), 2);
  EXPECT_EQ(word, 7);
}

TEST_F(VantelTest, SaveAndFormatReturnTheAcknowledgedValue)
{
  auto v = make(3);
  FakeSensor sensor;
  // Different values for the two commands, so a mix-up between them would be noticed.
  sensor.value[28] = 11;
  sensor.value[29] = 22;
  sensor.attach(*sim_);
  uint32_t value = 0;
  EXPECT_EQ(v->SaveSettings(&value), 0);
  EXPECT_EQ(value, 11u);
  EXPECT_EQ(v->FormatEeprom(&value), 0);
  EXPECT_EQ(value, 22u);
}

struct IdentifyCase {
  const char * name;
  uint8_t status;
  std::vector<uint8_t> word;  // acknowledgement bytes 2 to 5; empty: no acknowledgement
  bool expect;
};

class VantelIdentify : public VantelTest, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(VantelIdentify, NeedsAcceptanceAndTheWord)
{
  const auto & c = GetParam();
  auto v = make(3);
  // Without a responder Identify() runs into its time limit, which has to read as false.
  if (!c.word.empty()) {
    // Command 32, the status and the four word bytes make six bytes, just enough to count as an
    // acknowledgement.
    std::vector<uint8_t> bytes{32, c.status};
    bytes.insert(bytes.end(), c.word.begin(), c.word.end());
    sim_->add_responder(Vantel::GetAddressForCanID(3, 0x520), 0x1FFFFFFFu, milliseconds(5),
                        frame(ackId(3), bytes));
  }
  EXPECT_EQ(v->Identify(), c.expect);
}

// The letters must arrive in the order V, N, T, L. Status and word are both needed: the right word
// with status 1 is still a no.
INSTANTIATE_TEST_SUITE_P(
  Words, VantelIdentify,
  ::testing::Values(IdentifyCase{"Vntl", 0, {'V', 'N', 'T', 'L'}, true},
                    IdentifyCase{"Reversed", 0, {'L', 'T', 'N', 'V'}, false},
                    IdentifyCase{"WrongLetter", 0, {'V', 'N', 'T', 'X'}, false},
                    IdentifyCase{"Refused", 1, {'V', 'N', 'T', 'L'}, false},
                    IdentifyCase{"NoAnswer", 0, {}, false}),
  [](const ::testing::TestParamInfo<IdentifyCase> & info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- frames and telemetry

TEST_F(VantelTest, WriteSendsAtMostEightBytesWithThePeriod)
{
  auto v = make(3);
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Length 0 and a null pointer are both turned down; the single sent frame counted below shows
  // that neither reached the bus.
  EXPECT_FALSE(v->Write(0x04091D15u, data, 0, 0));
  EXPECT_FALSE(v->Write(0x04091D15u, nullptr, 3, 0));
  // Ten bytes are cut to the eight a classic CAN frame can hold, and the call still reports
  // success.
  ASSERT_TRUE(v->Write(0x04091D15u, data, 10, 50));
  const auto sent = sim_->sent_frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(bytesOf(sent[0].message), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(sent[0].period_ms, 50);
  ASSERT_EQ(sim_->periodic_sends().size(), 1u);
}

TEST_F(VantelTest, ReadCopiesTheNewestFrame)
{
  auto v = make(3);
  uint8_t buffer[16];
  // The fill pattern shows how far Read() writes: after an 8-byte frame, buffer[8] must still be
  // 0xCC.
  std::memset(buffer, 0xCC, sizeof(buffer));
  EXPECT_EQ(v->Read(telemetryId(3), buffer, sizeof(buffer)), 0);
  sim_->inject(frame(telemetryId(3), {1, 2, 3, 4, 5, 6, 7, 8}, 0));
  EXPECT_EQ(v->Read(telemetryId(3), buffer, sizeof(buffer)), 8);
  EXPECT_EQ(buffer[7], 8);
  EXPECT_EQ(buffer[8], 0xCC);
  // The same frame can be read again, and a smaller buffer limits the copy, so the result is the
  // number of bytes stored and not the frame length.
  EXPECT_EQ(v->Read(telemetryId(3), buffer, 3), 3);
  EXPECT_EQ(v->Read(telemetryId(3), buffer, 0), 0);
  EXPECT_EQ(v->Read(telemetryId(3), nullptr, 8), 0);
  // Stored with bit 31 set but asked for without it: Read() has to find either form.
  sim_->inject(frame(ackId(3) | kBit31, {1, 2}));
  EXPECT_EQ(v->Read(ackId(3), buffer, 8), 2);
}

TEST_F(VantelTest, TelemetryIsDecodedAndFreshOnce)
{
  auto v = make(3);
  VantelXyz sample;
  EXPECT_FALSE(v->ReadXyz(&sample, nullptr));  // nothing yet
  EXPECT_FALSE(v->ReadXyz(nullptr, nullptr));

  // Four 16-bit words, low byte first. The last three are signed and divided by 10000: 0x2710 is
  // 10000 and gives 1.0, 0xD8F0 is -10000 and gives -1.0.
  sim_->inject(frame(telemetryId(3), {0x34, 0x12, 0x10, 0x27, 0xF0, 0xD8, 0x00, 0x00}));
  bool fresh = false;
  ASSERT_TRUE(v->ReadXyz(&sample, &fresh));
  EXPECT_TRUE(fresh);
  EXPECT_EQ(sample.word0, 0x1234);
  EXPECT_EQ(sample.x, 1.0f);
  EXPECT_EQ(sample.y, -1.0f);
  EXPECT_EQ(sample.z, 0.0f);

  // The sample stays readable, but is fresh only once.
  VantelXyz again;
  ASSERT_TRUE(v->ReadXyz(&again, &fresh));
  EXPECT_FALSE(fresh);
  EXPECT_EQ(again.x, 1.0f);
  ASSERT_TRUE(v->ReadXyz(&again, nullptr));

  // Extremes of the 16-bit range, and a new sample is fresh again.
  sim_->inject(frame(telemetryId(3), {0, 0, 0xFF, 0x7F, 0x00, 0x80, 0x01, 0x00}));
  ASSERT_TRUE(v->ReadXyz(&sample, &fresh));
  EXPECT_TRUE(fresh);
  // These checks compare floats exactly, so computing the scale in another way, such as
  // multiplying by 0.0001f, could fail them through rounding.
  EXPECT_EQ(sample.x, 32767 / 10000.0f);
  EXPECT_EQ(sample.y, -32768 / 10000.0f);
  EXPECT_EQ(sample.z, 1 / 10000.0f);
}

TEST_F(VantelTest, ShortOrForeignTelemetryIsNotASample)
{
  auto v = make(3);
  VantelXyz sample;
  // Seven bytes leave the third value incomplete, so the whole frame is rejected instead of being
  // decoded in part.
  sim_->inject(frame(telemetryId(3), {0, 0, 0x10, 0x27, 0xF0, 0xD8, 0x00}));
  EXPECT_FALSE(v->ReadXyz(&sample, nullptr));
  // A full-length frame, but from id 4; a driver for id 3 must not report another sensor's colour.
  sim_->inject(frame(telemetryId(4), {0, 0, 0x10, 0x27, 0xF0, 0xD8, 0x00, 0x00}));
  EXPECT_FALSE(v->ReadXyz(&sample, nullptr));

  auto v5 = make(5);
  sim_->inject(frame(telemetryId(5) | kBit31, {0, 0, 0x10, 0x27, 0, 0, 0, 0}));
  ASSERT_TRUE(v5->ReadXyz(&sample, nullptr));
  EXPECT_EQ(sample.x, 1.0f);
}

TEST_F(VantelTest, DumpPrintsAndRemovesQueuedFrames)
{
  auto v = make(3);
  sim_->inject(frame(telemetryId(3), {0x34, 0x12, 0x10, 0x27, 0xF0, 0xD8, 0x00, 0x00}));
  // Bit 31 makes the dump print "(std)" and is removed from the printed id: 0x123 | 0x04090000
  // appears as 0x04090123.
  sim_->inject(frame(0x123u | kBit31 | 0x04090000u, {0xAB}));
  sim_->inject(frame(ackId(3), {1, 2, 3, 4, 5, 6, 7, 8}, 0));
  sim_->inject(frame(ackId(3), {1, 2, 3, 4, 5, 6, 7, 8}, 12));
  {
    ConsoleCapture cap;
    // Four frames are queued but only three asked for, so the last one has to remain for the next
    // dump.
    v->DumpReceiveStream(3);
    EXPECT_EQ(cap.text(),
      "  Raw CAN stream: 3 frame(s)\n"
      "    [0] ID=0x04091D40 (ext) len=8  data: 34 12 10 27 F0 D8 00 00\n"
      "    [1] ID=0x04090123 (std) len=1  data: AB\n"
      "    [2] ID=0x04091D85 (ext) len=8  data: 01 02 03 04 05 06 07 08\n");
  }
  {
    ConsoleCapture cap;
    // The first call takes the remaining frame, the second finds the stream empty, and the third,
    // with a limit of 0, prints nothing at all.
    v->DumpReceiveStream(3);
    v->DumpReceiveStream(3);
    v->DumpReceiveStream(0);
    EXPECT_EQ(cap.text(),
      "  Raw CAN stream: 1 frame(s)\n"
      "    [0] ID=0x04091D85 (ext) len=8  data: 01 02 03 04 05 06 07 08\n"
      "  (no CAN frames in stream)\n");
  }
  // A frame is waiting, so the "no CAN frames" text below can only come from the failed read.
  sim_->inject(frame(ackId(3), {1}));
  sim_->fail_next(Call::ReadReceiveStream, QRXERR_CAN_INVALID_STREAM);
  ConsoleCapture cap;
  v->DumpReceiveStream(3);
  EXPECT_EQ(cap.text(), "  (no CAN frames in stream)\n");
}

}  // namespace
}  // namespace korvane_driver
