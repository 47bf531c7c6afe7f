/*
 * Checks DIO pins, their interrupts and the LightTower built from five of them, on a simulated
 * board. Plain pin tests drive or read levels through sim_ and compare the printed lines word for
 * word. Interrupt tests change an input level, which makes the board run the handler on its own
 * thread; drain_interrupts() has to come between the edge and any look at the result. Debounce
 * tests also replace the host clock by one moved by hand, so their outcome does not depend on real
 * time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.hpp"
#include "korvane_driver/dio.hpp"
#include "qrxpi_hal/sim/sim_board.hpp"
#include "sim_board_fixture.hpp"

namespace korvane_driver {
namespace {

using qrx::sim::Call;
using std::chrono::milliseconds;

using testing::closed_board;

class DioTest : public testing::SimBoardTest {};

// ---------------------------------------------------------------- construction

TEST_F(DioTest, ActivatesInputWithPullUpAndOutputPushPull)
{
  // Starts before the pins are built because their constructors print. The build order also fixes
  // the resource indexes: port 3 gets index 0 and port 5 index 1.
  testing::ConsoleCapture cap;
  DIO out(3, PinMode::OUTPUT, pi_);
  DIO in(5, PinMode::INPUT, pi_);
  EXPECT_EQ(
    cap.text(),
    "DIO Channel 3 activated on Resource type 1, index 0\n"
    "DIO Channel 5 activated on Resource type 1, index 1\n");

  const auto resources = sim_->resources();
  ASSERT_EQ(resources.size(), 2u);
  const auto & out_config = static_cast<const DIOConfig &>(*resources[0].config);
  const auto & in_config = static_cast<const DIOConfig &>(*resources[1].config);
  EXPECT_EQ(resources[0].channels, std::vector<QRXChannelIndex>{3});
  EXPECT_FALSE(out_config.IsInput());
  EXPECT_EQ(out_config.GetOutputMode(), DIOConfig::PUSHPULL);
  EXPECT_EQ(resources[1].channels, std::vector<QRXChannelIndex>{5});
  EXPECT_TRUE(in_config.IsInput());
  EXPECT_EQ(in_config.GetInputMode(), DIOConfig::PULLUP);
  EXPECT_TRUE(in.Get());  // undriven input with pull-up
}

TEST_F(DioTest, UnusableBoardOrChannelLeavesThePinUninitialised)
{
  struct Case {
    const char * name;
    std::shared_ptr<QRXPi> board;
    uint8_t port;
    std::string construction;
  };
  const std::vector<Case> cases = {
    {"NoBoard", nullptr, 4, "QRX HAL unavailable; skipping DIO initialisation on port 4\n"},
    {"ClosedBoard", closed_board(), 4,
      "QRX HAL unavailable; skipping DIO initialisation on port 4\n"},
    // Channel 22 is analog only; the error line follows the text directly.
    {"NoDigitalChannel", pi_, 22,
      "Failed to open DIO resource on port 22"
      "QRXError 5: Channel does not support this capability\n"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    testing::ConsoleCapture build;
    // Held by pointer so that reset() can run the destructor while the second capture is still
    // collecting.
    auto pin = std::make_unique<DIO>(c.port, PinMode::OUTPUT, c.board);
    EXPECT_EQ(build.text(), c.construction);

    const std::string port = std::to_string(c.port);
    // A second capture, opened once text() has ended the first, keeps the construction line apart
    // from the lines of later use.
    testing::ConsoleCapture use;
    EXPECT_FALSE(pin->Get());
    pin->Set(true);
    pin->Toggle();
    EXPECT_FALSE(pin->EnableInterrupt(InterruptConfig::RISING, [](bool, InterruptEdgeType) {}, 0));
    pin.reset();  // nothing to release: prints nothing
    EXPECT_EQ(
      use.text(),
      "Attempt to Get on uninitialized DIO port " + port + ". Returning false.\n"
      "Attempt to Set on uninitialized DIO port " + port + " ignored.\n"
      "Attempt to Toggle on uninitialized DIO port " + port + " ignored.\n"
      "Cannot enable interrupt on uninitialized DIO port " + port + "\n");
  }
  // The refused activation on port 22 must not leave a resource behind either.
  EXPECT_TRUE(sim_->resources().empty());
}

// ---------------------------------------------------------------- Set, Get, Toggle

TEST_F(DioTest, OutputSetGetAndToggle)
{
  DIO pin(3, PinMode::OUTPUT, pi_);
  pin.Set(true);
  EXPECT_EQ(sim_->digital_output(3), true);
  EXPECT_TRUE(pin.Get());

  // Opened after Set so that it holds the toggle lines alone. Each names the new level: the pin
  // was high, so the first says LOW.
  testing::ConsoleCapture cap;
  pin.Toggle();
  EXPECT_EQ(sim_->digital_output(3), false);
  pin.Toggle();
  EXPECT_EQ(sim_->digital_output(3), true);
  EXPECT_EQ(cap.text(), "DIO port 3 toggled to LOW\nDIO port 3 toggled to HIGH\n");
}

TEST_F(DioTest, InputRefusesToggleAndReportsTheBoardRefusingSet)
{
  DIO pin(5, PinMode::INPUT, pi_);
  // Driven low because the pull-up would make an idle input read true. Get also returns false on
  // an error, but the expected text has no read error, so the false below is the real level.
  sim_->set_digital_input(5, false);
  testing::ConsoleCapture cap;
  pin.Toggle();
  pin.Set(true);  // the mode is left to the board to check
  EXPECT_FALSE(pin.Get());
  EXPECT_EQ(
    cap.text(),
    "Toggle operation is only supported for OUTPUT mode on port 5\n"
    "Error setting DIO on port 5QRXError 12: Digital resource is not an output\n");
}

TEST_F(DioTest, FailedBoardCallsAreReported)
{
  // level_after is the output level once the failed call is over. It is true in each case: a call
  // that fails must leave the pin as Set put it.
  struct Case {
    const char * name;
    Call call;
    std::function<void(DIO &)> act;
    std::string printed;
    bool level_after;
  };
  // Toggle reads the current level and then writes its inverse, so it can fail at either board
  // call, and each has its own message.
  const std::vector<Case> cases = {
    {"Get", Call::DIO_Get, [](DIO & p) { EXPECT_FALSE(p.Get()); },
      "Error getting DIO on port 3QRXError 11: Resource not active\n", true},
    {"ToggleRead", Call::DIO_Get, [](DIO & p) { p.Toggle(); },
      "Error getting current DIO state on port 3\nQRXError 11: Resource not active\n", true},
    {"ToggleWrite", Call::DIO_Set, [](DIO & p) { p.Toggle(); },
      "Error toggling DIO state on port 3\nQRXError 11: Resource not active\n", true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case; its destructor frees port 3 before the next case claims it.
    DIO pin(3, PinMode::OUTPUT, pi_);
    pin.Set(true);
    // Armed after Set(true); otherwise the ToggleWrite case would spend its DIO_Set failure on the
    // preparation instead of on Toggle.
    sim_->fail_next(c.call, QRXERR_RESOURCE_NOT_ACTIVE);
    testing::ConsoleCapture cap;
    c.act(pin);
    EXPECT_EQ(cap.text(), c.printed);
    EXPECT_EQ(sim_->digital_output(3), c.level_after);
  }
}

TEST_F(DioTest, DestructionReleasesThePinAndReportsAFailure)
{
  {
    DIO pin(3, PinMode::OUTPUT, pi_);
  }
  // A released resource stays in the board's list and is only marked inactive, so the size is
  // still 1.
  ASSERT_EQ(sim_->resources().size(), 1u);
  EXPECT_FALSE(sim_->resources()[0].active);

  auto pin = std::make_unique<DIO>(4, PinMode::OUTPUT, pi_);
  sim_->fail_next(Call::DeactivateResource, QRXERR_INVALID_HANDLE);
  testing::ConsoleCapture cap;
  // Destroys the pin while the capture runs. The refused release is reported as a line of text and
  // does not throw out of the destructor.
  pin.reset();
  EXPECT_EQ(
    cap.text(), "Failed to deactivate DIO resource on port 4QRXError 9: Invalid resource handle\n");
}

// ---------------------------------------------------------------- interrupts

void ignore(bool, InterruptEdgeType) {}

TEST_F(DioTest, EnableInterruptRefusals)
{
  DIO out(3, PinMode::OUTPUT, pi_);
  DIO in(5, PinMode::INPUT, pi_);
  testing::ConsoleCapture cap;
  EXPECT_FALSE(out.EnableInterrupt(InterruptConfig::RISING, ignore, 0));
  ASSERT_TRUE(in.EnableInterrupt(InterruptConfig::RISING, ignore, 0));
  EXPECT_FALSE(in.EnableInterrupt(InterruptConfig::FALLING, ignore, 0));
  // Needed for the next check: with the interrupt still enabled, the call would be refused for
  // that reason and not for its debounce.
  in.DisableInterrupt();
  // 2148 ms does not fit the nanosecond field; 2147 does.
  EXPECT_FALSE(in.EnableInterrupt(InterruptConfig::RISING, ignore, 2148));
  // 2147 ms is 2,147,000,000 ns, under the signed 32-bit limit of 2,147,483,647; 2148 ms is
  // 2,148,000,000 ns and over it. Success here also shows that the refused call did not leave the
  // interrupt marked as enabled.
  EXPECT_TRUE(in.EnableInterrupt(InterruptConfig::RISING, ignore, 2147));
  EXPECT_EQ(
    cap.text(),
    "Interrupts are only supported on INPUT pins (port 3)\n"
    "Interrupt enabled on DIO port 5 (rising edge, no debounce)\n"
    "Interrupt already enabled on port 5; disable first\n"
    "Debounce of 2148 ms is out of range on port 5 (at most 2147 ms)\n"
    "Interrupt enabled on DIO port 5 (rising edge, debounce 2147 ms)\n");
}

TEST_F(DioTest, EnableInterruptMessagesNameEdgeAndDebounce)
{
  struct Case {
    InterruptConfig::InterruptEdge edge;
    int debounce_ms;
    std::string printed;
  };
  // A negative debounce counts as none, as the -5 case shows.
  const std::vector<Case> cases = {
    {InterruptConfig::RISING, 50, "Interrupt enabled on DIO port 5 (rising edge, debounce 50 ms)\n"},
    {InterruptConfig::FALLING, 0, "Interrupt enabled on DIO port 5 (falling edge, no debounce)\n"},
    {InterruptConfig::BOTH, -5, "Interrupt enabled on DIO port 5 (falling edge, no debounce)\n"},
  };
  DIO in(5, PinMode::INPUT, pi_);
  for (const auto & c : cases) {
    testing::ConsoleCapture cap;
    ASSERT_TRUE(in.EnableInterrupt(c.edge, ignore, c.debounce_ms));
    EXPECT_EQ(cap.text(), c.printed);
    // The same pin serves all cases, and enabling an interrupt that is already on is refused.
    in.DisableInterrupt();
  }
}

TEST_F(DioTest, FailedInterruptActivationLeavesItDisabled)
{
  DIO in(5, PinMode::INPUT, pi_);
  std::atomic<int> calls{0};
  // Armed once the pin itself exists, so the failure meets the activation of the interrupt and not
  // that of the pin.
  sim_->fail_next(Call::ActivateSinglechannelResource, QRXERR_CHANNEL_IN_USE);
  testing::ConsoleCapture cap;
  EXPECT_FALSE(in.EnableInterrupt(
    InterruptConfig::BOTH, [&calls](bool, InterruptEdgeType) { ++calls; }, 0));
  EXPECT_EQ(
    cap.text(),
    "Failed to activate interrupt resource on port 5\n"
    "QRXError 6: Channel already in use by another resource\n");
  // Not left marked as enabled: a second try goes through.
  EXPECT_TRUE(in.EnableInterrupt(
    InterruptConfig::BOTH, [&calls](bool, InterruptEdgeType) { ++calls; }, 0));
  sim_->set_digital_input(5, false);
  ASSERT_TRUE(sim_->drain_interrupts());
  // Both attempts passed a callback that raises the same counter. One edge giving exactly 1 shows
  // that the failed attempt left no handler behind.
  EXPECT_EQ(calls, 1);
}

// A host clock the test moves by hand.
struct ManualClock {
  // Atomic because the test thread moves it while the interrupt thread may read it.
  std::atomic<int64_t> ms{0};
  // The returned function keeps a pointer to this object, so the ManualClock must outlive any DIO
  // that was given it.
  DIO::Clock clock()
  {
    // Far from the clock's epoch, as a real steady clock is: the last-event time starts at 0.
    return [this] {
        return std::chrono::steady_clock::time_point(std::chrono::hours(1) + milliseconds(ms.load()));
      };
  }
};

struct Event {
  int64_t at_ms;
  bool level;
  InterruptEdgeType edge;
};

// A pin on port 5 with a hand-moved clock and a log of the events its callback received. Tests
// pass recorder() to EnableInterrupt, make edges with edge_at() and read the log afterwards.
class InterruptEvents : public DioTest {
protected:
  // clock_ has to stay declared before pin_: members are built in declaration order and destroyed
  // in reverse, so the clock is there for as long as the pin can ask it.
  InterruptEvents() : pin_(5, PinMode::INPUT, pi_, clock_.clock()) {}

  DIO::Callback recorder()
  {
    // Runs on the interrupt thread, hence the lock around the log that the test thread reads.
    return [this](bool level, InterruptEdgeType edge) {
             std::lock_guard<std::mutex> lock(mutex_);
             events_.push_back(Event{clock_.ms.load(), level, edge});
             // Once false it stays false, so a single call on another thread is enough to fail the
             // check at the end of a test.
             on_interrupt_thread_ = on_interrupt_thread_ &&
               std::this_thread::get_id() == sim_->interrupt_thread_id();
           };
  }

  // Drives the input to the level at the given host time and waits for the handler.
  void edge_at(int64_t ms, bool level)
  {
    // The time is set before the edge and the queue drained before returning, so the handler sees
    // this edge's time and not that of the next one.
    clock_.ms = ms;
    sim_->set_digital_input(5, level);
    ASSERT_TRUE(sim_->drain_interrupts());
  }

  // Returns a copy made under the lock, so callers can compare it freely. A caller must not hold
  // mutex_ already, as it is not recursive.
  std::vector<int64_t> event_times()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int64_t> out;
    for (const auto & e : events_) {
      out.push_back(e.at_ms);
    }
    return out;
  }

  ManualClock clock_;
  DIO pin_;
  std::mutex mutex_;
  std::vector<Event> events_;
  bool on_interrupt_thread_ = true;
};

TEST_F(InterruptEvents, DebounceWindowStartsAtTheLastEventThatPassed)
{
  struct Case {
    const char * name;
    int debounce_ms;
    std::vector<int64_t> passed;
  };
  const std::vector<Case> cases = {
    // 30 is within 50 ms of 0; 60 is 60 ms after 0, the last one that passed.
    {"Debounce50", 50, {0, 60, 120}},
    {"NoDebounce", 0, {0, 30, 60, 120}},
    // 60 is 30 ms after the dropped 30 but 60 ms after 0: a window restarted by every
    // edge seen would drop it.
    {"Debounce40", 40, {0, 60, 120}},
    {"Debounce70", 70, {0, 120}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    // Set high before the interrupt is enabled, so that the first edge below is a real change to
    // low and this one is not recorded.
    sim_->set_digital_input(5, true);
    ASSERT_TRUE(pin_.EnableInterrupt(InterruptConfig::BOTH, recorder(), c.debounce_ms));
    bool level = true;
    // Four edges with alternating levels, so that each is a true change. With a debounce of 70 the
    // edge at 0 passes, those at 30 and 60 fall inside its window, and 120 is clear of it.
    for (int64_t t : {0, 30, 60, 120}) {
      level = !level;
      // Every case starts again at 1000, although the one before ended at 1120. Its first edge
      // passes only if enabling has cleared the last-event time.
      edge_at(1000 + t, level);
    }
    std::vector<int64_t> expected;
    for (int64_t t : c.passed) {
      expected.push_back(1000 + t);
    }
    EXPECT_EQ(event_times(), expected);
    pin_.DisableInterrupt();
  }
}

TEST_F(InterruptEvents, ReEnablingRestartsTheDebounce)
{
  sim_->set_digital_input(5, true);
  ASSERT_TRUE(pin_.EnableInterrupt(InterruptConfig::BOTH, recorder(), 50));
  edge_at(1000, false);
  pin_.DisableInterrupt();
  ASSERT_TRUE(pin_.EnableInterrupt(InterruptConfig::BOTH, recorder(), 50));
  // Only 10 ms after the event at 1000, well inside the 50 ms window: it would be dropped if the
  // old event time had survived the disable and enable.
  edge_at(1010, true);
  EXPECT_EQ(event_times(), (std::vector<int64_t>{1000, 1010}));
}

TEST_F(InterruptEvents, CallbackGetsThePinLevelAndTheEdgeOnTheInterruptThread)
{
  // Starts low so that the first edge is a rising one. Of the three edges below, those at 0 and 20
  // must arrive.
  sim_->set_digital_input(5, false);
  ASSERT_TRUE(pin_.EnableInterrupt(InterruptConfig::RISING, recorder(), 0));
  edge_at(0, true);
  edge_at(10, false);  // falling: not asked for
  edge_at(20, true);
  // Held while events_ is read directly; calling event_times() from here on would lock the same
  // mutex twice.
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(events_.size(), 2u);
  for (const auto & e : events_) {
    EXPECT_TRUE(e.level);
    EXPECT_EQ(e.edge, RISING_EDGE_INTERRUPT);
  }
  EXPECT_TRUE(on_interrupt_thread_);
}

TEST_F(InterruptEvents, DisabledInterruptDeliversNothing)
{
  sim_->set_digital_input(5, true);
  ASSERT_TRUE(pin_.EnableInterrupt(InterruptConfig::BOTH, recorder(), 0));
  pin_.DisableInterrupt();
  pin_.DisableInterrupt();  // a second call does nothing
  edge_at(0, false);
  EXPECT_TRUE(event_times().empty());
  // Calls the board's entry point by hand, with the pin object as its pointer argument. The pin's
  // callback is gone after the disable above.
  DIO::interrupt_trampoline(5, RISING_EDGE_INTERRUPT, nullptr, 0);  // no object: ignored
  DIO::interrupt_trampoline(5, RISING_EDGE_INTERRUPT, &pin_, 0);    // no callback: ignored
  EXPECT_TRUE(event_times().empty());
}

TEST_F(DioTest, DisableWaitsForARunningCallback)
{
  auto pin = std::make_unique<DIO>(5, PinMode::INPUT, pi_);
  std::promise<void> entered;
  std::promise<void> release;
  // A shared_future can be copied, so the lambda that captures it stays copyable; a plain future
  // would make it move-only.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  ASSERT_TRUE(pin->EnableInterrupt(
    InterruptConfig::BOTH,
    [&entered, released, &finished](bool, InterruptEdgeType) {
      // A promise takes a value only once and throws on a second try, so this test may make just
      // one edge.
      entered.set_value();
      released.wait();
      finished = true;
    }, 0));
  sim_->set_digital_input(5, false);
  // Waits until the callback is really running. Without this the disable could come first and
  // there would be nothing to wait for.
  entered.get_future().wait();

  // On its own thread, because the call blocks until the callback ends, and the callback ends only
  // when this thread sets release.
  auto disabled = std::async(std::launch::async, [&pin] { pin->DisableInterrupt(); });
  // Still blocked after 50 ms. A thread that starts late also gives a timeout, so a loaded machine
  // cannot make this check fail.
  EXPECT_EQ(disabled.wait_for(milliseconds(50)), std::future_status::timeout);
  release.set_value();
  disabled.get();
  // Set as the callback's last step, so true here means that DisableInterrupt returned only after
  // the callback was through.
  EXPECT_TRUE(finished);
  pin.reset();  // safe now: no call of the handler is left
  EXPECT_TRUE(sim_->drain_interrupts());
}

TEST_F(DioTest, CallbackMayDisableItsOwnInterrupt)
{
  DIO pin(5, PinMode::INPUT, pi_);
  std::atomic<int> calls{0};
  // The captures live with the callback: they must outlive the DisableInterrupt call
  // made from inside it.
  std::vector<int> payload(64, 7);
  // A disable from inside the callback must not wait for running callbacks as in the test above,
  // or it would wait for itself forever.
  ASSERT_TRUE(pin.EnableInterrupt(
    InterruptConfig::BOTH,
    [&pin, &calls, payload](bool, InterruptEdgeType) {
      pin.DisableInterrupt();
      // Reads the captured copy after the disable, which must not have destroyed it. It adds 7 per
      // call, so the final 7 means one intact call; a second edge getting through would give 14.
      calls += payload[63];
    }, 0));
  sim_->set_digital_input(5, false);
  ASSERT_TRUE(sim_->drain_interrupts());
  sim_->set_digital_input(5, true);
  ASSERT_TRUE(sim_->drain_interrupts());
  EXPECT_EQ(calls, 7);
}

// ---------------------------------------------------------------- light tower

constexpr uint8_t kContinuous = 12, kRed = 13, kGreen = 14, kYellow = 15, kBuzzer = 16;

TEST_F(DioTest, LightTowerSettersDriveTheirOwnPin)
{
  struct Case {
    const char * name;
    // A pointer to the setter, so that one loop can run all five colours and functions.
    void (LightTower::* set)(bool);
    uint8_t port;
  };
  const std::vector<Case> cases = {
    {"Continuous", &LightTower::SetContinuous, kContinuous},
    {"Red", &LightTower::SetRed, kRed},
    {"Green", &LightTower::SetGreen, kGreen},
    {"Yellow", &LightTower::SetYellow, kYellow},
    {"Buzzer", &LightTower::SetBuzzer, kBuzzer},
  };
  LightTower tower(kContinuous, kRed, kGreen, kYellow, kBuzzer, pi_);
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    (tower.*(c.set))(true);
    for (const auto & other : cases) {
      // Both references point into the same table, so the addresses are equal only for the pin
      // under test: it must be on and the other four off.
      EXPECT_EQ(sim_->digital_output(other.port), &other == &c) << other.name;
    }
    tower.AllOff();
  }
  // Now all five are on together, so AllOff has to clear each pin and not just the one set last.
  for (const auto & c : cases) {
    (tower.*(c.set))(true);
  }
  tower.AllOff();
  for (const auto & c : cases) {
    EXPECT_EQ(sim_->digital_output(c.port), false) << c.name;
  }
}

// Each failed Set names its port, so the lines show that every pin is switched off, in
// order, at the end of construction and again at destruction.
const char kAllOffRefused[] =
  "Error setting DIO on port 12QRXError 13: Value out of range\n"
  "Error setting DIO on port 13QRXError 13: Value out of range\n"
  "Error setting DIO on port 14QRXError 13: Value out of range\n"
  "Error setting DIO on port 15QRXError 13: Value out of range\n"
  "Error setting DIO on port 16QRXError 13: Value out of range\n";

TEST_F(DioTest, LightTowerTurnsEverythingOffAtConstructionAndDestruction)
{
  // Five failures, one for each pin's switch-off at the end of the constructor. Activation uses a
  // different board call and is not affected.
  sim_->fail_next(Call::DIO_Set, QRXERR_VALUE_OUT_OF_RANGE, 5);
  testing::ConsoleCapture build;
  auto tower = std::make_unique<LightTower>(kContinuous, kRed, kGreen, kYellow, kBuzzer, pi_);
  EXPECT_EQ(
    build.text(),
    std::string(
      "DIO Channel 12 activated on Resource type 1, index 0\n"
      "DIO Channel 13 activated on Resource type 1, index 1\n"
      "DIO Channel 14 activated on Resource type 1, index 2\n"
      "DIO Channel 15 activated on Resource type 1, index 3\n"
      "DIO Channel 16 activated on Resource type 1, index 4\n") + kAllOffRefused);

  // The constructor has used up the five armed failures, so these two calls go through; the next
  // five are armed only after them, for the destructor.
  tower->SetRed(true);
  tower->SetBuzzer(true);
  sim_->fail_next(Call::DIO_Set, QRXERR_VALUE_OUT_OF_RANGE, 5);
  testing::ConsoleCapture destroy;
  tower.reset();
  EXPECT_EQ(destroy.text(), kAllOffRefused);
  // A refused switch-off does not stop the destructor from releasing the pins.
  for (const auto & r : sim_->resources()) {
    EXPECT_FALSE(r.active);
  }
}

TEST(LightTowerClosedBoardTest, EveryPinReportsItselfUninitialised)
{
  auto board = closed_board();
  testing::ConsoleCapture cap;
  {
    // The inner scope destroys the tower before the text is read, so the destructor's lines are
    // part of it.
    LightTower tower(1, 2, 3, 4, 5, board);
  }
  std::string expected;
  for (int port = 1; port <= 5; ++port) {
    expected += "QRX HAL unavailable; skipping DIO initialisation on port " +
      std::to_string(port) + "\n";
  }
  // One round for the switch-off in the constructor and one for that in the destructor. With the
  // five lines from building the pins, that makes 15 in all.
  for (int round = 0; round < 2; ++round) {
    for (int port = 1; port <= 5; ++port) {
      expected += "Attempt to Set on uninitialized DIO port " + std::to_string(port) +
        " ignored.\n";
    }
  }
  EXPECT_EQ(cap.text(), expected);
}

}  // namespace
}  // namespace korvane_driver
