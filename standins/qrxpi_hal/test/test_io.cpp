// I/O of the simulated board: channels and resource handles, digital pins,
// interrupts on the HAL thread, PWM, encoders, captures, analog and I2C.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "qrxpi_hal/QRXPi.h"
#include "qrxpi_hal/sim/sim_board.hpp"

using namespace std::chrono_literals;
using Cap = QRXChannelCapability;

namespace {

// Drives the I/O side of the simulated board from both ends. Tests activate channels through io,
// as a driver does, and get back handles for later calls; through sim they set input levels,
// counts and voltages, and look at what the driver side produced. Activation comes first, since
// operations need an active resource of the right type. Interrupt handlers run on a separate HAL
// thread, so tests call drain_interrupts before they look at what a handler recorded. The helpers
// below shorten the common activations.
class IoTest : public ::testing::Test {
 protected:
  IoTest() : pi(true, 50), io(pi.getIO()), sim(qrx::sim::board_of(pi)) {}

  // Reports a failed activation with its error text but lets the test go on; the handle starts at
  // 0. The configuration class has to match the capability, or activation is refused.
  QRXResourceHandle activate(QRXChannelIndex ch, Cap cap, QRXResourceConfig& config) {
    QRXResourceHandle h = 0;
    EXPECT_TRUE(io.ActivateSinglechannelResource({ch, cap}, &config, h, &err))
        << GetQRXErrorString(err);
    return h;
  }
  QRXResourceHandle output(QRXChannelIndex ch) {
    DIOConfig c(DIOConfig::PUSHPULL);
    return activate(ch, Cap::DigitalOutput, c);
  }
  // The default pull-up makes an untouched pin read high, so the first low level set on it is a
  // falling edge. Tests that need a low start pass PULLDOWN.
  QRXResourceHandle input(QRXChannelIndex ch, DIOConfig::InputMode mode = DIOConfig::PULLUP) {
    DIOConfig c;
    c.SetInputMode(mode);
    return activate(ch, Cap::DigitalInput, c);
  }
  // Asks the board for the two pins instead of fixing their numbers. SDA goes first and SCL
  // second, each with its own capability.
  QRXResourceHandle i2c_bus() {
    I2CConfig c;
    QRXResourceHandle h = 0;
    EXPECT_TRUE(io.ActivateDualchannelResource(
        {io.GetSoleChannelIndex(Cap::I2C_SDA), Cap::I2C_SDA},
        {io.GetSoleChannelIndex(Cap::I2C_SCL), Cap::I2C_SCL}, &c, h, &err));
    return h;
  }

  int32_t err = 0;
  // Must stay ahead of io and sim, which are both obtained from it: members are initialized in
  // declaration order.
  QRXPi pi;
  QRXIO& io;
  std::shared_ptr<qrx::sim::Board> sim;
};

// For tests that need an interrupt resource but no edges; activation refuses a null handler.
void no_op_handler(uint32_t, InterruptEdgeType, void*, uint64_t) {}

// ---------------------------------------------------------------- handles

TEST_F(IoTest, HandleCarriesResourceTypeInTheHighByteAndIndexInTheLowByte) {
  DIOConfig out(DIOConfig::PUSHPULL);
  DIOConfig in;
  PWMGeneratorConfig pwm(50);
  InterruptConfig irq(InterruptConfig::RISING, no_op_handler, nullptr, true);
  EncoderConfig enc(EncoderConfig::EDGE_X4);
  AccumulatorConfig acc;
  InputCaptureConfig cap;
  PWMCaptureConfig pcap(PWMCaptureConfig::CAPTURE_EDGE_FALLING, PWMCaptureConfig::STALL_TIMEOUT_100MS);

  // Pairs a handle with the type and index it should contain. Indexes count separately for each
  // type, so the second digital pin has index 1 while the first PWM generator has 0.
  struct Expect {
    QRXResourceHandle handle;
    QRXResourceType type;
    uint8_t index;
  };
  // A braced list is evaluated from left to right, so the activations happen in the order written
  // and the indexes are predictable. Channel 1 appears twice because an interrupt may share the
  // channel of its input.
  std::vector<Expect> got = {
      {activate(0, Cap::DigitalOutput, out), QRXResourceType::DigitalIO, 0},
      {activate(1, Cap::DigitalInput, in), QRXResourceType::DigitalIO, 1},
      {activate(12, Cap::PWMGeneratorOutput, pwm), QRXResourceType::PWMGenerator, 0},
      {activate(1, Cap::InterruptInput, irq), QRXResourceType::Interrupt, 0},
      {activate(22, Cap::AccumulatorInput, acc), QRXResourceType::Accumulator, 0},
      {activate(4, Cap::InputCaptureInput, cap), QRXResourceType::InputCapture, 0},
      {activate(5, Cap::PWMCaptureInput, pcap), QRXResourceType::PWMCapture, 0},
      {i2c_bus(), QRXResourceType::I2C, 0},
  };
  QRXResourceHandle eh = 0;
  ASSERT_TRUE(io.ActivateDualchannelResource({2, Cap::EncoderAInput}, {3, Cap::EncoderBInput}, &enc,
                                             eh, &err));
  got.push_back({eh, QRXResourceType::Encoder, 0});

  for (const auto& g : got) {
    // A handle such as 0x0101 splits into type 1 above and index 1 below.
    EXPECT_EQ(g.handle >> 8, static_cast<int>(g.type)) << std::hex << g.handle;
    EXPECT_EQ(g.handle & 0xFF, g.index) << std::hex << g.handle;
    auto info = sim->resource(g.handle);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->type, g.type);
    EXPECT_TRUE(info->active);
  }
}

TEST_F(IoTest, IndexesAreReusedOnlyAfterDeallocation) {
  QRXResourceHandle a = output(0);
  QRXResourceHandle b = output(1);
  EXPECT_EQ(a, 0x0100);
  EXPECT_EQ(b, 0x0101);

  // A deactivated resource frees its channel but keeps its handle.
  ASSERT_TRUE(io.DeactivateResource(a, &err));
  // Channel 0 is free again, but index 0 still belongs to a and index 1 to b, so the new resource
  // gets index 2.
  QRXResourceHandle c = output(0);
  EXPECT_EQ(c, 0x0102);
  bool level = false;
  EXPECT_FALSE(io.DIO_Get(a, level, &err));
  // The handle is still known after deactivation, so the error says not active. An invalid handle
  // is reported only once it has been deallocated or if it was never given out.
  EXPECT_EQ(err, QRXERR_RESOURCE_NOT_ACTIVE);
  EXPECT_FALSE(io.DeactivateResource(a, &err));
  EXPECT_EQ(err, QRXERR_RESOURCE_NOT_ACTIVE);

  ASSERT_TRUE(io.DeallocateResource(a, &err));
  EXPECT_FALSE(sim->resource(a).has_value());
  // Index 0 is free now, and the lowest free index is taken even though index 2 is in use.
  EXPECT_EQ(output(2), 0x0100);
  // Gives 0x0110, an index that was not handed out in this test.
  EXPECT_FALSE(io.DeallocateResource(a + 0x10, &err));
  EXPECT_EQ(err, QRXERR_INVALID_HANDLE);
  // A handle that was never activated (drivers keep 255 for "none").
  EXPECT_FALSE(io.DeallocateResource(255, &err));
  EXPECT_EQ(err, QRXERR_INVALID_HANDLE);

  // Deallocating an active resource also frees its channel.
  ASSERT_TRUE(io.DeallocateResource(b, &err));
  EXPECT_EQ(output(1), 0x0101);
}

struct ActivationCase {
  const char* name;
  // One entry selects the single-channel call, two select the dual-channel call.
  std::vector<QRXChannelInfo> channels;
  // A function that builds the configuration, because gtest copies the cases and a unique_ptr
  // member could not be copied. An empty function stands for passing no configuration at all.
  std::function<std::unique_ptr<QRXResourceConfig>()> config;
  int32_t error;
};

std::unique_ptr<QRXResourceConfig> dio_out() {
  return std::make_unique<DIOConfig>(DIOConfig::PUSHPULL);
}
std::unique_ptr<QRXResourceConfig> dio_in() { return std::make_unique<DIOConfig>(); }

class ActivationErrorTest : public IoTest, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(ActivationErrorTest, RefusesWithTheCodeAndLeavesTheHandleAlone) {
  const ActivationCase& c = GetParam();
  // Channel 6 already carries an input, channel 7 an input and its interrupt.
  input(6);
  input(7);
  InterruptConfig irq(InterruptConfig::BOTH, no_op_handler, nullptr, false);
  // Succeeds although the channel already has an input, and sets the scene for the case that adds
  // a second interrupt.
  activate(7, Cap::InterruptInput, irq);

  auto config = c.config ? c.config() : nullptr;
  // An arbitrary value that a refused activation must leave in place.
  QRXResourceHandle h = 0xBEEF;
  bool ok = c.channels.size() == 1
                ? io.ActivateSinglechannelResource(c.channels[0], config.get(), h, &err)
                : io.ActivateDualchannelResource(c.channels[0], c.channels[1], config.get(), h, &err);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, c.error) << GetQRXErrorString(err);
  EXPECT_EQ(h, 0xBEEF);
}

// Each row has one reason to be refused. The value 3 sets two capability bits at once. Encoder
// channels come as an even A pin and the odd B pin after it: 5 can be a B pin but does not belong
// to 2, while 4 cannot be one. The I2C row names both right channels with their roles exchanged.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ActivationErrorTest,
    ::testing::Values(
        ActivationCase{"channel_beyond_board", {{28, Cap::DigitalOutput}}, dio_out,
                       QRXERR_INVALID_CHANNEL},
        ActivationCase{"analog_channel_is_not_digital", {{22, Cap::DigitalOutput}}, dio_out,
                       QRXERR_CAPABILITY_NOT_SUPPORTED},
        ActivationCase{"input_config_on_output_capability", {{0, Cap::DigitalOutput}}, dio_in,
                       QRXERR_CONFIG_MISMATCH},
        ActivationCase{"two_capabilities_at_once",
                       {{0, static_cast<Cap>(3)}}, dio_out, QRXERR_INVALID_PARAMETER},
        ActivationCase{"channel_taken", {{6, Cap::DigitalOutput}}, dio_out, QRXERR_CHANNEL_IN_USE},
        ActivationCase{"second_interrupt_on_channel",
                       {{7, Cap::InterruptInput}},
                       [] {
                         // Complete in itself, so that the refusal comes from the interrupt
                         // already on channel 7.
                         return std::make_unique<InterruptConfig>(InterruptConfig::RISING,
                                                                  no_op_handler, nullptr, true);
                       },
                       QRXERR_CHANNEL_IN_USE},
        ActivationCase{"interrupt_without_handler",
                       {{8, Cap::InterruptInput}},
                       [] {
                         // The configuration exists but its handler is null, unlike the
                         // no_configuration case, where the configuration pointer itself is null.
                         return std::make_unique<InterruptConfig>(InterruptConfig::RISING, nullptr,
                                                                  nullptr, true);
                       },
                       QRXERR_NULL_POINTER},
        ActivationCase{"no_configuration", {{0, Cap::DigitalOutput}}, nullptr, QRXERR_NULL_POINTER},
        ActivationCase{"pwm_frequency_zero",
                       {{12, Cap::PWMGeneratorOutput}},
                       [] { return std::make_unique<PWMGeneratorConfig>(0); },
                       QRXERR_VALUE_OUT_OF_RANGE},
        ActivationCase{"accumulator_average_bits_13",
                       {{22, Cap::AccumulatorInput}},
                       [] {
                         // The setter takes 13 without complaint, and the range is enforced on
                         // activation.
                         auto c = std::make_unique<AccumulatorConfig>();
                         c->SetNumAverageBits(13);
                         return c;
                       },
                       QRXERR_VALUE_OUT_OF_RANGE},
        ActivationCase{"encoder_on_one_channel",
                       {{2, Cap::EncoderAInput}},
                       [] { return std::make_unique<EncoderConfig>(EncoderConfig::EDGE_X4); },
                       QRXERR_CONFIG_MISMATCH},
        ActivationCase{"encoder_channels_not_a_pair",
                       {{2, Cap::EncoderAInput}, {5, Cap::EncoderBInput}},
                       [] { return std::make_unique<EncoderConfig>(EncoderConfig::EDGE_X4); },
                       QRXERR_INVALID_CHANNEL},
        ActivationCase{"encoder_b_on_even_channel",
                       {{2, Cap::EncoderAInput}, {4, Cap::EncoderBInput}},
                       [] { return std::make_unique<EncoderConfig>(EncoderConfig::EDGE_X4); },
                       QRXERR_CAPABILITY_NOT_SUPPORTED},
        ActivationCase{"i2c_pins_swapped",
                       {{26, Cap::I2C_SCL}, {27, Cap::I2C_SDA}},
                       [] { return std::make_unique<I2CConfig>(); },
                       QRXERR_CAPABILITY_NOT_SUPPORTED},
        ActivationCase{"dual_config_on_one_channel_twice",
                       {{26, Cap::I2C_SDA}, {26, Cap::I2C_SDA}},
                       [] { return std::make_unique<I2CConfig>(); }, QRXERR_INVALID_CHANNEL}),
    [](const ::testing::TestParamInfo<ActivationCase>& i) { return std::string(i.param.name); });

// The permitted counterpart to the channel_taken case: an input and one interrupt can live on the
// same channel.
TEST_F(IoTest, InterruptMayShareAChannelWithItsInput) {
  input(7);
  InterruptConfig irq(InterruptConfig::RISING, no_op_handler, nullptr, true);
  QRXResourceHandle h = 0;
  EXPECT_TRUE(io.ActivateSinglechannelResource({7, Cap::InterruptInput}, &irq, h, &err));
}

// The handle is valid and active, so the type is the one thing wrong with these calls.
TEST_F(IoTest, OperationsCheckTheResourceType) {
  QRXResourceHandle dio = output(0);
  int count = 0;
  EXPECT_FALSE(io.Encoder_GetCount(dio, count, &err));
  EXPECT_EQ(err, QRXERR_WRONG_RESOURCE_TYPE);
  uint32_t a = 0, b = 0;
  EXPECT_FALSE(io.InputCapture_GetChannelCounts(dio, a, b, &err));
  EXPECT_EQ(err, QRXERR_WRONG_RESOURCE_TYPE);
  EXPECT_FALSE(io.PWMGenerator_SetDutyCycle(dio, 0, 1, &err));
  EXPECT_EQ(err, QRXERR_WRONG_RESOURCE_TYPE);
}

TEST_F(IoTest, ChannelCapabilityQueries) {
  EXPECT_EQ(io.GetSoleChannelIndex(Cap::I2C_SDA), 26);
  EXPECT_EQ(io.GetSoleChannelIndex(Cap::I2C_SCL), 27);
  // Many channels can be digital outputs, so there is no sole one and the invalid index comes
  // back. Cap::None gets the same answer because no channel offers it.
  EXPECT_EQ(io.GetSoleChannelIndex(Cap::DigitalOutput), QRXIO::INVALID_CHANNEL_INDEX);
  EXPECT_EQ(io.GetSoleChannelIndex(Cap::None), QRXIO::INVALID_CHANNEL_INDEX);

  struct Q {
    QRXChannelIndex ch;
    Cap cap;
    bool supported;
  };
  // Covers both sides of the rules: channel 2 can be encoder input A but 3 cannot, and channel 28
  // lies beyond the board. An unknown channel or an empty capability gives false, not an error.
  for (const Q& q : {Q{4, Cap::InputCaptureInput, true}, Q{12, Cap::InputCaptureInput, false},
                     Q{21, Cap::PWMGeneratorOutput, true}, Q{2, Cap::EncoderAInput, true},
                     Q{3, Cap::EncoderAInput, false}, Q{23, Cap::AccumulatorInput, true},
                     Q{28, Cap::DigitalInput, false}, Q{0, Cap::None, false}}) {
    EXPECT_EQ(io.ChannelSupportsCapability(q.ch, q.cap), q.supported)
        << int(q.ch) << " " << static_cast<uint32_t>(q.cap);
  }

  // Tests can reshape the board, for example to take a capability away.
  sim->set_channel_capabilities(4, static_cast<uint32_t>(Cap::DigitalInput));
  // The new mask replaces the old capabilities instead of adding to them, so only DigitalInput is
  // left on channel 4.
  EXPECT_FALSE(io.ChannelSupportsCapability(4, Cap::InputCaptureInput));
}

// ---------------------------------------------------------------- digital pins

TEST_F(IoTest, OutputsDriveAndReadBackTheirLevel) {
  QRXResourceHandle h = output(3);
  // A fresh output drives low before any DIO_Set. The optional keeps that apart from a channel
  // that has no output, as channel 4 shows at the end.
  EXPECT_EQ(sim->digital_output(3), std::optional<bool>(false));
  ASSERT_TRUE(io.DIO_Set(h, true, &err));
  EXPECT_EQ(sim->digital_output(3), std::optional<bool>(true));
  bool level = false;
  ASSERT_TRUE(io.DIO_Get(h, level, &err));
  EXPECT_TRUE(level);
  EXPECT_FALSE(sim->digital_output(4).has_value());
}

TEST_F(IoTest, InputsReadTheirPullUntilDrivenAndRefuseOutputCalls) {
  struct PullCase {
    DIOConfig::InputMode mode;
    bool idle_level;
  };
  // Moves on with each mode, so the cases use 12, 13 and 14. An activated channel stays taken, and
  // a driven level would hide the pull.
  QRXChannelIndex ch = 12;
  for (const PullCase& c : {PullCase{DIOConfig::PULLUP, true}, PullCase{DIOConfig::PULLDOWN, false},
                            PullCase{DIOConfig::HIGHIMPEDANCE, false}}) {
    QRXResourceHandle h = input(ch, c.mode);
    // Starts at the opposite of the expected level, so a call that succeeds without writing would
    // be noticed.
    bool level = !c.idle_level;
    ASSERT_TRUE(io.DIO_Get(h, level, &err));
    EXPECT_EQ(level, c.idle_level) << int(ch);
    // Drives the pin against its pull, to show that an applied level wins over the idle one.
    sim->set_digital_input(ch, !c.idle_level);
    ASSERT_TRUE(io.DIO_Get(h, level, &err));
    EXPECT_EQ(level, !c.idle_level) << int(ch);
    ++ch;
  }
  QRXResourceHandle in = input(20);
  EXPECT_FALSE(io.DIO_Set(in, true, &err));
  EXPECT_EQ(err, QRXERR_NOT_AN_OUTPUT);
  EXPECT_FALSE(io.DIO_Pulse(in, true, 10, &err));
  EXPECT_EQ(err, QRXERR_NOT_AN_OUTPUT);
}

TEST_F(IoTest, PulsesAreRecordedWithTheirTimeAndLeaveThePinAtTheOtherLevel) {
  QRXResourceHandle h = output(0);
  sim->advance(3ms);
  ASSERT_TRUE(io.DIO_Pulse(h, true, 10, &err));
  auto pulses = sim->pulses();
  ASSERT_EQ(pulses.size(), 1u);
  EXPECT_EQ(pulses[0].time.count(), 3000);
  EXPECT_EQ(pulses[0].channel, 0);
  EXPECT_TRUE(pulses[0].level);
  EXPECT_EQ(pulses[0].length_us, 10u);
  // A high pulse ends low, and the state is already final when DIO_Pulse returns; the clock does
  // not have to move on by the 10 microseconds first.
  EXPECT_EQ(sim->digital_output(0), std::optional<bool>(false));
  EXPECT_FALSE(io.DIO_Pulse(h, true, 0, &err));
  EXPECT_EQ(err, QRXERR_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- interrupts

struct Seen {
  uint32_t channel;
  InterruptEdgeType edge;
  // Board time in microseconds, as handed to the handler.
  uint64_t timestamp;
  // Lets a test check which thread the handler ran on.
  std::thread::id thread;
};

// Collects interrupts for a test. The HAL calls a plain function, so handler is static and finds
// its object through the parameter pointer. The object must therefore outlive any delivery that is
// still possible.
struct Recorder {
  // Guards seen, which the HAL thread fills while the test thread may be reading it.
  std::mutex mu;
  std::vector<Seen> seen;
  static void handler(uint32_t channel, InterruptEdgeType edge, void* param, uint64_t ts) {
    auto* self = static_cast<Recorder*>(param);
    std::lock_guard<std::mutex> lock(self->mu);
    self->seen.push_back({channel, edge, ts, std::this_thread::get_id()});
  }
  // Returns a copy, so the caller can walk through it without holding the lock.
  std::vector<Seen> get() {
    std::lock_guard<std::mutex> lock(mu);
    return seen;
  }
};

struct EdgeCase {
  const char* name;
  InterruptConfig::InterruptEdge edge;
  std::vector<InterruptEdgeType> expected;  // for levels low, high, high, low, high
};

class InterruptEdgeTest : public IoTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(InterruptEdgeTest, OnlyLevelChangesOfTheConfiguredKindReachTheHandler) {
  // The pull-down makes the pin start low, so the first level in the loop, also low, is no change.
  input(9, DIOConfig::PULLDOWN);
  Recorder rec;
  InterruptConfig irq(GetParam().edge, Recorder::handler, &rec, true);
  activate(9, Cap::InterruptInput, irq);
  // Low changes nothing, high rises, the second high changes nothing, low falls and the last high
  // rises. That makes two rising edges and one falling edge.
  for (bool level : {false, true, true, false, true}) {
    sim->set_digital_input(9, level);
  }
  // The handler runs on another thread, so its record is complete only after the queue has been
  // drained.
  ASSERT_TRUE(sim->drain_interrupts());
  std::vector<InterruptEdgeType> edges;
  for (const auto& s : rec.get()) {
    edges.push_back(s.edge);
    EXPECT_EQ(s.channel, 9u);
  }
  EXPECT_EQ(edges, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, InterruptEdgeTest,
    ::testing::Values(
        EdgeCase{"rising", InterruptConfig::RISING, {RISING_EDGE_INTERRUPT, RISING_EDGE_INTERRUPT}},
        EdgeCase{"falling", InterruptConfig::FALLING, {FALLING_EDGE_INTERRUPT}},
        EdgeCase{"both",
                 InterruptConfig::BOTH,
                 {RISING_EDGE_INTERRUPT, FALLING_EDGE_INTERRUPT, RISING_EDGE_INTERRUPT}}),
    [](const ::testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

TEST_F(IoTest, HandlerRunsOnTheHalThreadWithTheBoardTimeAndReadsThePinThere) {
  // Everything the handler needs, passed through its single pointer parameter.
  struct Ctx {
    QRXIO* io;
    QRXResourceHandle pin;
    // Stays at -1 if the handler does not run or cannot read the pin, which keeps both apart from
    // a level of 0 or 1.
    std::atomic<int> level_seen{-1};
    Recorder rec;
  } ctx;
  ctx.io = &io;
  ctx.pin = input(10);
  // Captures nothing, since only such a lambda converts to the function pointer that the HAL
  // takes.
  auto handler = [](uint32_t ch, InterruptEdgeType e, void* p, uint64_t ts) {
    auto* c = static_cast<Ctx*>(p);
    // Starts high, so the expected 0 can only come from an actual read of the pin.
    bool level = true;
    int32_t err = 0;
    if (c->io->DIO_Get(c->pin, level, &err)) {  // HAL calls are allowed from the handler
      c->level_seen = level ? 1 : 0;
    }
    Recorder::handler(ch, e, &c->rec, ts);
  };
  InterruptConfig irq(InterruptConfig::FALLING, handler, &ctx, true);
  activate(10, Cap::InterruptInput, irq);

  sim->advance(42ms);
  sim->set_digital_input(10, false);  // pulled up: this is a falling edge
  ASSERT_TRUE(sim->drain_interrupts());
  auto seen = ctx.rec.get();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].timestamp, 42000u);
  EXPECT_NE(seen[0].thread, std::this_thread::get_id());
  // Two checks are needed: the handler ran away from the test thread, and on the very thread that
  // the board names as its interrupt thread.
  EXPECT_EQ(seen[0].thread, sim->interrupt_thread_id());
  EXPECT_EQ(ctx.level_seen.load(), 0);
}

TEST_F(IoTest, DeactivationWaitsForARunningHandlerAndDropsQueuedEdges) {
  // Holds the handler in the middle of its run until the test lets it go. The two plain flags are
  // guarded by mu; the two atomics are also read without it.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
  } gate;
  auto handler = [](uint32_t, InterruptEdgeType, void* p, uint64_t) {
    auto* g = static_cast<Gate*>(p);
    ++g->calls;
    std::unique_lock<std::mutex> lock(g->mu);
    g->entered = true;
    g->cv.notify_all();
    // Waiting gives up the mutex, so the test can take it to see entered and to set release. The
    // five-second limit lets a failed test end instead of blocking the HAL thread for good.
    g->cv.wait_for(lock, 5s, [g] { return g->release; });
    // Set as the last step, so a true value shows that the handler had nothing left to do.
    g->finished = true;
  };
  input(11, DIOConfig::PULLDOWN);
  // BOTH makes the later falling edge count as well. With RISING it would not be queued, and the
  // check on the number of calls would prove nothing.
  InterruptConfig irq(InterruptConfig::BOTH, handler, &gate, true);
  QRXResourceHandle h = activate(11, Cap::InterruptInput, irq);

  sim->set_digital_input(11, true);
  {
    std::unique_lock<std::mutex> lock(gate.mu);
    // The handler must already be running before the next edge is set. Otherwise deactivation
    // could come first and there would be nothing to wait for.
    ASSERT_TRUE(gate.cv.wait_for(lock, 5s, [&] { return gate.entered; }));
  }
  sim->set_digital_input(11, false);  // queued behind the running handler

  std::atomic<bool> started{false};
  std::atomic<bool> returned{false};
  // Can be a plain bool because the thread writes it before it ends and the test reads it after
  // join.
  bool finished_when_returned = false;
  std::thread t([&] {
    int32_t e = 0;
    started = true;
    EXPECT_TRUE(io.DeactivateResource(h, &e));
    // Taken immediately after the deactivation returns, since a later look could not tell whether
    // the call had waited.
    finished_when_returned = gate.finished;
    returned = true;
  });
  // The handler may only be released once the deactivation has begun; on a loaded machine the
  // thread can take a while to get there, so wait for it and then leave it ample time.
  while (!started) {
    std::this_thread::yield();
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(returned);  // still waiting for the handler
  {
    // Changed under the mutex so that the handler cannot miss the notification between checking
    // release and going to sleep.
    std::lock_guard<std::mutex> lock(gate.mu);
    gate.release = true;
  }
  gate.cv.notify_all();
  t.join();
  EXPECT_TRUE(finished_when_returned);
  ASSERT_TRUE(sim->drain_interrupts());
  // The rising edge accounts for the one call. The falling edge was still queued when the resource
  // was deactivated and must not reach the handler.
  EXPECT_EQ(gate.calls.load(), 1);
}

TEST(IoShutdown, DestroyingTheBoardObjectEndsTheInterruptThread) {
  Recorder rec;
  // Declared outside the block so that this shared pointer keeps the board object alive for
  // inspection after pi has been destroyed.
  std::shared_ptr<qrx::sim::Board> sim;
  {
    QRXPi pi(true, 50);
    sim = qrx::sim::board_of(pi);
    DIOConfig in;
    QRXResourceHandle h = 0;
    int32_t err = 0;
    ASSERT_TRUE(pi.getIO().ActivateSinglechannelResource({0, Cap::DigitalInput}, &in, h, &err));
    InterruptConfig irq(InterruptConfig::BOTH, Recorder::handler, &rec, true);
    ASSERT_TRUE(pi.getIO().ActivateSinglechannelResource({0, Cap::InterruptInput}, &irq, h, &err));
    // A default-constructed id stands for no thread, so this shows that the interrupt thread was
    // running before the shutdown.
    EXPECT_NE(sim->interrupt_thread_id(), std::thread::id());
  }
  EXPECT_TRUE(sim->closed());
  sim->set_digital_input(0, false);  // nobody is left to deliver it to
  // Returns true although no thread is left to empty a queue: an edge set on a closed board must
  // not stay pending.
  EXPECT_TRUE(sim->drain_interrupts(100ms));
  EXPECT_TRUE(rec.get().empty());
}

// ---------------------------------------------------------------- PWM, encoder, capture, analog

TEST_F(IoTest, PwmDutyIsBoundedByTheConfiguredFullScaleAndTiedToItsChannel) {
  PWMGeneratorConfig c(50);
  // Sets full scale, so duty values are parts of 5000: 375 is 7.5 percent, or 1.5 ms of the 20 ms
  // period at 50 Hz.
  c.SetMaxDutyCycleValue(5000);
  QRXResourceHandle h = activate(5, Cap::PWMGeneratorOutput, c);
  ASSERT_TRUE(io.PWMGenerator_SetDutyCycle(h, 5, 375, &err));
  auto out = sim->pwm_output(5);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->frequency_hz, 50u);
  EXPECT_EQ(out->max_duty, 5000);
  EXPECT_EQ(out->duty, 375);

  // The limit itself is allowed; 5001 is the first value refused.
  EXPECT_TRUE(io.PWMGenerator_SetDutyCycle(h, 5, 5000, &err));
  EXPECT_FALSE(io.PWMGenerator_SetDutyCycle(h, 5, 5001, &err));
  EXPECT_EQ(err, QRXERR_VALUE_OUT_OF_RANGE);
  EXPECT_FALSE(io.PWMGenerator_SetDutyCycle(h, 6, 100, &err));
  EXPECT_EQ(err, QRXERR_INVALID_PARAMETER);
  // Still the last accepted value: neither the excessive duty nor the call with the wrong channel
  // changed it.
  EXPECT_EQ(sim->pwm_output(5)->duty, 5000);
}

TEST_F(IoTest, EncoderReportsTheCountsAndDirectionOfItsChannelPair) {
  EncoderConfig c(EncoderConfig::EDGE_X4);
  QRXResourceHandle h = 0;
  ASSERT_TRUE(io.ActivateDualchannelResource({6, Cap::EncoderAInput}, {7, Cap::EncoderBInput}, &c, h,
                                             &err));
  // The simulated encoder is addressed by the channel of its A input.
  sim->set_encoder(6, -500, QRXIO::EncoderReverse);
  sim->set_encoder(0, 99, QRXIO::EncoderForward);  // another encoder's pins
  int count = 0;
  // Starts as the opposite of the expected direction, so the call has to write it.
  QRXIO::EncoderDirection dir = QRXIO::EncoderForward;
  ASSERT_TRUE(io.Encoder_GetCount(h, count, &err));
  ASSERT_TRUE(io.Encoder_GetDirection(h, dir, &err));
  EXPECT_EQ(count, -500);
  EXPECT_EQ(dir, QRXIO::EncoderReverse);
}

TEST_F(IoTest, BothCaptureKindsReadTheirChannelAndKeepTheirConfiguration) {
  PWMCaptureConfig pc(PWMCaptureConfig::CAPTURE_EDGE_FALLING, PWMCaptureConfig::STALL_TIMEOUT_100MS);
  pc.SetVirtualCounterMode(PWMCaptureConfig::VIRTUAL_COUNTER_DUTY_CYCLE_ENCODER);
  pc.SetVirtualCounterDutyCycleEncoderLowTicks(256);
  pc.SetVirtualCounterDutyCycleEncoderHighTicks(784);
  QRXResourceHandle duty = activate(8, Cap::PWMCaptureInput, pc);
  InputCaptureConfig ic;
  ic.SetSlaveMode(InputCaptureConfig::SLAVEMODE_RESET);
  ic.SetCaptureChannelActiveEdge(InputCaptureConfig::CHANNEL_B, InputCaptureConfig::ACTIVE_FALLING);
  QRXResourceHandle echo = activate(9, Cap::InputCaptureInput, ic);

  sim->set_capture_counts(8, 1000, 500);
  // A separate value from the two channel counts above; it is what InputCapture_GetCount returns.
  sim->set_capture_count(8, 2);
  sim->set_capture_counts(9, 0, 580);
  uint32_t a = 0, b = 0;
  int rollovers = 0;
  // The InputCapture calls accept the handle of a PWM capture too, although its resource type is a
  // different one.
  ASSERT_TRUE(io.InputCapture_GetChannelCounts(duty, a, b, &err));
  EXPECT_EQ(a, 1000u);
  EXPECT_EQ(b, 500u);
  ASSERT_TRUE(io.InputCapture_GetCount(duty, rollovers, &err));
  EXPECT_EQ(rollovers, 2);
  ASSERT_TRUE(io.InputCapture_GetChannelCounts(echo, a, b, &err));
  EXPECT_EQ(b, 580u);

  // What the driver configured is visible to the test.
  auto pinfo = sim->resource(duty);
  ASSERT_TRUE(pinfo.has_value());
  // The board hands the configuration out through its base class, so the cast also checks that the
  // right kind is stored; it gives null for any other.
  auto* pcfg = dynamic_cast<const PWMCaptureConfig*>(pinfo->config.get());
  ASSERT_NE(pcfg, nullptr);
  EXPECT_EQ(pcfg->GetVirtualCounterDutyCycleEncoderHighTicks(), 784);
  EXPECT_EQ(pcfg->GetStallTimeout(), PWMCaptureConfig::STALL_TIMEOUT_100MS);
  auto* icfg = dynamic_cast<const InputCaptureConfig*>(sim->resource(echo)->config.get());
  ASSERT_NE(icfg, nullptr);
  EXPECT_EQ(icfg->GetCaptureChannelActiveEdge(InputCaptureConfig::CHANNEL_B),
            InputCaptureConfig::ACTIVE_FALLING);
  // Channel A was not configured above, so this is the default, and it shows that setting channel
  // B left it alone.
  EXPECT_EQ(icfg->GetCaptureChannelActiveEdge(InputCaptureConfig::CHANNEL_A),
            InputCaptureConfig::ACTIVE_RISING);
}

TEST(CaptureFilter, ClosestSampleCountWins) {
  struct C {
    uint8_t samples;
    uint8_t filter;
  };
  // The result is a filter code, not a number of samples: 5 and 6 samples both give code 2, and
  // 100 gives 5.
  for (const C& c : {C{0, 0}, C{1, 0}, C{2, 1}, C{3, 1}, C{5, 2}, C{6, 2}, C{7, 3}, C{100, 5}}) {
    EXPECT_EQ(InputCaptureConfig::GetClosestCaptureCaptureFilterNumSamples(c.samples), c.filter)
        << int(c.samples);
  }
}

TEST_F(IoTest, AccumulatorReadsAreClampedToTheConverterRange) {
  AccumulatorConfig c;
  c.SetNumAverageBits(9);
  QRXResourceHandle h = activate(22, Cap::AccumulatorInput, c);
  float full = 0;
  ASSERT_TRUE(io.Accumulator_GetFullScaleVoltage(full, &err));
  EXPECT_FLOAT_EQ(full, 5.0f);

  struct V {
    float set;
    float read;
  };
  // Values inside the range come back unchanged. Below it, -1 reads as 0, and above it, 6 reads as
  // the full scale of 5.
  for (const V& v : {V{2.0f, 2.0f}, V{0.0f, 0.0f}, V{-1.0f, 0.0f}, V{6.0f, 5.0f}}) {
    sim->set_analog_voltage(22, v.set);
    // Lies outside the converter range, so a read that wrote nothing could not pass.
    float got = -99;
    ASSERT_TRUE(io.Accumulator_GetAverageVoltage(h, got, &err));
    EXPECT_FLOAT_EQ(got, v.read) << v.set;
  }
}

// ---------------------------------------------------------------- I2C

// A converter at 0x48 as the analog board uses it: register 1 takes a
// configuration word, register 0 holds the result, reads return the
// selected register's two bytes.
struct FakeConverter {
  // Kept between transactions, so a register can be selected in one and read in the next.
  uint8_t pointer = 0;
  uint16_t regs[2] = {0x7FF0, 0};
  // The written bytes are handled before the read buffer is filled, so a transaction that does
  // both reads the register it has just selected.
  bool operator()(const std::vector<uint8_t>& w, std::vector<uint8_t>& r) {
    if (!w.empty()) {
      // Masking to one bit keeps the index inside the two registers.
      pointer = w[0] & 1;
      // Three bytes are the register number and a word with the high byte first: 0xE5 and 0x83
      // become 0xE583. Other lengths only move the pointer.
      if (w.size() == 3) {
        regs[pointer] = static_cast<uint16_t>((w[1] << 8) | w[2]);
      }
    }
    // A shorter read leaves the buffer untouched but is still acknowledged, which is enough for
    // the one-byte reads of the bus scan.
    if (r.size() >= 2) {
      r[0] = static_cast<uint8_t>(regs[pointer] >> 8);
      r[1] = static_cast<uint8_t>(regs[pointer] & 0xFF);
    }
    return true;
  }
};

TEST_F(IoTest, I2cDeviceAnswersWritesAndReads) {
  QRXResourceHandle bus = i2c_bus();
  // Shared with the lambda given to the board, so the test looks at the same registers that the
  // transactions change.
  auto conv = std::make_shared<FakeConverter>();
  sim->add_i2c_device(0x48, [conv](const std::vector<uint8_t>& w, std::vector<uint8_t>& r) {
    return (*conv)(w, r);
  });

  uint8_t config[3] = {0x01, 0xE5, 0x83};
  ASSERT_TRUE(io.I2C_Transaction(bus, 0x48, config, 3, nullptr, 0, &err));
  EXPECT_EQ(conv->regs[1], 0xE583);
  uint8_t select[1] = {0x00};
  ASSERT_TRUE(io.I2C_Transaction(bus, 0x48, select, 1, nullptr, 0, &err));
  uint8_t rx[2] = {0, 0};
  ASSERT_TRUE(io.I2C_Transaction(bus, 0x48, nullptr, 0, rx, 2, &err));
  // Register 0 still has its initial 0x7FF0, which arrives high byte first.
  EXPECT_EQ(rx[0], 0x7F);
  EXPECT_EQ(rx[1], 0xF0);

  // Register forms: write sends [reg, data...], read sends [reg] then reads.
  uint8_t data[2] = {0x12, 0x34};
  ASSERT_TRUE(io.I2C_Write(bus, 0x48, 0x01, data, 2, &err));
  EXPECT_EQ(conv->regs[1], 0x1234);
  uint8_t back[2] = {0, 0};
  ASSERT_TRUE(io.I2C_Read(bus, 0x48, 0x01, back, 2, &err));
  EXPECT_EQ(back[0], 0x12);

  auto log = sim->i2c_transactions();
  // Three raw transactions, one register write and one register read. The read is logged as a
  // single entry, with the register number as its written part.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].written, (std::vector<uint8_t>{0x01, 0xE5, 0x83}));
  EXPECT_EQ(log[2].written, std::vector<uint8_t>{});
  EXPECT_EQ(log[2].read_length, 2);
  EXPECT_EQ(log[3].written, (std::vector<uint8_t>{0x01, 0x12, 0x34}));
  EXPECT_EQ(log[4].written, std::vector<uint8_t>{0x01});
  EXPECT_EQ(log[4].read_length, 2);
}

TEST_F(IoTest, I2cFailures) {
  QRXResourceHandle bus = i2c_bus();
  // A device that refuses gives the same error as an address where nobody answers.
  sim->add_i2c_device(0x30, [](const std::vector<uint8_t>&, std::vector<uint8_t>&) { return false; });
  uint8_t rx[1] = {0xAA};

  struct F {
    const char* name;
    uint8_t address;
    uint8_t* rx;
    uint16_t rx_length;
    int32_t error;
  };
  // The address 0x80 no longer fits 7 bits. The last row names the device that refuses, yet
  // expects the null pointer error, so the arguments must be checked before the device is asked.
  for (const F& f : {F{"nobody_at_address", 0x50, rx, 1, QRXERR_I2C_NO_ACK},
                     F{"device_refuses", 0x30, rx, 1, QRXERR_I2C_NO_ACK},
                     F{"ten_bit_address", 0x80, rx, 1, QRXERR_I2C_INVALID_ADDRESS},
                     F{"read_into_null", 0x30, nullptr, 1, QRXERR_NULL_POINTER}}) {
    err = 0;
    EXPECT_FALSE(io.I2C_Transaction(bus, f.address, nullptr, 0, f.rx, f.rx_length, &err)) << f.name;
    EXPECT_EQ(err, f.error) << f.name;
  }
  EXPECT_EQ(rx[0], 0xAA);  // nothing read on a failed transaction
  EXPECT_FALSE(io.I2C_Write(bus, 0x30, 0, nullptr, 2, &err));
  EXPECT_EQ(err, QRXERR_NULL_POINTER);

  uint8_t b = 0;
  // The type byte is that of a digital pin, and this test has activated none, so the handle is
  // unknown rather than of the wrong type.
  EXPECT_FALSE(io.I2C_Read(0x0100, 0x30, 0, &b, 1, &err));
  EXPECT_EQ(err, QRXERR_INVALID_HANDLE);
}

TEST_F(IoTest, BusScanFindsTheFirstAnsweringAddress) {
  QRXResourceHandle bus = i2c_bus();
  sim->add_i2c_device(0x48, FakeConverter{});
  sim->add_i2c_device(0x68, FakeConverter{});
  int found = 0;
  // Probes each address with a one-byte read and takes success as an answer. The loop stops at the
  // first hit, so the device at 0x68 is not reached.
  for (uint8_t addr = 1; addr <= 126; ++addr) {
    uint8_t rx = 0;
    if (io.I2C_Transaction(bus, addr, nullptr, 0, &rx, 1, &err)) {
      found = addr;
      break;
    }
  }
  EXPECT_EQ(found, 0x48);
  sim->remove_i2c_device(0x48);
  uint8_t rx = 0;
  // The address is silent again after removal, so the earlier answer came from the device itself.
  EXPECT_FALSE(io.I2C_Transaction(bus, 0x48, nullptr, 0, &rx, 1, &err));
}

}  // namespace
