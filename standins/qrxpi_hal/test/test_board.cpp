// The board object and its simulation controls: construction hooks, the
// shared board, forced failures and throws, the virtual clock, error texts
// and the attitude unit.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "qrxpi_hal/QRXPi.h"
#include "qrxpi_hal/sim/sim_board.hpp"

using namespace std::chrono_literals;
using qrx::sim::Call;
using Cap = QRXChannelCapability;

namespace {

// ---------------------------------------------------------------- construction

TEST(Construction, NextConstructionThrowsOnceWithTheGivenText) {
  // The text is armed before any board exists, so it has to be held outside the object; the next
  // constructor to run picks it up.
  qrx::sim::throw_on_next_construction("pigpio initialisation failed");
  try {
    QRXPi pi(true, 50);
    // Reached only if the constructor returns. FAIL ends the test here, so a missing throw cannot
    // pass unnoticed.
    FAIL() << "constructor did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "pigpio initialisation failed");
  }
  // The same arguments now succeed, which shows that the first attempt used up the armed throw
  // even though it never produced an object.
  QRXPi pi(true, 50);
  EXPECT_TRUE(pi.IsOpen());
}

// The boards are held by shared_ptr so that the test can choose the moment each one is destroyed
// and then look at the simulation it leaves behind.
TEST(Construction, EachBoardObjectHasItsOwnBoardSharedByItsHolders) {
  auto first = std::make_shared<QRXPi>(true, 50);
  EXPECT_EQ(qrx::sim::last_constructed_board(), qrx::sim::board_of(*first));
  auto second = std::make_shared<QRXPi>(false, 100);
  auto sim2 = qrx::sim::last_constructed_board();
  EXPECT_EQ(sim2, qrx::sim::board_of(*second));
  EXPECT_NE(qrx::sim::board_of(*first), sim2);
  EXPECT_FALSE(sim2->realtime());
  EXPECT_EQ(sim2->requested_ahrs_update_rate(), 100);

  // Two holders of one board object see one state (and one clock).
  std::shared_ptr<QRXPi> holder = second;
  // The board clock counts in microseconds, so 20 ms must read as 20000. The first board's clock
  // has to stay at 0, as the two boards share no time.
  holder->time.DelayMilliseconds(20);
  EXPECT_EQ(sim2->now().count(), 20000);
  EXPECT_EQ(qrx::sim::board_of(*first)->now().count(), 0);

  // Both pointers own the same object, so it is destroyed, and its simulation marked closed, only
  // when the second of them lets go.
  second.reset();
  holder.reset();
  EXPECT_TRUE(sim2->closed());
  EXPECT_EQ(qrx::sim::last_constructed_board(), sim2);  // kept for inspection while held
  // This drops the last reference to the second simulation. The lookup then gives null: it does
  // not keep a board alive itself, and it does not fall back to the first board, which still
  // exists.
  sim2.reset();
  EXPECT_EQ(qrx::sim::last_constructed_board(), nullptr);
}

// On a board that did not open every fallible call fails with the same code.
struct HalCall {
  const char* name;
  // Returns the call's own result and passes the error pointer straight through, so one loop can
  // check calls with quite different signatures.
  std::function<bool(QRXPi&, int32_t*)> run;
};

// The handles used here (0x100, 0x200, 0x800 and so on) were never handed out by a board. As the
// test expects the not-open code for each entry, the open check has to come before any handle
// check. Output variables may stay uninitialised because nothing reads them after the refused
// call.
std::vector<HalCall> every_fallible_call() {
  return {
      {"OpenReceiveStream",
       [](QRXPi& p, int32_t* e) {
         QRXCANReceiveStreamHandle h;
         return p.can.OpenReceiveStream(h, 0, 0, 10, e);
       }},
      {"EnableReceiveStreamBlackboard",
       [](QRXPi& p, int32_t* e) { return p.can.EnableReceiveStreamBlackboard(1, true, e); }},
      {"GetBlackboardEntry",
       [](QRXPi& p, int32_t* e) {
         sQRXTimestampedCANMessage m;
         uint64_t t;
         bool r;
         return p.can.GetBlackboardEntry(1, 5, m, t, r, e);
       }},
      {"ReadReceiveStream",
       [](QRXPi& p, int32_t* e) {
         sQRXTimestampedCANMessage m[2];
         uint32_t n;
         return p.can.ReadReceiveStream(1, m, 2, n, e);
       }},
      {"FlushRxFIFO", [](QRXPi& p, int32_t* e) { return p.can.FlushRxFIFO(e); }},
      {"FlushTxFIFO", [](QRXPi& p, int32_t* e) { return p.can.FlushTxFIFO(e); }},
      {"SetMode", [](QRXPi& p, int32_t* e) { return p.can.SetMode(QRX_CAN_MODE_NORMAL, e); }},
      {"SendMessage",
       [](QRXPi& p, int32_t* e) {
         sQRXCANMessage m = qrx::sim::can_frame(0x100, {1});
         return p.can.SendMessage(m, 0, e);
       }},
      {"ActivateSinglechannelResource",
       [](QRXPi& p, int32_t* e) {
         DIOConfig c;
         QRXResourceHandle h;
         return p.getIO().ActivateSinglechannelResource({0, Cap::DigitalInput}, &c, h, e);
       }},
      {"ActivateDualchannelResource",
       [](QRXPi& p, int32_t* e) {
         I2CConfig c;
         QRXResourceHandle h;
         return p.getIO().ActivateDualchannelResource({26, Cap::I2C_SDA}, {27, Cap::I2C_SCL}, &c, h,
                                                      e);
       }},
      {"DeactivateResource", [](QRXPi& p, int32_t* e) { return p.getIO().DeactivateResource(0x100, e); }},
      {"DeallocateResource", [](QRXPi& p, int32_t* e) { return p.getIO().DeallocateResource(0x100, e); }},
      {"DIO_Set", [](QRXPi& p, int32_t* e) { return p.getIO().DIO_Set(0x100, true, e); }},
      {"DIO_Get",
       [](QRXPi& p, int32_t* e) {
         bool v;
         return p.getIO().DIO_Get(0x100, v, e);
       }},
      {"DIO_Pulse", [](QRXPi& p, int32_t* e) { return p.getIO().DIO_Pulse(0x100, true, 10, e); }},
      {"PWMGenerator_SetDutyCycle",
       [](QRXPi& p, int32_t* e) { return p.getIO().PWMGenerator_SetDutyCycle(0x200, 0, 1, e); }},
      {"Encoder_GetCount",
       [](QRXPi& p, int32_t* e) {
         int c;
         return p.getIO().Encoder_GetCount(0x400, c, e);
       }},
      {"Encoder_GetDirection",
       [](QRXPi& p, int32_t* e) {
         QRXIO::EncoderDirection d;
         return p.getIO().Encoder_GetDirection(0x400, d, e);
       }},
      {"InputCapture_GetChannelCounts",
       [](QRXPi& p, int32_t* e) {
         uint32_t a, b;
         return p.getIO().InputCapture_GetChannelCounts(0x700, a, b, e);
       }},
      {"InputCapture_GetCount",
       [](QRXPi& p, int32_t* e) {
         int c;
         return p.getIO().InputCapture_GetCount(0x700, c, e);
       }},
      {"Accumulator_GetAverageVoltage",
       [](QRXPi& p, int32_t* e) {
         float v;
         return p.getIO().Accumulator_GetAverageVoltage(0x500, v, e);
       }},
      {"Accumulator_GetFullScaleVoltage",
       [](QRXPi& p, int32_t* e) {
         float v;
         return p.getIO().Accumulator_GetFullScaleVoltage(v, e);
       }},
      {"I2C_Transaction",
       [](QRXPi& p, int32_t* e) {
         uint8_t rx[1];
         return p.getIO().I2C_Transaction(0x800, 0x48, nullptr, 0, rx, 1, e);
       }},
      {"I2C_Write",
       [](QRXPi& p, int32_t* e) {
         uint8_t d[1] = {0};
         return p.getIO().I2C_Write(0x800, 0x48, 0, d, 1, e);
       }},
      {"I2C_Read",
       [](QRXPi& p, int32_t* e) {
         uint8_t d[1];
         return p.getIO().I2C_Read(0x800, 0x48, 0, d, 1, e);
       }},
  };
}

TEST(Construction, ABoardThatDidNotOpenRefusesEveryCall) {
  qrx::sim::not_open_on_next_construction();
  QRXPi pi(true, 50);
  EXPECT_FALSE(pi.IsOpen());
  for (const auto& c : every_fallible_call()) {
    // Starts from 0 on each pass; otherwise the code left by the previous call would satisfy the
    // check for a call that set none.
    int32_t err = 0;
    EXPECT_FALSE(c.run(pi, &err)) << c.name;
    EXPECT_EQ(err, QRXERR_BOARD_NOT_OPEN) << c.name;
  }
  // These getters have no error pointer, so a board that is not open shows itself through neutral
  // values instead: false and 0.0.
  EXPECT_FALSE(pi.ahrs.IsConnected());
  EXPECT_EQ(pi.ahrs.GetQuaternionW(), 0.0f);
  // The one after it opens again.
  QRXPi next(true, 50);
  EXPECT_TRUE(next.IsOpen());
}

// ---------------------------------------------------------------- forced failures

// A board on which each call of the list would otherwise succeed.
class FaultTest : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, not of this list. pi must stay
  // declared before sim, because sim is looked up from the finished board.
  FaultTest() : pi(true, 50), sim(qrx::sim::board_of(pi)) {}
  int32_t err = 0;
  QRXPi pi;
  std::shared_ptr<qrx::sim::Board> sim;
};

// call and run must name the same HAL call. If they differ, the fault is armed on one call while
// the test runs another, and the expected failure never comes.
struct FaultCase {
  const char* name;
  Call call;
  // Must be repeatable on one board: the test runs it twelve times and needs four of those runs to
  // succeed, with no clean-up between them.
  std::function<bool(QRXPi&, int32_t*)> run;
};

class ForcedFaultTest : public FaultTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ForcedFaultTest, FailsWithTheChosenCodeTheChosenNumberOfTimes) {
  const FaultCase& c = GetParam();
  // Done before any fault is armed, so in the SetMode case this preparation cannot use up one of
  // the forced failures.
  ASSERT_TRUE(pi.can.SetMode(QRX_CAN_MODE_NORMAL, &err));
  // The call must work without a fault first, or the failures below would prove nothing about the
  // forcing.
  ASSERT_TRUE(c.run(pi, &err)) << GetQRXErrorString(err);

  // Two failures are armed, so runs one and two fail and run three succeeds. 4242 has no error
  // text of its own, which makes it easy to tell from a code the board would report by itself.
  sim->fail_next(c.call, 4242, 2);
  for (int i = 0; i < 2; ++i) {
    err = 0;
    EXPECT_FALSE(c.run(pi, &err)) << i;
    EXPECT_EQ(err, 4242) << i;
  }
  EXPECT_TRUE(c.run(pi, &err));

  // Without a count the throw applies once, so the run after the caught one succeeds again.
  sim->throw_next(c.call, "bus exploded");
  EXPECT_THROW(
      {
        try {
          // EXPECT_THROW checks only the type of the exception. The inner handler therefore
          // compares the text and rethrows, so that the macro still sees the exception.
          c.run(pi, &err);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "bus exploded");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_TRUE(c.run(pi, &err));

  // Five failures in a row stand for no limit; only clear_faults brings the call back.
  sim->fail_next(c.call, 7, qrx::sim::kAlways);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(c.run(pi, &err));
  }
  sim->clear_faults();
  EXPECT_TRUE(c.run(pi, &err));
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Calls, ForcedFaultTest,
    ::testing::Values(
        FaultCase{"OpenReceiveStream", Call::OpenReceiveStream,
                  [](QRXPi& p, int32_t* e) {
                    QRXCANReceiveStreamHandle h;
                    return p.can.OpenReceiveStream(h, 0, 0, 10, e);
                  }},
        FaultCase{"SetMode", Call::SetMode,
                  [](QRXPi& p, int32_t* e) { return p.can.SetMode(QRX_CAN_MODE_NORMAL, e); }},
        FaultCase{"FlushRxFIFO", Call::FlushRxFIFO,
                  [](QRXPi& p, int32_t* e) { return p.can.FlushRxFIFO(e); }},
        FaultCase{"SendMessage", Call::SendMessage,
                  [](QRXPi& p, int32_t* e) {
                    sQRXCANMessage m = qrx::sim::can_frame(0x100, {1});
                    return p.can.SendMessage(m, 0, e);
                  }},
        FaultCase{"ActivateSinglechannelResource", Call::ActivateSinglechannelResource,
                  [](QRXPi& p, int32_t* e) {
                    // A fresh channel each time; deallocating keeps the index free.
                    DIOConfig c;
                    QRXResourceHandle h;
                    bool ok = p.getIO().ActivateSinglechannelResource({0, Cap::DigitalInput}, &c, h, e);
                    // After a forced failure there is no resource to give back, so the handle is
                    // used only on success. The value returned is that of the activation, whatever
                    // the deallocation reports.
                    if (ok) {
                      p.getIO().DeallocateResource(h, e);
                    }
                    return ok;
                  }},
        FaultCase{"Accumulator_GetFullScaleVoltage", Call::Accumulator_GetFullScaleVoltage,
                  [](QRXPi& p, int32_t* e) {
                    float v;
                    return p.getIO().Accumulator_GetFullScaleVoltage(v, e);
                  }}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST_F(FaultTest, FaultsOnOneCallLeaveTheOthersAlone) {
  // The fault is tied to one call: the Rx flush next to it still works while the Tx flush keeps
  // failing.
  sim->fail_next(Call::FlushTxFIFO, 9, qrx::sim::kAlways);
  EXPECT_TRUE(pi.can.FlushRxFIFO(&err));
  EXPECT_FALSE(pi.can.FlushTxFIFO(&err));
  EXPECT_EQ(err, 9);
  EXPECT_EQ(sim->tx_fifo_flushes(), 0);  // a forced failure does nothing
}

TEST_F(FaultTest, IsOpenCanBeForcedFalseOrToThrow) {
  // IsOpen has no error pointer, so the code given here is never seen; only the false result
  // counts, and only once.
  sim->fail_next(Call::IsOpen, 0);
  EXPECT_FALSE(pi.IsOpen());
  EXPECT_TRUE(pi.IsOpen());
  sim->throw_next(Call::IsOpen, "client lost");
  EXPECT_THROW(pi.IsOpen(), std::runtime_error);
  EXPECT_TRUE(pi.IsOpen());
}

TEST_F(FaultTest, AttitudeUnitCallsCanBeMadeToThrow) {
  // One entry covers the attitude calls as a group. The two throws are used up by two different
  // methods, GetPitch and ZeroYaw, and the third call, GetYaw, goes through.
  sim->throw_next(Call::AHRS, "imu gone", 2);
  EXPECT_THROW(pi.ahrs.GetPitch(), std::runtime_error);
  EXPECT_THROW(pi.ahrs.ZeroYaw(), std::runtime_error);
  EXPECT_NO_THROW(pi.ahrs.GetYaw());
  // The throw comes before the call takes effect, so the interrupted ZeroYaw is not counted.
  EXPECT_EQ(sim->ahrs_activity().zero_yaw_calls, 0);
}

TEST_F(FaultTest, ErrorCodeIsLeftUntouchedOnSuccessAndANullPointerIsAccepted) {
  // A marker value that a success must not overwrite, not even with 0. Callers therefore have to
  // look at the returned bool first and may read the code only after a failure.
  err = 12345;
  EXPECT_TRUE(pi.can.FlushRxFIFO(&err));
  EXPECT_EQ(err, 12345);
  EXPECT_TRUE(pi.can.FlushRxFIFO(nullptr));
  // No resource was activated under this handle, so the call fails and has a code to report; with
  // a null pointer it must drop the code and still return false.
  EXPECT_FALSE(pi.getIO().DIO_Set(0x100, true, nullptr));
}

// ---------------------------------------------------------------- clock and texts

TEST(Clock, DelayAdvancesTheBoardClockWithoutWaiting) {
  QRXPi pi(true, 50);
  auto sim = qrx::sim::board_of(pi);
  // Half a minute on the board's clock passes in less wall time than that: the call did not
  // wait (a waiting one would take the whole half minute, on any machine).
  const auto start = std::chrono::steady_clock::now();
  pi.time.DelayMilliseconds(30000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, sim->now());
  EXPECT_EQ(sim->now().count(), 30000000);
  sim->advance(250us);
  EXPECT_EQ(sim->now().count(), 30000250);
  // The board clock only runs forward; a negative step is refused with an exception.
  EXPECT_THROW(sim->advance(-1us), std::invalid_argument);
}

TEST(Clock, WallTimeDelaysHoldTheCallerAndStillMoveTheBoardClock) {
  QRXPi pi(true, 50);
  auto sim = qrx::sim::board_of(pi);
  EXPECT_FALSE(sim->wall_time_delays());
  sim->set_wall_time_delays(true);
  ASSERT_TRUE(pi.can.SetMode(QRX_CAN_MODE_NORMAL, nullptr));
  uint32_t stream = 0;
  ASSERT_TRUE(pi.can.OpenReceiveStream(stream, 0, 0, 10, nullptr));
  // Due at 20 ms on a clock that still stands at 0, so it falls inside the 40 ms delay below. The
  // stream is already open by then and can take the frame.
  sim->inject_after(20ms, qrx::sim::can_frame(0x123, {1}));

  const auto start = std::chrono::steady_clock::now();
  pi.time.DelayMilliseconds(40);
  // Only a lower bound is checked for wall time, since a sleeping thread may wake late. The board
  // clock must show exactly 40 ms all the same.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  EXPECT_EQ(sim->now(), 40ms);
  // The frame that fell due during the wait is there when it ends.
  sQRXTimestampedCANMessage frames[2];
  uint32_t count = 0;
  ASSERT_TRUE(pi.can.ReadReceiveStream(stream, frames, 2, count, nullptr));
  EXPECT_EQ(count, 1u);

  // Switched off again, an hour-long delay only moves the board's clock.
  sim->set_wall_time_delays(false);
  // 3600000 ms is one hour, added to the 40 ms already on the clock: switching the mode does not
  // reset the time.
  pi.time.DelayMilliseconds(3600000);
  EXPECT_EQ(sim->now(), 40ms + std::chrono::hours(1));
}

TEST(ErrorText, KnownCodesHaveTheirOwnTextAndUnknownOnesAFallback) {
  std::set<std::string> texts;
  const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                       20, 21, 22, 23, 24, 25, 26, 27, 30, 31};
  for (int c : codes) {
    std::string t = GetQRXErrorString(c);
    EXPECT_NE(t, "Unknown QRX error") << c;
    // The set drops duplicates, so two codes sharing a text would leave it smaller than the 24
    // codes listed.
    texts.insert(t);
  }
  EXPECT_EQ(texts.size(), sizeof codes / sizeof codes[0]);
  EXPECT_STREQ(GetQRXErrorString(-5), "Unknown QRX error");
  EXPECT_STREQ(GetQRXErrorString(4242), "Unknown QRX error");
}

// ---------------------------------------------------------------- attitude unit

class AhrsTest : public ::testing::Test {
 protected:
  AhrsTest() : pi(true, 50), sim(qrx::sim::board_of(pi)) {}
  QRXPi pi;
  std::shared_ptr<qrx::sim::Board> sim;
};

// The steps run in order on one board, and the offset of 30 taken in the second step applies to
// all later ones. Raw -170 gives -200, which wraps to 160; raw -150 gives -180, which stays as it
// is, so -180 belongs to the range; raw 179 gives 149.
TEST_F(AhrsTest, ZeroYawMakesTheCurrentHeadingZeroAndWraps) {
  qrx::sim::AhrsReadings r;
  struct Step {
    float raw_yaw;
    bool zero_here;
    float reported;
  };
  for (const Step& s : {Step{30, false, 30}, Step{30, true, 0}, Step{40, false, 10},
                        Step{-170, false, 160}, Step{-150, false, -180}, Step{179, false, 149}}) {
    r.yaw = s.raw_yaw;
    // The reading must be in place before ZeroYaw, which takes the heading current at that moment
    // as its zero.
    sim->set_ahrs(r);
    if (s.zero_here) {
      pi.ahrs.ZeroYaw();
    }
    EXPECT_FLOAT_EQ(pi.ahrs.GetYaw(), s.reported) << s.raw_yaw;
  }
  EXPECT_EQ(sim->ahrs_activity().zero_yaw_calls, 1);
}

TEST_F(AhrsTest, ZeroYawTurnsTheQuaternionBackAboutZ) {
  qrx::sim::AhrsReadings r;
  // The cosine and sine of 45 degrees, half the turn of 90, about 0.7071.
  const float h = static_cast<float>(std::sqrt(0.5));
  r.yaw = 90;
  r.quat_w = h;  // 90 degrees about +z
  r.quat_z = h;
  sim->set_ahrs(r);
  EXPECT_FLOAT_EQ(pi.ahrs.GetQuaternionZ(), h);  // untouched before a zero
  pi.ahrs.ZeroYaw();
  // Compared with a tolerance because the product of rounded values need not come out as exactly 1
  // or 0.
  EXPECT_NEAR(pi.ahrs.GetQuaternionW(), 1.0f, 1e-6);
  EXPECT_NEAR(pi.ahrs.GetQuaternionX(), 0.0f, 1e-6);
  EXPECT_NEAR(pi.ahrs.GetQuaternionY(), 0.0f, 1e-6);
  EXPECT_NEAR(pi.ahrs.GetQuaternionZ(), 0.0f, 1e-6);

  // A tilt of 90 degrees about +x is turned back about z with the rest.
  r.quat_w = h;
  r.quat_x = h;
  // r is reused, so the z part from the first pose has to be cleared or the new value would no
  // longer be a pure tilt about x.
  r.quat_z = 0;
  sim->set_ahrs(r);
  // The turn back, (h, 0, 0, -h), is multiplied from the left onto (h, h, 0, 0), and h times h is
  // 0.5, giving (0.5, 0.5, -0.5, -0.5). Multiplying from the right would make y positive, so the
  // signs pin down the order.
  EXPECT_NEAR(pi.ahrs.GetQuaternionW(), 0.5f, 1e-6);
  EXPECT_NEAR(pi.ahrs.GetQuaternionX(), 0.5f, 1e-6);
  EXPECT_NEAR(pi.ahrs.GetQuaternionY(), -0.5f, 1e-6);
  EXPECT_NEAR(pi.ahrs.GetQuaternionZ(), -0.5f, 1e-6);
}

TEST_F(AhrsTest, StopEndsTheUnitForEveryHolderOfTheBoard) {
  EXPECT_TRUE(pi.ahrs.IsConnected());
  QRXPi& other_holder = pi;
  other_holder.ahrs.Stop();
  EXPECT_FALSE(pi.ahrs.IsConnected());
  EXPECT_TRUE(sim->ahrs_activity().stopped);
  EXPECT_EQ(sim->ahrs_activity().stop_calls, 1);
}

TEST_F(AhrsTest, UpdateRatesAndDisplacementCalls) {
  EXPECT_EQ(pi.ahrs.GetRequestedUpdateRate(), 50);
  // Until a reading says otherwise, the actual rate equals the one requested in the constructor.
  EXPECT_EQ(pi.ahrs.GetActualUpdateRate(), 50);
  qrx::sim::AhrsReadings r;
  r.actual_update_rate = 40;
  r.velocity_x = 2;
  r.displacement_y = 3;
  sim->set_ahrs(r);
  EXPECT_EQ(pi.ahrs.GetActualUpdateRate(), 40);

  pi.ahrs.UpdateDisplacement(0.5f, -0.25f, 49, true);
  // Fetched after the update, so it holds the arguments just passed.
  auto a = sim->ahrs_activity();
  EXPECT_EQ(a.displacement_updates, 1);
  EXPECT_FLOAT_EQ(a.last_update_accel_y_g, -0.25f);
  EXPECT_EQ(a.last_update_rate_hz, 49);
  EXPECT_TRUE(a.last_update_moving);

  pi.ahrs.ResetDisplacement();
  // The readings set above held a velocity of 2 and a displacement of 3; the reset must hide them
  // without new readings being set.
  EXPECT_EQ(pi.ahrs.GetVelocityX(), 0.0f);
  EXPECT_EQ(pi.ahrs.GetDisplacementY(), 0.0f);
}

// Keeps just the latest sample and context, plus a count that shows how often it was called. The
// two time arguments are ignored.
struct Collector : IQRXTimestampedAHRSDataSubscriber {
  int calls = 0;
  void* context = nullptr;
  QRXAHRSUpdate last;
  void timestampedDataReceived(long, long, const QRXAHRSUpdate& u, void* ctx) override {
    ++calls;
    context = ctx;
    last = u;
  }
};

TEST_F(AhrsTest, SubscribersGetPublishedSamplesWithTheirContext) {
  Collector a, b, c, d, e;
  int ctx = 0;
  EXPECT_FALSE(pi.ahrs.RegisterCallback(nullptr, nullptr));
  EXPECT_TRUE(pi.ahrs.RegisterCallback(&a, &ctx));
  // A second registration of the same subscriber is refused and takes no place, so b, c and d
  // still fit below.
  EXPECT_FALSE(pi.ahrs.RegisterCallback(&a, &ctx));
  EXPECT_TRUE(pi.ahrs.RegisterCallback(&b, nullptr));
  EXPECT_TRUE(pi.ahrs.RegisterCallback(&c, nullptr));
  EXPECT_TRUE(pi.ahrs.RegisterCallback(&d, nullptr));
  EXPECT_FALSE(pi.ahrs.RegisterCallback(&e, nullptr));  // four at most

  qrx::sim::AhrsReadings r;
  r.pitch = 12.5f;
  sim->set_ahrs(r);
  sim->publish_ahrs_update();
  // Exactly one call shows that set_ahrs does not notify subscribers by itself; publishing does.
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.context, &ctx);
  EXPECT_FLOAT_EQ(a.last.pitch, 12.5f);

  EXPECT_TRUE(pi.ahrs.DeregisterCallback(&a));
  EXPECT_FALSE(pi.ahrs.DeregisterCallback(&a));
  sim->publish_ahrs_update();
  EXPECT_EQ(a.calls, 1);
  // b was registered throughout and has both samples, while a stays at one after leaving.
  EXPECT_EQ(b.calls, 2);
}

TEST_F(AhrsTest, RegisterDataWaitRunsOutOnTheBoardClock) {
  uint8_t first = 0, len = 0;
  uint8_t buf[4] = {};
  // With no register data the wait fails after its 100 ms, spent on the board clock as 100000
  // microseconds.
  EXPECT_FALSE(pi.ahrs.BlockOnNewCurrentRegisterData(100, &first, buf, 4, &len));
  EXPECT_EQ(sim->now().count(), 100000);

  sim->set_ahrs_registers(0x10, {1, 2, 3});
  // The buffer has room for 4 bytes but 3 were set, so len reports 3. The block starts at 0x10,
  // which makes buf[2] register 0x12.
  ASSERT_TRUE(pi.ahrs.BlockOnNewCurrentRegisterData(100, &first, buf, 4, &len));
  EXPECT_EQ(first, 0x10);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(buf[2], 3);
  EXPECT_FALSE(pi.ahrs.BlockOnNewCurrentRegisterData(0, &first, buf, 4, &len));  // taken once

  uint8_t cfg[2] = {};
  // Reading by address still works after the block was taken. Two bytes from 0x11 are the stored 2
  // and 3, the end of the block, while 0xFF lies outside it and fails.
  ASSERT_TRUE(pi.ahrs.ReadConfigurationData(0x11, cfg, 2));
  EXPECT_EQ(cfg[0], 2);
  EXPECT_FALSE(pi.ahrs.ReadConfigurationData(0xFF, cfg, 2));
}

}  // namespace
