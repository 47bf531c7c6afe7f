#pragma once

// Shared pieces of the CAN sensor driver tests: frame building on the simulated board, a
// scoped environment variable, the drivers' start-up texts and a fixture base that owns
// the simulated board and checks a driver's start-up on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "qrxpi_hal/QRXPi.h"
#include "qrxpi_hal/sim/sim_board.hpp"

namespace korvane_driver {
namespace testing {

constexpr uint32_t kBit31 = 0x80000000u;

// A frame of the bytes (at most 8); size overrides the length byte when not negative.
inline sQRXCANMessage frame(uint32_t message_id, std::vector<uint8_t> bytes, int size = -1)
{
  sQRXCANMessage m;
  m.messageID = message_id;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
    m.data[i] = bytes[i];
  }
  m.dataSize =
    static_cast<uint8_t>(size < 0 ? static_cast<int>(std::min<size_t>(bytes.size(), 8)) : size);
  return m;
}

inline std::vector<uint8_t> bytesOf(const sQRXCANMessage & m)
{
  return std::vector<uint8_t>(m.data, m.data + std::min<int>(m.dataSize, 8));
}

// Sets (or, for null, removes) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
  ScopedEnv(const char * name, const char * value) : name_(name)
  {
    const char * old = std::getenv(name);
    if (old != nullptr) {
      old_ = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv()
  {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv & operator=(const ScopedEnv &) = delete;

private:
  const char * name_;
  std::optional<std::string> old_;
};

// What differs between the CAN sensor drivers' start-up texts.
struct CanDriverTexts {
  const char * name;         // the prefix of every line, e.g. "Kestro"
  const char * filter;       // the receive filter as printed, e.g. "0x0609xxxx"
  const char * channel_env;  // the variable that picks the board's CAN channel
  const char * probe;        // the probe program the channel hint names
};

inline std::string openedLine(const CanDriverTexts & t, unsigned handle)
{
  return std::string(t.name) + ": Opened CAN RX Stream (filter " + t.filter + "), handle " +
         std::to_string(handle) + "\n";
}

// The closing line of every start-up, with the channel hint on channel 0.
inline std::string startedLines(const CanDriverTexts & t, unsigned can_id, unsigned channel)
{
  std::string s = std::string(t.name) + " driver started (CAN ID " + std::to_string(can_id) +
                  ", QRX CAN channel " + std::to_string(channel) + ").\n";
  if (channel == 0) {
    s += std::string("  (Use: sudo ") + t.channel_env + "=1 " + t.probe + " for QRX CAN1)\n";
  }
  return s;
}

// Everything a start-up without faults prints.
inline std::string startedText(
  const CanDriverTexts & t, unsigned handle, unsigned can_id, unsigned channel)
{
  const std::string n = t.name;
  return openedLine(t, handle) + n + ": Blackboard enabled.\n" + n + ": CAN mode Normal.\n" +
         startedLines(t, can_id, channel);
}

// One failing HAL call during start-up and the lines printed between the stream line (when
// the stream opened) and the closing line.
struct StartFault {
  std::string name;
  qrx::sim::Call call;
  std::string middle;
  bool opened;
};

inline std::vector<StartFault> startFaults(const CanDriverTexts & t)
{
  using qrx::sim::Call;
  const std::string n = t.name;
  const std::string blackboard = n + ": Blackboard enabled.\n";
  const std::string normal = n + ": CAN mode Normal.\n";
  return {
    {"OpenStream", Call::OpenReceiveStream, n + ": Error opening CAN RX Stream.\n" + normal, false},
    {"Blackboard", Call::EnableReceiveStreamBlackboard,
     n + ": Error enabling Blackboard.\n" + normal, true},
    {"FlushRx", Call::FlushRxFIFO, blackboard + n + ": Error flushing CAN RX FIFO.\n" + normal,
     true},
    {"FlushTx", Call::FlushTxFIFO, blackboard + n + ": Error flushing CAN TX FIFO.\n" + normal,
     true},
    {"SetMode", Call::SetMode, blackboard + n + ": Error setting CAN mode to Normal.\n", true},
  };
}

// A value of the channel variable and the channel it selects.
struct ChannelCase {
  const char * name;
  const char * value;  // null: unset
  int channel;
};

inline std::string channelCaseName(const ::testing::TestParamInfo<ChannelCase> & info)
{
  return info.param.name;
}

inline std::string startFaultName(const ::testing::TestParamInfo<StartFault> & info)
{
  return info.param.name;
}

// A fresh open simulated board per test, with the driver's channel variable removed.
class SimCanDriverTest : public ::testing::Test {
protected:
  explicit SimCanDriverTest(const CanDriverTexts & texts)
  : texts_(texts), env_(texts.channel_env, nullptr) {}

  void SetUp() override
  {
    pi_ = std::make_shared<QRXPi>(false, 50);
    sim_ = qrx::sim::board_of(*pi_);
  }

  // Builds a driver without its start-up lines and forgets the frames sent so far.
  template <typename Driver>
  std::unique_ptr<Driver> makeQuiet(uint8_t can_id)
  {
    ConsoleCapture quiet;
    auto driver = std::make_unique<Driver>(can_id, pi_);
    sim_->clear_sent_frames();
    return driver;
  }

  int64_t nowMs() const
  {
    return std::chrono::duration_cast<std::chrono::milliseconds>(sim_->now()).count();
  }

  // A driver built on an open board opens one blackboard stream for its family, flushes
  // both FIFOs, goes to Normal mode within 20 ms, sends nothing and says so.
  template <typename Driver>
  void expectStartsOnTheFamilyStream(uint8_t can_id, uint32_t family_id)
  {
    ConsoleCapture cap;
    Driver driver(can_id, pi_);
    const std::string text = cap.text();
    const auto streams = sim_->receive_streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].id, family_id);
    EXPECT_EQ(streams[0].mask, 0x1FFF0000u);
    EXPECT_EQ(streams[0].capacity, 100u);
    EXPECT_TRUE(streams[0].blackboard);
    EXPECT_EQ(sim_->can_mode(), QRX_CAN_MODE_NORMAL);
    EXPECT_EQ(sim_->rx_fifo_flushes(), 1);
    EXPECT_EQ(sim_->tx_fifo_flushes(), 1);
    EXPECT_EQ(nowMs(), 20);
    EXPECT_TRUE(sim_->sent_frames().empty());
    EXPECT_EQ(text, startedText(texts_, streams[0].handle, can_id, 0));
  }

  // The channel variable is read at construction, printed in the closing line and
  // returned by the driver's channel query.
  template <typename Driver>
  void expectChannelRead(const ChannelCase & c, uint8_t can_id)
  {
    ScopedEnv env(texts_.channel_env, c.value);
    ConsoleCapture cap;
    Driver driver(can_id, pi_);
    const std::string text = cap.text();
    EXPECT_EQ(Driver::GetCANChannel(), c.channel);
    EXPECT_EQ(text, startedText(texts_, sim_->receive_streams().at(0).handle, can_id,
                                static_cast<unsigned>(c.channel)));
  }

  // An id past the driver's range is reported and leaves the bus untouched; the channel
  // variable has been read before the range check.
  template <typename Driver>
  void expectOutOfRangeOpensNothing(uint8_t can_id, const std::string & message)
  {
    ScopedEnv env(texts_.channel_env, "1");
    ConsoleCapture cap;
    Driver driver(can_id, pi_);
    EXPECT_EQ(cap.text(), message);
    EXPECT_TRUE(sim_->receive_streams().empty());
    EXPECT_EQ(sim_->can_mode(), QRX_CAN_MODE_CONFIGURATION);
    EXPECT_EQ(Driver::GetCANChannel(), 1);
  }

  // A failing start-up step is printed and the remaining steps still run.
  template <typename Driver>
  void expectStartFaultPrinted(const StartFault & fault, uint8_t can_id)
  {
    sim_->fail_next(fault.call, QRXERR_CAN_INVALID_STREAM);
    ConsoleCapture cap;
    Driver driver(can_id, pi_);
    const auto streams = sim_->receive_streams();
    std::string expected;
    if (fault.opened) {
      expected = openedLine(texts_, streams.at(0).handle);
    }
    expected += fault.middle + startedLines(texts_, can_id, 0);
    EXPECT_EQ(cap.text(), expected);
    EXPECT_EQ(nowMs(), 20);
  }

  const CanDriverTexts texts_;
  ScopedEnv env_;
  std::shared_ptr<QRXPi> pi_;
  std::shared_ptr<qrx::sim::Board> sim_;
};

}  // namespace testing
}  // namespace korvane_driver
