// Motor controller driver: construction and its console lines, the CAN link (sending,
// reading, freshness), enabling, the cached information frame and the identity texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console_capture.hpp"
#include "korvane_driver/vardo.hpp"
#include "qrxpi_hal/QRXPi.h"
#include "qrxpi_hal/sim/sim_board.hpp"

using namespace std::chrono_literals;
using korvane_driver::Vardo;
using korvane_driver::testing::ConsoleCapture;
using qrx::sim::Call;

namespace {

using Bytes = std::array<uint8_t, 8>;

// Copies the payload into a std::array so that a test can compare all eight bytes with one ==.
// dataSize is not consulted, so tests that care about the length check it separately.
Bytes bytes_of(const sQRXCANMessage & m)
{
  Bytes b{};
  for (size_t i = 0; i < 8; ++i) {
    b[i] = m.data[i];
  }
  return b;
}

// Frames the code handed to the HAL (periodic repetitions left out).
std::vector<qrx::sim::SentFrame> sends(const qrx::sim::Board & sim, uint32_t id)
{
  // The simulated board also logs the repeats it sends by itself, so an unfiltered count would
  // grow with simulated time. Dropping entries marked repeat leaves one entry per accepted
  // hand-over, in log order.
  std::vector<qrx::sim::SentFrame> out;
  for (const auto & f : sim.sent_frames(id)) {
    if (!f.repeat) {
      out.push_back(f);
    }
  }
  return out;
}

// The lines stand in the order of the set-up steps: open, latest-frame store, receive flush,
// transmit flush, mode. The handle is chosen by the board, so callers look it up after
// construction and pass it in.
std::string link_lines(uint32_t handle)
{
  return "Opened CAN Receive Stream 0, handle:  " + std::to_string(handle) + "\n"
         "Enabled Blackboard on Stream 0.\n"
         "Flushed CAN RX FIFO\n"
         "Flushed CAN TX FIFO\n"
         "Set CAN Mode to Normal.\n";
}

const char kNotOpenLines[] =
  "Error:  Unable to open QRX Client.\n"
  "\n"
  "        - Is pigpio (or the system resources it requires) in use by another process?\n"
  "        - Does this application have root privileges?\n";

class VardoLinkTest : public ::testing::Test {
protected:
  // sim is a second view of the board the driver talks to: tests inject frames and faults through
  // it and read back what was sent. Its initializer dereferences board, which works because board
  // is declared first.
  VardoLinkTest()
  : board(std::make_shared<QRXPi>(false, 50)), sim(qrx::sim::board_of(*board)) {}

  // A driver for device 5 built quietly, with the sent-frame log cleared afterwards.
  std::unique_ptr<Vardo> make(unsigned char device = 5, unsigned short frequency = 1000)
  {
    ConsoleCapture quiet;
    auto driver = std::make_unique<Vardo>(device, frequency, 0.5f, board);
    quiet.text();
    // Drops the four frequency frames so that tests count from zero. The clock is not reset: after
    // a normal construction it stands at 20 ms, which later timestamp checks rely on.
    sim->clear_sent_frames();
    return driver;
  }

  // Must stay declared before sim, since members are initialized in declaration order and sim is
  // obtained from *board.
  std::shared_ptr<QRXPi> board;
  std::shared_ptr<qrx::sim::Board> sim;
};

// --- Construction ---

TEST_F(VardoLinkTest, HealthyBoardSetsUpTheLinkAndSendsTheFrequencyToEachMotor)
{
  // Capturing has to begin before the driver exists, because the lines under test are printed by
  // its constructor.
  ConsoleCapture cap;
  Vardo driver(5, 20000, 0.5f, board);
  const std::string text = cap.text();

  const auto streams = sim->receive_streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].id, 0u);
  // With a mask of 0 no identifier bits are compared, so this one stream takes in frames of any
  // identifier and can serve all the driver's readers.
  EXPECT_EQ(streams[0].mask, 0u);
  EXPECT_EQ(streams[0].capacity, 100u);
  EXPECT_TRUE(streams[0].blackboard);
  EXPECT_EQ(text, link_lines(streams[0].handle) + "Vardo Driver Started!\n");

  EXPECT_EQ(sim->can_mode(), QRX_CAN_MODE_NORMAL);
  EXPECT_EQ(sim->rx_fifo_flushes(), 1);
  EXPECT_EQ(sim->tx_fifo_flushes(), 1);
  EXPECT_EQ(sim->now(), 20ms);  // the wait after setting the mode

  const auto all = sim->sent_frames();
  ASSERT_EQ(all.size(), 4u);
  for (uint8_t m = 0; m < 4; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(all[m].message.messageID, 0x020C0285u);
    EXPECT_EQ(all[m].message.dataSize, 8);
    EXPECT_EQ(all[m].period_ms, 0);
    // Byte 0 is the motor number, followed by the frequency with its low byte first: 20000 is
    // 0x4E20, sent as 0x20, 0x4E. The other bytes stay zero.
    EXPECT_EQ(bytes_of(all[m].message), (Bytes{m, 0x20, 0x4E, 0, 0, 0, 0, 0}));
  }
}

TEST_F(VardoLinkTest, DeviceNumberAndFrequencyLimits)
{
  struct Case
  {
    unsigned char device;
    unsigned short frequency;
    const char * tail;  // console text after the link lines
    size_t frequency_frames;
  };
  // Both ends of each range are accepted: 1 and 63 for the device, 0 and 20000 for the frequency.
  // With 255 and 65535 both values are out of range but just the device message appears, so the
  // device number is checked first. A rejected value ends the output without a line end and
  // without the "Started" line, and no frequency frame is sent.
  const Case cases[] = {
    {1, 0, "Vardo Driver Started!\n", 4},
    {63, 20000, "Vardo Driver Started!\n", 4},
    {0, 1000, "Vardo CAN ID 0 is out of range. (1 - 63)", 0},
    {64, 1000, "Vardo CAN ID 64 is out of range. (1 - 63)", 0},
    {255, 65535, "Vardo CAN ID 255 is out of range. (1 - 63)", 0},
    {1, 20001, "Vardo Motor Frequency 20001 is out of range. (0 - 20k)", 0},
    {7, 65535, "Vardo Motor Frequency 65535 is out of range. (0 - 20k)", 0},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE("device " + std::to_string(c.device) + " frequency " +
      std::to_string(c.frequency));
    // A fresh board for each case keeps the frame count and stream 0 tied to this one driver.
    auto pi = std::make_shared<QRXPi>(false, 50);
    auto s = qrx::sim::board_of(*pi);
    ConsoleCapture cap;
    Vardo driver(c.device, c.frequency, 1.0f, pi);
    const std::string text = cap.text();
    // The link lines are expected even for rejected numbers: the link is set up before the ranges
    // are checked.
    EXPECT_EQ(text, link_lines(s->receive_streams().at(0).handle) + c.tail);
    EXPECT_EQ(s->sent_frames().size(), c.frequency_frames);
  }
}

TEST_F(VardoLinkTest, OutOfRangeDeviceNumberNeverReachesTheBus)
{
  // Device 64 would put its frames on the next API number: 0x020C0000 + 5 * 0x40 + 64 is
  // the identifier of API 6 for device 0, and its enable frame would land on API 2.
  auto driver = make(64);
  // 0x020C0140 + 64 is 0x020C0180, so a frame is waiting at exactly the address the Read below
  // asks for. The Read must fail because of the device number, not because the store is empty.
  sim->inject(0x020C0180, {9, 9, 9, 9, 9, 9, 9, 9});

  driver->Enable(true);
  driver->SetSpeed(0, 0.5);
  driver->SetSpeedAll(0.5);
  driver->ResetEncoder(0);
  const Bytes zeros{};
  // The identifier here is a valid one for device 5, yet the call is refused: an out-of-range
  // device number blocks the whole driver, not just the addresses derived from it.
  EXPECT_FALSE(driver->Write(0x020C0045, zeros.data(), 0));
  EXPECT_TRUE(sim->sent_frames().empty());
  EXPECT_TRUE(sim->periodic_sends().empty());

  Bytes data{};
  EXPECT_FALSE(driver->Read(driver->GetAddress(0x020C0140), data.data()));
  // A driver with a valid number would send information requests here; this one gives 0 without
  // sending, as the next check confirms.
  EXPECT_EQ(driver->GetID(), 0);
  EXPECT_TRUE(sim->sent_frames().empty());
}

TEST_F(VardoLinkTest, FrequencyOutOfRangeLeavesTheRestWorking)
{
  // 20001 is one above the limit. Unlike a bad device number, a bad frequency just skips the
  // frequency frames and leaves sending usable.
  auto driver = make(5, 20001);
  driver->Enable(true);
  EXPECT_EQ(sends(*sim, 0x020C0045).size(), 1u);
}

TEST_F(VardoLinkTest, BoardFailuresDuringSetUpArePrintedAndConstructionGoesOn)
{
  struct Case
  {
    const char * name;
    Call call;
    // A function rather than a string, because the handle in the text is known only once the
    // driver has been constructed.
    std::function<std::string(uint32_t handle)> expected;
    bool frames_reach_bus;
  };
  const std::string opened_prefix = "Opened CAN Receive Stream 0, handle:  ";
  const Case cases[] = {
    {"receive stream", Call::OpenReceiveStream,
      [](uint32_t) {
        // Without a stream there is no handle to print and nothing to enable the store on, so both
        // of those lines are missing while the flushes and the mode still follow.
        return std::string(
          "Error opening CAN RX Stream 0.\n"
          "Flushed CAN RX FIFO\n"
          "Flushed CAN TX FIFO\n"
          "Set CAN Mode to Normal.\n"
          "Vardo Driver Started!\n");
      }, true},
    {"latest-frame store", Call::EnableReceiveStreamBlackboard,
      [&](uint32_t h) {
        return opened_prefix + std::to_string(h) + "\n"
               "Error Enabling Blackboard on Stream 0.\n"
               "Flushed CAN RX FIFO\n"
               "Flushed CAN TX FIFO\n"
               "Set CAN Mode to Normal.\n"
               "Vardo Driver Started!\n";
      }, true},
    {"rx flush", Call::FlushRxFIFO,
      [&](uint32_t h) {
        return opened_prefix + std::to_string(h) + "\n"
               "Enabled Blackboard on Stream 0.\n"
               "Error Flushing CAN RX FIFO.\n"
               "Flushed CAN TX FIFO\n"
               "Set CAN Mode to Normal.\n"
               "Vardo Driver Started!\n";
      }, true},
    {"tx flush", Call::FlushTxFIFO,
      [&](uint32_t h) {
        return opened_prefix + std::to_string(h) + "\n"
               "Enabled Blackboard on Stream 0.\n"
               "Flushed CAN RX FIFO\n"
               "Error Flushing CAN TX FIFO.\n"
               "Set CAN Mode to Normal.\n"
               "Vardo Driver Started!\n";
      }, true},
    // Off the bus: the frequency frames cannot be sent, and nothing says so.
    {"mode", Call::SetMode,
      [&](uint32_t h) {
        return opened_prefix + std::to_string(h) + "\n"
               "Enabled Blackboard on Stream 0.\n"
               "Flushed CAN RX FIFO\n"
               "Flushed CAN TX FIFO\n"
               "Error setting CAN Mode to Normal\n"
               "Vardo Driver Started!\n";
      }, false},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    auto pi = std::make_shared<QRXPi>(false, 50);
    auto s = qrx::sim::board_of(*pi);
    // The fault has to be armed before the driver is built, since the constructor makes the call
    // that is to fail.
    s->fail_next(c.call, QRXERR_INVALID_PARAMETER);
    ConsoleCapture cap;
    Vardo driver(3, 500, 1.0f, pi);
    const std::string text = cap.text();
    const auto streams = s->receive_streams();
    // The stream list is empty when opening failed; that case's function ignores its argument, so
    // the 0 never shows up in the expected text.
    EXPECT_EQ(text, c.expected(streams.empty() ? 0u : streams[0].handle));
    EXPECT_EQ(s->now(), 20ms);  // the wait after the mode follows success and failure alike
    EXPECT_EQ(s->sent_frames().size(), c.frames_reach_bus ? 4u : 0u);
  }
}

TEST_F(VardoLinkTest, StoreNotEnabledMeansReadersFindNothing)
{
  // Armed before make(), because the store is enabled during construction. The stream itself still
  // opens, so this separates receiving a frame from being able to look it up.
  sim->fail_next(Call::EnableReceiveStreamBlackboard, QRXERR_INVALID_PARAMETER);
  auto driver = make();
  sim->inject(0x020C0BC5, {41, 50});
  Bytes data{};
  EXPECT_FALSE(driver->Read(0x020C0BC5, data.data()));
  // A reading without a stored frame comes back as 0, which a caller cannot tell from a real 0
  // degrees.
  EXPECT_EQ(driver->GetControllerTemp(), 0.0f);
}

// An exception abandons the remaining set-up steps, whereas an error code lets them go on. The
// constructor catches it and still finishes with its "Started" line.
TEST_F(VardoLinkTest, HalExceptionDuringSetUpIsPrintedWithoutLineEnd)
{
  struct Case
  {
    const char * name;
    Call call;
    std::string before;  // lines printed before the exception
    std::chrono::microseconds clock;
  };
  const Case cases[] = {
    {"open check", Call::IsOpen, "", 0us},
    {"tx flush", Call::FlushTxFIFO,
      "Enabled Blackboard on Stream 0.\nFlushed CAN RX FIFO\n", 0us},
    {"mode", Call::SetMode,
      "Enabled Blackboard on Stream 0.\nFlushed CAN RX FIFO\nFlushed CAN TX FIFO\n", 0us},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    auto pi = std::make_shared<QRXPi>(false, 50);
    auto s = qrx::sim::board_of(*pi);
    s->throw_next(c.call, "bus gone");
    ConsoleCapture cap;
    Vardo driver(3, 500, 1.0f, pi);
    std::string expected;
    // The handle line belongs to the expected text just when the stream was opened. When the open
    // check itself throws there is no stream, and at(0) would throw in the test.
    if (!c.before.empty()) {
      expected = "Opened CAN Receive Stream 0, handle:  " +
        std::to_string(s->receive_streams().at(0).handle) + "\n" + c.before;
    }
    // The exception text is printed with no line end, so the next message follows it directly on
    // the same line.
    expected += "Caught exception: bus goneVardo Driver Started!\n";
    EXPECT_EQ(cap.text(), expected);
    EXPECT_EQ(s->now(), c.clock);  // the mode step and its wait were skipped
  }
}

TEST_F(VardoLinkTest, BoardNotOpen)
{
  // Affects the next QRXPi to be constructed, so it must come right before it. The fixture's own
  // board already exists and stays open.
  qrx::sim::not_open_on_next_construction();
  auto closed = std::make_shared<QRXPi>(false, 50);
  ASSERT_FALSE(closed->IsOpen());

  ConsoleCapture cap;
  Vardo driver(5, 1000, 1.0f, closed);
  // None of the link lines appear, as set-up stops at the open check, but construction still
  // completes and prints its last line.
  EXPECT_EQ(cap.text(), std::string(kNotOpenLines) + "Vardo Driver Started!\n");

  const Bytes zeros{};
  EXPECT_FALSE(driver.Write(0x020C0045, zeros.data(), 0));
  Bytes data{};
  EXPECT_FALSE(driver.Read(0x020C0145, data.data()));
  EXPECT_EQ(driver.GetID(), 0);
  // The three words of the serial number keep their zero default when nothing can be read.
  EXPECT_EQ(driver.GetSerialNumber(), "00000000-00000000-00000000");
}

// The driver accepts a null board and has to check for it ahead of each use. The calls below cover
// sending, both directions of Enable, the cached information and a plain reading; each ends in its
// failure value instead of a crash.
TEST_F(VardoLinkTest, NullBoardActsAsBoardNotOpen)
{
  ConsoleCapture cap;
  Vardo driver(5, 1000, 1.0f, nullptr);
  EXPECT_EQ(cap.text(), std::string(kNotOpenLines) + "Vardo Driver Started!\n");

  const Bytes zeros{};
  EXPECT_FALSE(driver.Write(0x020C0045, zeros.data(), 0));
  driver.Enable(true);
  driver.Enable(false);
  driver.SetSpeed(0, 0.5);
  EXPECT_FALSE(driver.EnsureVardoInfoCached());
  EXPECT_EQ(driver.GetFirmwareVersion(), "Firmware Version: (read failed)");
  EXPECT_EQ(driver.GetRPM(0), 0.0f);
}

TEST_F(VardoLinkTest, DestructionReleasesTheBoard)
{
  auto driver = make();
  // One reference is the fixture's and one the driver's. The driver shares ownership, so the board
  // lives at least as long as any driver using it.
  EXPECT_EQ(board.use_count(), 2);
  driver.reset();
  EXPECT_EQ(board.use_count(), 1);
  // A driver that never enabled or disabled has no repetition to end, so its destructor sends
  // nothing.
  EXPECT_TRUE(sim->sent_frames().empty());
}

// --- Sending and reading ---

TEST_F(VardoLinkTest, AddressAddsTheDeviceNumber)
{
  auto driver = make(5);
  EXPECT_EQ(driver->GetAddress(0x020C0140), 0x020C0145u);
  EXPECT_EQ(driver->GetAddress(0x020C0000), 0x020C0005u);
  auto last = make(63);
  // 63 is 0x3F, so 0x020C0CC0 becomes 0x020C0CFF, the last identifier before the next API number
  // begins. One more would spill into it.
  EXPECT_EQ(last->GetAddress(0x020C0CC0), 0x020C0CFFu);
}

TEST_F(VardoLinkTest, WriteSendsEightBytesOnceOrPeriodically)
{
  auto driver = make();
  const Bytes data{1, 2, 3, 4, 5, 6, 7, 8};
  // Write takes the complete identifier, device number included; it does not add the number as
  // GetAddress does. The last argument is the period in milliseconds, and 0 means a single frame.
  EXPECT_TRUE(driver->Write(0x020C0345, data.data(), 0));
  EXPECT_TRUE(driver->Write(0x020C0385, data.data(), 25));

  const auto once = sends(*sim, 0x020C0345);
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(once[0].message.dataSize, 8);
  EXPECT_EQ(once[0].period_ms, 0);
  EXPECT_EQ(bytes_of(once[0].message), data);

  // The single frame must not be listed here: the board repeats just what was handed over with a
  // period above 0.
  const auto periodic = sim->periodic_sends();
  ASSERT_EQ(periodic.size(), 1u);
  EXPECT_EQ(periodic[0].message.messageID, 0x020C0385u);
  EXPECT_EQ(periodic[0].period_ms, 25);
}

// An error code, an exception from the HAL and a null data pointer all come back as false, so
// callers need no try block around Write.
TEST_F(VardoLinkTest, WriteReportsHalFailureAndNeverThrows)
{
  auto driver = make();
  const Bytes data{};
  sim->fail_next(Call::SendMessage, QRXERR_CAN_MODE);
  EXPECT_FALSE(driver->Write(0x020C0345, data.data(), 0));
  sim->throw_next(Call::SendMessage, "transceiver gone");
  EXPECT_FALSE(driver->Write(0x020C0345, data.data(), 0));
  EXPECT_FALSE(driver->Write(0x020C0345, nullptr, 0));
  EXPECT_TRUE(sim->sent_frames().empty());
  // No retry: the next call goes through again.
  EXPECT_TRUE(driver->Write(0x020C0345, data.data(), 0));
  EXPECT_EQ(sim->sent_frames().size(), 1u);
}

TEST_F(VardoLinkTest, ReadCopiesTheLatestFrameAndLeavesDataAloneWithoutOne)
{
  auto driver = make();
  // The 0xEE filler makes any write to the buffer visible. A failed Read must leave it as it was,
  // so callers can preset a default.
  Bytes data{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_FALSE(driver->Read(0x020C0BC5, data.data()));
  EXPECT_EQ(data, (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  sim->inject(0x020C0BC5, {1, 2, 3, 4, 5, 6, 7, 8});
  // The store keeps the newest frame per identifier, so this one replaces the one before it. The
  // frame for device 6 next to it must not be mixed in.
  sim->inject(0x020C0BC5, {9, 8, 7, 6, 5, 4, 3, 2});
  sim->inject(0x020C0BC6, {0xAA});  // another device's frame
  EXPECT_TRUE(driver->Read(0x020C0BC5, data.data()));
  EXPECT_EQ(data, (Bytes{9, 8, 7, 6, 5, 4, 3, 2}));

  sim->throw_next(Call::GetBlackboardEntry, "store gone");
  EXPECT_FALSE(driver->Read(0x020C0BC5, data.data()));
}

TEST_F(VardoLinkTest, FreshFlagFollowsTheStoreAndTimestampIsTheReceptionTime)
{
  auto driver = make();
  Bytes data{};
  // Both outputs start with values that a failed read might plausibly overwrite, to show that they
  // are left alone when no frame is stored.
  bool fresh = true;
  unsigned long stamp = 777;
  EXPECT_FALSE(driver->ReadWithFreshFlag(0x020C0A45, data.data(), fresh, &stamp));
  EXPECT_TRUE(fresh);  // untouched
  EXPECT_EQ(stamp, 777u);

  sim->advance(1500us);
  sim->inject(0x020C0A45, {1});
  EXPECT_TRUE(driver->ReadWithFreshFlag(0x020C0A45, data.data(), fresh, &stamp));
  EXPECT_TRUE(fresh);
  // The time is in microseconds on the board's clock: 20 ms from construction plus 1500 us gives
  // 21500. The 3 ms step further down gives 24500.
  EXPECT_EQ(stamp, 21500u);
  EXPECT_EQ(data[0], 1);

  // Reading the same frame a second time still succeeds and delivers its data, but it no longer
  // counts as fresh. The timestamp pointer may be null.
  EXPECT_TRUE(driver->ReadWithFreshFlag(0x020C0A45, data.data(), fresh, nullptr));
  EXPECT_FALSE(fresh);

  sim->advance(3ms);
  sim->inject(0x020C0A45, {2});
  EXPECT_TRUE(driver->ReadWithFreshFlag(0x020C0A45, data.data(), fresh, &stamp));
  EXPECT_TRUE(fresh);
  EXPECT_EQ(stamp, 24500u);
  EXPECT_EQ(data[0], 2);
}

// --- Enabling ---

TEST_F(VardoLinkTest, EnableHandsTheHalOnePeriodicFrame)
{
  // One hand-over is enough, because the board itself repeats the frame every 100 ms. The
  // identifier is 0x020C0040 plus device 5, and the payload is all zeros.
  auto driver = make(5);
  driver->Enable(true);
  const auto enable = sends(*sim, 0x020C0045);
  ASSERT_EQ(enable.size(), 1u);
  EXPECT_EQ(enable[0].period_ms, 100);
  EXPECT_EQ(bytes_of(enable[0].message), Bytes{});
  ASSERT_EQ(sim->periodic_sends().size(), 1u);
  EXPECT_EQ(sim->periodic_sends()[0].period_ms, 100);
  EXPECT_EQ(sim->now(), 20ms);  // no waiting
}

// Enable(false) blocks its caller for 150 ms: frames go out at 0, 50 and 100 ms, each followed by
// a 50 ms wait. The board meanwhile repeats them every 10 ms, which is why sends() is needed to
// count three.
TEST_F(VardoLinkTest, DisableSendsThreeFramesFiftyMillisecondsApart)
{
  auto driver = make(5);
  const auto start = sim->now();
  driver->Enable(false);
  const auto disable = sends(*sim, 0x020C0005);
  ASSERT_EQ(disable.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(disable[i].time, start + i * 50ms);
    EXPECT_EQ(disable[i].period_ms, 10);
    EXPECT_EQ(disable[i].message.dataSize, 8);
    EXPECT_EQ(bytes_of(disable[i].message), Bytes{});
  }
  EXPECT_EQ(sim->now(), start + 150ms);
}

TEST_F(VardoLinkTest, EachStateEndsTheOppositeRepetition)
{
  // The board repeats every identifier's periodic frame until it is handed over again with
  // period 0; a controller must not go on receiving enables once disabled, nor disables once
  // enabled, nor either once the driver is gone.
  constexpr uint32_t kEnableId = 0x020C0045;
  constexpr uint32_t kDisableId = 0x020C0005;
  const struct Case
  {
    const char * name;
    std::vector<bool> enables;  // Enable() calls in order
    bool destroy;
    std::vector<uint32_t> repeating;  // identifiers the board repeats afterwards
    // Frames handed to the HAL during the calls, as (identifier, period).
    std::vector<std::pair<uint32_t, int>> handed;
  } cases[] = {
    {"enable, disable", {true, false}, false, {kDisableId},
      {{kEnableId, 100}, {kEnableId, 0}, {kDisableId, 10}, {kDisableId, 10}, {kDisableId, 10}}},
    {"disable, enable", {false, true}, false, {kEnableId},
      {{kDisableId, 10}, {kDisableId, 10}, {kDisableId, 10}, {kDisableId, 0}, {kEnableId, 100}}},
    {"enable twice", {true, true}, false, {kEnableId}, {{kEnableId, 100}, {kEnableId, 100}}},
    {"disable, enable, disable", {false, true, false}, false, {kDisableId},
      {{kDisableId, 10}, {kDisableId, 10}, {kDisableId, 10}, {kDisableId, 0}, {kEnableId, 100},
        {kEnableId, 0}, {kDisableId, 10}, {kDisableId, 10}, {kDisableId, 10}}},
    {"enable, destroyed", {true}, true, {}, {{kEnableId, 100}, {kEnableId, 0}}},
    {"enable, disable, destroyed", {true, false}, true, {},
      {{kEnableId, 100}, {kEnableId, 0}, {kDisableId, 10}, {kDisableId, 10}, {kDisableId, 10},
        {kDisableId, 0}}},
    {"never enabled, destroyed", {}, true, {}, {}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one simulated board, so each must begin with no frames logged and no
    // repetition running; the reset at the end of the loop takes care of the latter.
    sim->clear_sent_frames();
    auto driver = make(5);
    for (const bool enable : c.enables) {
      driver->Enable(enable);
    }
    if (c.destroy) {
      driver.reset();
    }
    std::vector<uint32_t> repeating;
    for (const auto & p : sim->periodic_sends()) {
      repeating.push_back(p.message.messageID);
    }
    EXPECT_EQ(repeating, c.repeating);
    std::vector<std::pair<uint32_t, int>> handed;
    for (const auto & f : sim->sent_frames()) {
      if (!f.repeat) {
        handed.emplace_back(f.message.messageID, f.period_ms);
        // The frames that end a repetition carry the same zero payload as the ones that start it.
        EXPECT_EQ(bytes_of(f.message), Bytes{});
      }
    }
    EXPECT_EQ(handed, c.handed);

    // A second of board time: only the frames still repeating go on the bus.
    sim->clear_sent_frames();
    sim->advance(1s);
    // Checks that nothing unexpected is sent; it does not demand that the expected identifiers
    // appear, which the comparison with periodic_sends() above already covers.
    for (const auto & f : sim->sent_frames()) {
      EXPECT_NE(std::find(c.repeating.begin(), c.repeating.end(), f.message.messageID),
        c.repeating.end()) << std::hex << f.message.messageID;
    }
    // Does nothing in the cases that already destroyed the driver. In the others the destructor
    // has to end whatever still repeats.
    driver.reset();
    EXPECT_TRUE(sim->periodic_sends().empty());
  }
}

// Ending the opposite repetition gets one try at once and one after each 50 ms wait, up to three
// more. Disabling uses the waits between its own frames, so it takes 150 ms regardless; enabling
// waits just as long as refusals go on: one costs 50 ms, two cost 100 ms. After the last failed
// try a line is printed.
TEST_F(VardoLinkTest, RefusedEndOfTheOppositeRepetitionIsTriedAgainAfterEachWait)
{
  constexpr uint32_t kEnableId = 0x020C0045;
  constexpr uint32_t kDisableId = 0x020C0005;
  const std::string kEnableStillRepeating =
    "Vardo: the board refused to end the repeated enable frame; it is still sent.\n";
  const std::string kDisableStillRepeating =
    "Vardo: the board refused to end the repeated disable frame; it is still sent.\n";
  const struct Case
  {
    const char * name;
    bool enable;   // Enable(enable), after Enable(!enable)
    // Refused hand-overs do not show up among the sent frames. For "disable, refused once" the end
    // of the enable frame is lost, the first disable frame passes, and the end succeeds after the
    // first wait, hence its second place in the list.
    int refusals;  // hand-overs the board refuses, from the first one of that call
    // Frames handed to the HAL by the call, as (identifier, period).
    std::vector<std::pair<uint32_t, int>> handed;
    std::chrono::milliseconds took;
    std::string printed;
    bool opposite_still_sent;  // in the second after the call
    bool own_sent;
  } cases[] = {
    {"disable, refused once", false, 1,
      {{kDisableId, 10}, {kEnableId, 0}, {kDisableId, 10}, {kDisableId, 10}}, 150ms, "", false,
      true},
    // The end and the first disable frame refused: the first wait's try ends it.
    {"disable, refused twice", false, 2,
      {{kEnableId, 0}, {kDisableId, 10}, {kDisableId, 10}}, 150ms, "", false, true},
    {"disable, always refused", false, qrx::sim::kAlways, {}, 150ms, kEnableStillRepeating,
      true, false},
    // Enable(true) has no waits of its own: one comes before each try again.
    {"enable, refused once", true, 1, {{kDisableId, 0}, {kEnableId, 100}}, 50ms, "", false,
      true},
    {"enable, refused twice", true, 2, {{kDisableId, 0}, {kEnableId, 100}}, 100ms, "", false,
      true},
    // Every end refused; the enable frame is handed over all the same.
    {"enable, refused four times", true, 4, {{kEnableId, 100}}, 150ms, kDisableStillRepeating,
      true, true},
    {"enable, always refused", true, qrx::sim::kAlways, {}, 150ms, kDisableStillRepeating, true,
      false},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = make(5);
    // Puts the opposite repetition in place before any fault is armed, so that the first refusal
    // hits the attempt to end it. With Enable(false) this takes 150 ms itself, so start is read
    // afterwards.
    driver->Enable(!c.enable);
    sim->clear_sent_frames();
    sim->fail_next(Call::SendMessage, QRXERR_CAN_MODE, c.refusals);
    ConsoleCapture console;
    const auto start = sim->now();
    driver->Enable(c.enable);
    EXPECT_EQ(sim->now() - start, c.took);
    EXPECT_EQ(console.text(), c.printed);
    std::vector<std::pair<uint32_t, int>> handed;
    for (const auto & f : sim->sent_frames()) {
      if (!f.repeat) {
        handed.emplace_back(f.message.messageID, f.period_ms);
      }
    }
    EXPECT_EQ(handed, c.handed);

    // The second after the call: no opposite frame unless the board never took the end.
    const uint32_t own = c.enable ? kEnableId : kDisableId;
    const uint32_t opposite = c.enable ? kDisableId : kEnableId;
    // Clearing the log first separates what is still repeating from what was sent during the call.
    sim->clear_sent_frames();
    sim->advance(1s);
    EXPECT_EQ(sim->sent_frames(opposite).empty(), !c.opposite_still_sent);
    EXPECT_EQ(sim->sent_frames(own).empty(), !c.own_sent);
    // Without this, the cases that always refuse would also defeat the destructor, and their
    // repetition would run on into the next case.
    sim->clear_faults();
    // The destructor tries once more.
    driver.reset();
    EXPECT_TRUE(sim->periodic_sends().empty());
  }
}

// --- Information frame and identity ---

TEST_F(VardoLinkTest, MissingInformationFrameGivesFourRequestsFortyMillisecondsApart)
{
  auto driver = make(5);
  const auto start = sim->now();
  EXPECT_EQ(driver->GetID(), 0);
  auto requests = sends(*sim, 0x020C0105);
  ASSERT_EQ(requests.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Requests leave at 0, 40, 80 and 120 ms. The last one is also given its 40 ms to be answered,
    // so a silent controller costs the caller 160 ms.
    EXPECT_EQ(requests[i].time, start + i * 40ms);
    EXPECT_EQ(requests[i].period_ms, 0);
    EXPECT_EQ(bytes_of(requests[i].message), Bytes{});
  }
  EXPECT_EQ(sim->now(), start + 160ms);
  EXPECT_EQ(sim->sent_frames().size(), 4u);  // requests only

  // Not cached: each later use tries again.
  EXPECT_EQ(driver->GetFirmwareVersion(), "Firmware Version: (read failed)");
  EXPECT_EQ(driver->GetHardwareVersion(), "Hardware: (read failed)");
  EXPECT_FALSE(driver->EnsureVardoInfoCached());
  // Four calls that need the information frame, at four requests each, make 16: a failure is not
  // remembered, so every one of them pays the full wait.
  EXPECT_EQ(sends(*sim, 0x020C0105).size(), 16u);
}

TEST_F(VardoLinkTest, InformationFrameIsCachedAfterTheFirstAnswer)
{
  auto driver = make(5);
  // The mask covers all 29 identifier bits, so the responder reacts to this request alone. The
  // answer holds the device ID, three firmware numbers, the hardware type and the hardware
  // version, in that order.
  sim->add_responder(
    0x020C0105, 0x1FFFFFFF, 5ms, qrx::sim::can_frame(0x020C0145, {7, 1, 2, 3, 1, 4, 0, 0}));
  const auto start = sim->now();
  EXPECT_EQ(driver->GetID(), 7);
  // The answer arrives after 5 ms, but the driver looks for it at the end of the full 40 ms wait.
  EXPECT_EQ(sim->now(), start + 40ms);
  EXPECT_EQ(driver->GetFirmwareVersion(), "Firmware Version: [1.2.3]");
  EXPECT_EQ(driver->GetHardwareVersion(), "Hardware: Vardo Max, Version: 4");

  // A later information frame changes nothing, and nothing is asked again.
  sim->inject(0x020C0145, {9, 9, 9, 9, 2, 9});
  EXPECT_TRUE(driver->EnsureVardoInfoCached());
  EXPECT_EQ(driver->GetID(), 7);
  EXPECT_EQ(driver->GetFirmwareVersion(), "Firmware Version: [1.2.3]");
  EXPECT_EQ(sends(*sim, 0x020C0105).size(), 1u);
  EXPECT_EQ(sim->now(), start + 40ms);
}

TEST_F(VardoLinkTest, InformationAnswerToTheThirdRequestStopsTheRetries)
{
  auto driver = make(5);
  int requests = 0;
  // Stays silent for the first two requests by returning an empty list. The third leaves at 80 ms,
  // is answered at 90 ms and is picked up at 120 ms.
  sim->add_responder(0x020C0105, 0x1FFFFFFF, 10ms, [&](const sQRXCANMessage &) {
    ++requests;
    std::vector<sQRXCANMessage> reply;
    if (requests == 3) {
      reply.push_back(qrx::sim::can_frame(0x020C0145, {12, 2, 0, 1, 2, 3}));
    }
    return reply;
  });
  const auto start = sim->now();
  EXPECT_TRUE(driver->EnsureVardoInfoCached());
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(sim->now(), start + 120ms);
  EXPECT_EQ(driver->GetID(), 12);
  EXPECT_EQ(driver->GetHardwareVersion(), "Hardware: Vardo Mini, Version: 3");
}

// The request is sent before the store is looked at, so one goes out even though a frame is
// already there. Nobody answers it here; the older frame is accepted and no retry follows.
TEST_F(VardoLinkTest, InformationFrameStoredBeforeTheRequestIsTaken)
{
  auto driver = make(5);
  sim->inject(0x020C0145, {4, 0, 9, 10, 1, 0});
  EXPECT_EQ(driver->GetFirmwareVersion(), "Firmware Version: [0.9.10]");
  EXPECT_EQ(sends(*sim, 0x020C0105).size(), 1u);
}

TEST_F(VardoLinkTest, IdentityTexts)
{
  struct Case
  {
    Bytes info;
    const char * firmware;
    const char * hardware;
  };
  // Type 1 is named Max and type 2 Mini; any other type is printed as a number and marked unknown.
  // The 255 entries show that bytes are printed as unsigned decimal numbers.
  const Case cases[] = {
    {{7, 1, 2, 3, 1, 4}, "Firmware Version: [1.2.3]", "Hardware: Vardo Max, Version: 4"},
    {{1, 0, 0, 0, 2, 0}, "Firmware Version: [0.0.0]", "Hardware: Vardo Mini, Version: 0"},
    {{1, 255, 10, 99, 9, 2}, "Firmware Version: [255.10.99]",
      "Hardware: Type 9, Rev 2 (unknown type)"},
    {{1, 1, 1, 1, 0, 255}, "Firmware Version: [1.1.1]",
      "Hardware: Type 0, Rev 255 (unknown type)"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.firmware);
    // Each case needs its own driver, because a driver keeps the first information frame it reads
    // and would repeat the first case's texts.
    auto driver = make(5);
    sim->inject(qrx::sim::can_frame(
      0x020C0145, {c.info[0], c.info[1], c.info[2], c.info[3], c.info[4], c.info[5], 0, 0}));
    EXPECT_EQ(driver->GetFirmwareVersion(), c.firmware);
    EXPECT_EQ(driver->GetHardwareVersion(), c.hardware);
    EXPECT_EQ(driver->GetID(), c.info[0]);
  }
}

TEST_F(VardoLinkTest, SerialNumberFromTheThreeWordFrames)
{
  auto driver = make(5);
  EXPECT_EQ(driver->GetSerialNumber(), "00000000-00000000-00000000");

  // Just the middle word is present: the words are read independently, and a missing one is shown
  // as zeros instead of failing the whole number.
  sim->inject(0x020C0205, {0x01, 0, 0, 0});
  EXPECT_EQ(driver->GetSerialNumber(), "00000000-00000001-00000000");

  sim->inject(0x020C01C5, {0xAB, 0x12, 0, 0});
  sim->inject(0x020C0245, {0xFF, 0xFF, 0xFF, 0xFF});
  // Each word arrives low byte first: AB 12 00 00 is 0x000012AB. The earlier all-zero result was
  // not cached, so frames that arrive later are picked up.
  EXPECT_EQ(driver->GetSerialNumber(), "000012AB-00000001-FFFFFFFF");
  EXPECT_TRUE(sim->sent_frames().empty());  // no request
}

TEST_F(VardoLinkTest, FrequencyAndTemperatureReadings)
{
  auto driver = make(5);
  EXPECT_EQ(driver->GetFrequency(), 0);
  EXPECT_EQ(driver->GetControllerTemp(), 0.0f);

  // Only the first two bytes count, low byte first: 0x4E20 is 20000. The 0xFF in third place would
  // change the result if more were read.
  sim->inject(0x020C0305, {0x20, 0x4E, 0xFF});
  sim->inject(0x020C0BC5, {41, 50});
  EXPECT_EQ(driver->GetFrequency(), 20000);
  // Byte 0 holds whole degrees and byte 1 hundredths: 41 + 50/100 is 41.5, which a float holds
  // exactly. 0.99 is not exact, so the later check allows for rounding.
  EXPECT_EQ(driver->GetControllerTemp(), 41.5f);

  sim->inject(0x020C0BC5, {0, 99});
  EXPECT_FLOAT_EQ(driver->GetControllerTemp(), 0.99f);
  EXPECT_TRUE(sim->sent_frames().empty());
}

}  // namespace
