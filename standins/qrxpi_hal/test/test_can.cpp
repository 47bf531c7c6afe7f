// CAN controller of the simulated board: stream filters, queues, the
// blackboard, controller modes, periodic sends and replies on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qrxpi_hal/QRXPi.h"
#include "qrxpi_hal/sim/sim_board.hpp"

using namespace std::chrono_literals;
using qrx::sim::can_frame;

namespace {

// Runs CAN tests against a simulated board whose controller has already been put in normal mode.
// Tests act as a driver through pi.can, and play the rest of the bus through sim, which injects
// frames, answers sent ones and logs what went out. A received frame goes to the queue and, if
// enabled, the blackboard of the streams whose filter it passes; drain reads the former, fetch the
// latter. Timestamps can be compared exactly because they come from the board clock, which tests
// move with advance or a HAL delay. Parameterized suites derive from this fixture and add a table
// of cases.
class CanTest : public ::testing::Test {
 protected:
  // The controller starts in configuration mode, where SendMessage fails with QRXERR_CAN_MODE, so
  // normal mode has to be set before a test body can send.
  CanTest() : pi(true, 50), sim(qrx::sim::board_of(pi)) {
    EXPECT_TRUE(pi.can.SetMode(QRX_CAN_MODE_NORMAL, &err));
  }

  // A failed open is recorded but does not stop the test. The blackboard is switched on before the
  // handle is returned, because frames that arrive earlier are not stored in it.
  QRXCANReceiveStreamHandle open_stream(uint32_t id, uint32_t mask, uint32_t capacity = 100,
                                        bool blackboard = true) {
    QRXCANReceiveStreamHandle h = 0;
    EXPECT_TRUE(pi.can.OpenReceiveStream(h, id, mask, capacity, &err));
    if (blackboard) {
      EXPECT_TRUE(pi.can.EnableReceiveStreamBlackboard(h, true, &err));
    }
    return h;
  }

  // Fetches a blackboard entry; returns whether one was found.
  bool fetch(QRXCANReceiveStreamHandle h, uint32_t id, sQRXTimestampedCANMessage& m,
             bool& retrieved, uint64_t* ts = nullptr) {
    // A local takes the timestamp because GetBlackboardEntry needs a variable to write to even
    // when the caller passes no ts.
    uint64_t t = 0;
    bool ok = pi.can.GetBlackboardEntry(h, id, m, t, retrieved, &err);
    if (ts != nullptr) {
      *ts = t;
    }
    return ok;
  }

  // Reading removes frames from the queue, so a second call returns just what is left or arrived
  // since. One call takes at most max frames, and the buffer is then cut to the number actually
  // read.
  std::vector<sQRXTimestampedCANMessage> drain(QRXCANReceiveStreamHandle h, uint32_t max = 128) {
    std::vector<sQRXTimestampedCANMessage> buf(max);
    uint32_t count = 0;
    EXPECT_TRUE(pi.can.ReadReceiveStream(h, buf.data(), max, count, &err));
    buf.resize(count);
    return buf;
  }

  // Returns the result instead of expecting success, so that tests can also check refused sends. A
  // period above 0 registers a repetition in milliseconds; 0 sends once.
  bool send(uint32_t id, std::initializer_list<uint8_t> bytes, int32_t period = 0) {
    sQRXCANMessage m = can_frame(id, bytes);
    return pi.can.SendMessage(m, period, &err);
  }

  // Shared by the helpers and the test bodies, so it holds the outcome of an earlier call until it
  // is overwritten. Tests that compare it after a send reset it first where an old code could
  // mislead.
  int32_t err = 0;
  // Must stay declared before sim: members are initialized in declaration order, and board_of
  // needs a constructed pi.
  QRXPi pi;
  std::shared_ptr<qrx::sim::Board> sim;
};

// ---------------------------------------------------------------- filters

struct FilterCase {
  // Becomes part of the gtest name, so it must be unique within its table and use letters, digits
  // and underscores only.
  const char* name;
  uint32_t filter_id;
  uint32_t mask;
  uint32_t rx_id;
  bool delivered;
};

class FilterTest : public CanTest, public ::testing::WithParamInterface<FilterCase> {};

// A frame passes when its id and the filter id agree in the bits set in the mask. The queue is
// emptied before the blackboard is asked, which also shows that draining does not remove the
// stored entry.
TEST_P(FilterTest, DeliversExactlyTheMatchingIdsToQueueAndBlackboard) {
  const FilterCase& c = GetParam();
  auto h = open_stream(c.filter_id, c.mask);
  sim->inject(c.rx_id, {1, 2, 3});

  EXPECT_EQ(drain(h).size(), c.delivered ? 1u : 0u);
  sQRXTimestampedCANMessage m;
  bool retrieved = true;
  EXPECT_EQ(fetch(h, c.rx_id, m, retrieved), c.delivered);
}

// The mask 0x1FFF0000 keeps bits 16 to 28. 0x0609053F is reduced to 0x06090000 and passes, while
// 0x060A0000 stays as it is and fails. Bit 31 is not covered by the mask, so 0x86090040 passes as
// well.
INSTANTIATE_TEST_SUITE_P(
    Masks, FilterTest,
    ::testing::Values(
        FilterCase{"mask0_takes_everything", 0, 0, 0x020C0145, true},
        FilterCase{"family_first_api", 0x06090000, 0x1FFF0000, 0x06090040, true},
        FilterCase{"family_last_id", 0x06090000, 0x1FFF0000, 0x0609053F, true},
        FilterCase{"other_family", 0x06090000, 0x1FFF0000, 0x04090040, false},
        FilterCase{"neighbour_family", 0x06090000, 0x1FFF0000, 0x060A0000, false},
        FilterCase{"bit31_outside_mask", 0x06090000, 0x1FFF0000, 0x86090040, true},
        FilterCase{"exact_match", 0x04091D85, 0x1FFFFFFF, 0x04091D85, true},
        FilterCase{"exact_mismatch", 0x04091D85, 0x1FFFFFFF, 0x04091D86, false},
        FilterCase{"filter_bits_outside_mask_ignored", 0x0609FFFF, 0x1FFF0000, 0x06090000, true}),
    [](const ::testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });

TEST_F(CanTest, EveryMatchingStreamGetsItsOwnCopyAndItsOwnFetchMarks) {
  auto all = open_stream(0, 0);
  auto family = open_stream(0x06090000, 0x1FFF0000);
  sim->inject(0x06090500, {5, 0, 7});

  sQRXTimestampedCANMessage m;
  // Starts as true so that the false expected below must have been written by the call.
  bool retrieved = true;
  ASSERT_TRUE(fetch(all, 0x06090500, m, retrieved));
  EXPECT_FALSE(retrieved);
  // Fetching through one stream does not mark the other stream's entry.
  ASSERT_TRUE(fetch(family, 0x06090500, m, retrieved));
  EXPECT_FALSE(retrieved);
  // Both queues still hold the frame: fetching from the blackboard does not consume the queued
  // copy.
  EXPECT_EQ(drain(all).size(), 1u);
  EXPECT_EQ(drain(family).size(), 1u);
}

// ---------------------------------------------------------------- queue

TEST_F(CanTest, FullQueueDropsNewFramesWhileTheBlackboardKeepsUpdating) {
  // With room for three, frames 1 to 3 are queued and 4 and 5 are dropped. A late reader therefore
  // gets the oldest frames, not the newest.
  auto h = open_stream(0, 0, 3);
  for (uint8_t i = 1; i <= 5; ++i) {
    sim->inject(0x100, {i});
  }
  auto info = sim->receive_streams().at(0);
  EXPECT_EQ(info.queued, 3u);
  EXPECT_EQ(info.dropped, 2u);

  // The oldest three wait in the queue, read in arrival order ...
  auto got = drain(h, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data[0], 1);
  EXPECT_EQ(got[1].data[0], 2);
  got = drain(h);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data[0], 3);
  EXPECT_TRUE(drain(h).empty());

  // ... while the blackboard holds the newest frame.
  sQRXTimestampedCANMessage m;
  bool retrieved = true;
  ASSERT_TRUE(fetch(h, 0x100, m, retrieved));
  // Frame 5 never entered the queue, so the blackboard update must not depend on there being room
  // in it.
  EXPECT_EQ(m.data[0], 5);

  // Room again after draining.
  sim->inject(0x100, {6});
  got = drain(h);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data[0], 6);
}

TEST_F(CanTest, StreamArgumentsAreChecked) {
  // An arbitrary start value that makes a write to the handle by a refused call visible.
  QRXCANReceiveStreamHandle h = 1234;
  EXPECT_FALSE(pi.can.OpenReceiveStream(h, 0, 0, 0, &err));
  EXPECT_EQ(err, QRXERR_INVALID_PARAMETER);
  EXPECT_FALSE(pi.can.OpenReceiveStream(h, 0, 0, 1025, &err));
  EXPECT_EQ(err, QRXERR_INVALID_PARAMETER);
  EXPECT_EQ(h, 1234u);  // untouched on failure

  uint32_t count = 99;
  // The buffer is null here too, but with a length of 0 the unknown handle is the error to report.
  // Further down the handle is valid and the length is 4, so there the null buffer counts.
  EXPECT_FALSE(pi.can.ReadReceiveStream(777, nullptr, 0, count, &err));
  EXPECT_EQ(err, QRXERR_CAN_INVALID_STREAM);
  auto ok = open_stream(0, 0);
  EXPECT_FALSE(pi.can.ReadReceiveStream(ok, nullptr, 4, count, &err));
  EXPECT_EQ(err, QRXERR_NULL_POINTER);
  EXPECT_FALSE(pi.can.EnableReceiveStreamBlackboard(777, true, &err));
  EXPECT_EQ(err, QRXERR_CAN_INVALID_STREAM);
}

// 32 streams fit and the next is refused. The handle is overwritten on each pass because the
// streams stay open until the board goes away.
TEST_F(CanTest, StreamCountIsBounded) {
  QRXCANReceiveStreamHandle h = 0;
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(pi.can.OpenReceiveStream(h, 0, 0, 1, &err)) << i;
  }
  EXPECT_FALSE(pi.can.OpenReceiveStream(h, 0, 0, 1, &err));
  EXPECT_EQ(err, QRXERR_CAN_NO_FREE_STREAM);
}

// ---------------------------------------------------------------- blackboard

TEST_F(CanTest, FetchMarksTheEntryAndANewerFrameClearsTheMark) {
  auto h = open_stream(0, 0);
  sQRXTimestampedCANMessage m;
  bool retrieved = false;
  uint64_t ts = 0;

  EXPECT_FALSE(fetch(h, 0x245, m, retrieved));
  EXPECT_EQ(err, QRXERR_CAN_NO_BLACKBOARD_ENTRY);

  // 7 ms of board time become 7000 in the timestamps, which count microseconds. The value returned
  // beside the message and the one inside it must agree.
  sim->advance(7ms);
  sim->inject(0x245, {0x11, 0x22});
  ASSERT_TRUE(fetch(h, 0x245, m, retrieved, &ts));
  EXPECT_FALSE(retrieved);
  EXPECT_EQ(ts, 7000u);
  EXPECT_EQ(m.timestampUS, 7000u);
  EXPECT_EQ(m.dataSize, 2);
  EXPECT_EQ(m.data[1], 0x22);

  // Every fetch marks; the same frame stays readable.
  ASSERT_TRUE(fetch(h, 0x245, m, retrieved));
  EXPECT_TRUE(retrieved);
  ASSERT_TRUE(fetch(h, 0x245, m, retrieved));
  EXPECT_TRUE(retrieved);

  // A newer frame of the id is new again; another id keeps its own mark.
  sim->inject(0x246, {9});
  sim->advance(3ms);
  sim->inject(0x245, {0x33});
  ASSERT_TRUE(fetch(h, 0x245, m, retrieved, &ts));
  EXPECT_FALSE(retrieved);
  EXPECT_EQ(m.data[0], 0x33);
  // The clock stood at 7 ms and moved on by 3, so the newer frame carries 10000.
  EXPECT_EQ(ts, 10000u);
  ASSERT_TRUE(fetch(h, 0x246, m, retrieved));
  EXPECT_FALSE(retrieved);
}

TEST_F(CanTest, BlackboardHoldsOnlyFramesReceivedWhileEnabled) {
  auto h = open_stream(0, 0, 100, false);
  sQRXTimestampedCANMessage m;
  bool retrieved = false;
  sim->inject(0x10, {1});
  EXPECT_FALSE(fetch(h, 0x10, m, retrieved));
  // A disabled blackboard and an enabled one without the id give different error codes, so a
  // caller can tell a setup mistake from a frame that has not arrived.
  EXPECT_EQ(err, QRXERR_CAN_BLACKBOARD_DISABLED);

  ASSERT_TRUE(pi.can.EnableReceiveStreamBlackboard(h, true, &err));
  EXPECT_FALSE(fetch(h, 0x10, m, retrieved));  // arrived before enabling
  EXPECT_EQ(err, QRXERR_CAN_NO_BLACKBOARD_ENTRY);
  sim->inject(0x10, {2});
  ASSERT_TRUE(fetch(h, 0x10, m, retrieved));

  // Turning it off forgets the entries; on again starts empty.
  ASSERT_TRUE(pi.can.EnableReceiveStreamBlackboard(h, false, &err));
  ASSERT_TRUE(pi.can.EnableReceiveStreamBlackboard(h, true, &err));
  EXPECT_FALSE(fetch(h, 0x10, m, retrieved));
}

struct Bit31Case {
  const char* name;
  uint32_t injected;
  uint32_t looked_up;
  bool found;
};

class Bit31Test : public CanTest, public ::testing::WithParamInterface<Bit31Case> {};

TEST_P(Bit31Test, FramesAreStoredUnderTheIdExactlyAsReceived) {
  const Bit31Case& c = GetParam();
  // The mask leaves out bit 31, so the filter lets both forms of the id through. Whether the
  // lookup succeeds then depends on the id under which the frame was stored.
  auto h = open_stream(0x06090000, 0x1FFF0000);
  sim->inject(c.injected, {1, 2, 3, 4, 5, 6, 7});
  sQRXTimestampedCANMessage m;
  bool retrieved = false;
  EXPECT_EQ(fetch(h, c.looked_up, m, retrieved), c.found);
  if (c.found) {
    EXPECT_EQ(m.messageID, c.injected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, Bit31Test,
    ::testing::Values(Bit31Case{"plain_under_plain", 0x06090500, 0x06090500, true},
                      Bit31Case{"plain_not_under_bit31", 0x06090500, 0x86090500, false},
                      Bit31Case{"bit31_not_under_plain", 0x86090500, 0x06090500, false},
                      Bit31Case{"bit31_under_bit31", 0x86090500, 0x86090500, true}),
    [](const ::testing::TestParamInfo<Bit31Case>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- modes and sending

struct ModeCase {
  const char* name;
  QRXCANMode mode;
  bool can_send;
  bool receives;
  bool on_bus;  // what it sends appears in the sent-frame log
};

class ModeTest : public CanTest, public ::testing::WithParamInterface<ModeCase> {};

// The fixture has already set normal mode, so each case switches from there, or sets normal a
// second time.
TEST_P(ModeTest, ModeDecidesSendingAndReceiving) {
  const ModeCase& c = GetParam();
  ASSERT_TRUE(pi.can.SetMode(c.mode, &err));
  EXPECT_EQ(sim->can_mode(), c.mode);
  auto h = open_stream(0, 0);

  sim->inject(0x10, {1});
  // This drain also empties the queue, so the last check of the test counts just what the
  // controller's own send put there.
  EXPECT_EQ(drain(h).size(), c.receives ? 1u : 0u);

  err = 0;
  EXPECT_EQ(send(0x20, {2}), c.can_send);
  if (!c.can_send) {
    EXPECT_EQ(err, QRXERR_CAN_MODE);
  }
  EXPECT_EQ(sim->sent_frames().size(), c.on_bus ? 1u : 0u);
  // Loopback hands its own frames to its streams instead of the bus.
  EXPECT_EQ(drain(h).size(), c.mode == QRX_CAN_MODE_LOOPBACK ? 1u : 0u);
}

// Listen-only receives but refuses to send. Loopback is the reverse: it accepts a send and ignores
// injected bus frames, and what it sends stays out of the sent-frame log.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTest,
    ::testing::Values(ModeCase{"configuration", QRX_CAN_MODE_CONFIGURATION, false, false, false},
                      ModeCase{"listen_only", QRX_CAN_MODE_LISTEN_ONLY, false, true, false},
                      ModeCase{"normal", QRX_CAN_MODE_NORMAL, true, true, true},
                      ModeCase{"loopback", QRX_CAN_MODE_LOOPBACK, true, false, false}),
    [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// Builds its own board instead of using the fixture, whose constructor would already have left the
// start mode.
TEST(CanStartup, ControllerStartsOffTheBusUntilNormalModeIsSet) {
  QRXPi pi(true, 50);
  auto sim = qrx::sim::board_of(pi);
  int32_t err = 0;
  EXPECT_EQ(sim->can_mode(), QRX_CAN_MODE_CONFIGURATION);
  sQRXCANMessage m = can_frame(0x20C0045, {0});
  EXPECT_FALSE(pi.can.SendMessage(m, 0, &err));
  EXPECT_EQ(err, QRXERR_CAN_MODE);
  EXPECT_FALSE(pi.can.SetMode(static_cast<QRXCANMode>(4), &err));
  EXPECT_EQ(err, QRXERR_INVALID_PARAMETER);
  // Flushing is accepted in configuration mode too. Each call raises its own counter by one.
  EXPECT_TRUE(pi.can.FlushRxFIFO(&err));
  EXPECT_TRUE(pi.can.FlushTxFIFO(&err));
  EXPECT_EQ(sim->rx_fifo_flushes(), 1);
  EXPECT_EQ(sim->tx_fifo_flushes(), 1);
}

struct SendCase {
  const char* name;
  uint32_t id;
  uint8_t data_size;
  int32_t period;
  int32_t error;  // QRXERR_OK: accepted
};

class SendValidationTest : public CanTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendValidationTest, RejectsFramesTheBusCannotCarry) {
  const SendCase& c = GetParam();
  sQRXCANMessage m;
  m.messageID = c.id;
  // Written directly to the field, since setData caps the size at 8 and the nine-byte case could
  // then not be built.
  m.dataSize = c.data_size;
  // Reset so that the comparison below also holds for accepted frames, where an error left by an
  // earlier call would show up.
  err = QRXERR_OK;
  EXPECT_EQ(pi.can.SendMessage(m, c.period, &err), c.error == QRXERR_OK);
  EXPECT_EQ(err, c.error);
  EXPECT_EQ(sim->sent_frames().size(), c.error == QRXERR_OK ? 1u : 0u);
  EXPECT_TRUE(sim->periodic_sends().empty() || c.period > 0);
}

// Bit 31 marks a standard frame, whose id must fit 11 bits: 0x7FF is the largest, 0x800 needs a
// twelfth. Without that bit the limit is 29 bits, so 0x1FFFFFFF passes and 0x20000000 does not.
INSTANTIATE_TEST_SUITE_P(
    Frames, SendValidationTest,
    ::testing::Values(SendCase{"largest_extended_id", 0x1FFFFFFF, 8, 0, QRXERR_OK},
                      SendCase{"id_beyond_29_bits", 0x20000000, 8, 0, QRXERR_CAN_INVALID_ID},
                      SendCase{"standard_frame", 0x800007FF, 8, 0, QRXERR_OK},
                      SendCase{"standard_id_beyond_11_bits", 0x80000800, 8, 0,
                               QRXERR_CAN_INVALID_ID},
                      SendCase{"empty_frame", 0x100, 0, 0, QRXERR_OK},
                      SendCase{"nine_bytes", 0x100, 9, 0, QRXERR_CAN_INVALID_LENGTH},
                      SendCase{"negative_period", 0x100, 8, -1, QRXERR_INVALID_PARAMETER}),
    [](const ::testing::TestParamInfo<SendCase>& i) { return std::string(i.param.name); });

TEST(CanMessage, SetDataCopiesAtMostEightBytes) {
  const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  sQRXCANMessage m;
  m.setData(bytes, 12);
  EXPECT_EQ(m.dataSize, 8);
  EXPECT_EQ(m.data[7], 8);

  sQRXCANMessage s;
  // A marker behind the three bytes copied next, to show that setData does not clear the rest of
  // the array.
  s.data[5] = 0xEE;
  s.setData(bytes, 3);
  EXPECT_EQ(s.dataSize, 3);
  EXPECT_EQ(s.data[2], 3);
  EXPECT_EQ(s.data[5], 0xEE);  // beyond the copied bytes: left alone

  // A null source gives an empty message whatever length is passed.
  s.setData(nullptr, 5);
  EXPECT_EQ(s.dataSize, 0);
}

// ---------------------------------------------------------------- periodic sends

TEST_F(CanTest, PeriodicSendRepeatsOnTheBoardClockUntilPeriodZero) {
  ASSERT_TRUE(send(0x20C0045, {0}, 100));
  sim->advance(350ms);
  auto frames = sim->sent_frames(0x20C0045);
  // The first frame goes out at once and the rest follow at 100, 200 and 300 ms, which makes four
  // by 350 ms.
  ASSERT_EQ(frames.size(), 4u);
  const int64_t expected_us[] = {0, 100000, 200000, 300000};
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].time.count(), expected_us[i]) << i;
    EXPECT_EQ(frames[i].repeat, i > 0) << i;
    EXPECT_EQ(frames[i].period_ms, 100);
  }
  auto reg = sim->periodic_sends();
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].message.messageID, 0x20C0045u);
  EXPECT_EQ(reg[0].period_ms, 100);
  EXPECT_EQ(reg[0].next_due.count(), 400000);

  // The same id sent again replaces period and payload, counting from now.
  sim->clear_sent_frames();
  ASSERT_TRUE(send(0x20C0045, {7}, 10));
  sim->advance(25ms);
  frames = sim->sent_frames(0x20C0045);
  // The second send happens at 350 ms, so its frames fall at 350, 360 and 370 ms. The old due time
  // of 400 ms no longer matters.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].time.count(), 360000);
  EXPECT_EQ(frames[2].message.data[0], 7);

  // Period 0 sends once more and ends the repetition.
  sim->clear_sent_frames();
  ASSERT_TRUE(send(0x20C0045, {8}, 0));
  sim->advance(1s);
  EXPECT_EQ(sim->sent_frames().size(), 1u);
  EXPECT_TRUE(sim->periodic_sends().empty());
}

TEST_F(CanTest, PeriodicSendsOfDifferentIdsRunSideBySide) {
  ASSERT_TRUE(send(0x20C0045, {0}, 100));  // enable, every 100 ms
  ASSERT_TRUE(send(0x20C0005, {0}, 10));   // disable, every 10 ms: a different id
  sim->advance(100ms);
  // Both ends of the interval count: 0 and 100 ms give two frames, and 0, 10 and so on up to 100
  // ms give eleven.
  EXPECT_EQ(sim->sent_frames(0x20C0045).size(), 2u);
  EXPECT_EQ(sim->sent_frames(0x20C0005).size(), 11u);
  EXPECT_EQ(sim->periodic_sends().size(), 2u);

  // Leaving normal mode keeps the registrations but nothing reaches the bus.
  sim->clear_sent_frames();
  ASSERT_TRUE(pi.can.SetMode(QRX_CAN_MODE_CONFIGURATION, &err));
  sim->advance(100ms);
  EXPECT_TRUE(sim->sent_frames().empty());
  EXPECT_EQ(sim->periodic_sends().size(), 2u);
}

// The registry has 32 slots keyed by id. Just a periodic send with a new id needs a free one.
TEST_F(CanTest, PeriodicRegistryIsBounded) {
  for (uint32_t id = 1; id <= 32; ++id) {
    ASSERT_TRUE(send(id, {0}, 1000)) << id;
  }
  EXPECT_FALSE(send(33, {0}, 1000));
  EXPECT_EQ(err, QRXERR_CAN_NO_FREE_PERIODIC);
  EXPECT_TRUE(send(5, {1}, 500));  // replacing an existing one needs no new slot
  EXPECT_TRUE(send(33, {0}, 0));   // one-shot sends need none either
}

// ---------------------------------------------------------------- replies on the virtual clock

TEST_F(CanTest, ResponderAnswersAfterItsDelayOnTheBoardClock) {
  auto h = open_stream(0, 0);
  sim->add_responder(0x06090480, 0x1FFFFFFF, 12ms, can_frame(0x06090500, {5, 0, 64, 0, 0, 0, 1}));
  ASSERT_TRUE(send(0x06090480, {5, 64, 0, 0, 0, 0, 0, 0}));

  sQRXTimestampedCANMessage m;
  bool retrieved = false;
  sim->advance(11ms);
  EXPECT_FALSE(fetch(h, 0x06090500, m, retrieved));
  // Brings the clock to exactly 12 ms: a reply is delivered when its due time is reached, not
  // after it has passed.
  sim->advance(1ms);
  uint64_t ts = 0;
  ASSERT_TRUE(fetch(h, 0x06090500, m, retrieved, &ts));
  EXPECT_FALSE(retrieved);
  EXPECT_EQ(ts, 12000u);
  EXPECT_EQ(m.data[2], 64);
}

TEST_F(CanTest, ResponderSeesTheSentFrameAndMayStaySilent) {
  auto h = open_stream(0, 0);
  std::vector<uint32_t> seen;
  // Answers requests for parameter 5 only, echoing the request's value byte.
  sim->add_responder(0x06090400, 0x1FFFFF00, 0us, [&](const sQRXCANMessage& sent) {
    seen.push_back(sent.messageID);
    if (sent.data[0] != 5) {
      return std::vector<sQRXCANMessage>{};
    }
    return std::vector<sQRXCANMessage>{can_frame(0x06090500, {5, 0, sent.data[1]})};
  });
  ASSERT_TRUE(send(0x060904C0, {3}));
  ASSERT_TRUE(send(0x06090480, {5, 16}));
  ASSERT_TRUE(send(0x07000000, {5}));  // outside the responder's mask
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x060904C0, 0x06090480}));

  // A zero delay answers before SendMessage returns.
  auto got = drain(h);
  // The stream accepts any id and still holds one frame, so in normal mode the sent requests do
  // not come back to it.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data[2], 16);
}

TEST_F(CanTest, RemovedResponderNoLongerAnswers) {
  auto h = open_stream(0, 0);
  int id = sim->add_responder(0x100, 0x1FFFFFFF, 1ms, can_frame(0x101, {1}));
  ASSERT_TRUE(send(0x100, {0}));
  sim->remove_responder(id);
  ASSERT_TRUE(send(0x100, {0}));
  sim->advance(10ms);
  // The one frame answers the first send. Its reply was already scheduled when the responder was
  // removed and is not cancelled; the second send gets none.
  EXPECT_EQ(drain(h).size(), 1u);
}

TEST_F(CanTest, ResponderAnswersEveryRepetitionOfAPeriodicSend) {
  auto h = open_stream(0x300, 0x1FFFFFFF);
  sim->add_responder(0x200, 0x1FFFFFFF, 2ms, can_frame(0x300, {1}));
  ASSERT_TRUE(send(0x200, {0}, 20));
  sim->advance(61ms);  // sends at 0, 20, 40, 60; replies at 2, 22, 42 (62 not yet)
  auto got = drain(h);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].timestampUS, 42000u);
}

TEST_F(CanTest, ScheduledFramesArriveInTimeOrderWhateverTheOrderOfScheduling) {
  auto h = open_stream(0, 0);
  sim->inject_after(30ms, can_frame(0x3, {3}));
  sim->inject_after(10ms, can_frame(0x1, {1}));
  sim->inject_after(20ms, can_frame(0x2, {2}));
  sim->advance(25ms);
  auto got = drain(h);
  // Delays count from the moment of scheduling, here 0, so 10 and 20 ms have passed at 25 ms while
  // the frame due at 30 ms is still waiting.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].messageID, 0x1u);
  EXPECT_EQ(got[1].messageID, 0x2u);
  EXPECT_EQ(got[1].timestampUS, 20000u);
  sim->advance(5ms);
  EXPECT_EQ(drain(h).size(), 1u);
}

TEST_F(CanTest, RepliesFallingDueOffTheBusAreLost) {
  auto h = open_stream(0, 0);
  sim->add_responder(0x100, 0x1FFFFFFF, 5ms, can_frame(0x101, {1}));
  ASSERT_TRUE(send(0x100, {0}));
  // The mode counts when the reply falls due at 5 ms, not when it was scheduled. Returning to
  // normal mode at 10 ms does not bring it back.
  ASSERT_TRUE(pi.can.SetMode(QRX_CAN_MODE_CONFIGURATION, &err));
  sim->advance(10ms);
  ASSERT_TRUE(pi.can.SetMode(QRX_CAN_MODE_NORMAL, &err));
  EXPECT_TRUE(drain(h).empty());
}

// A parameter exchange as a sensor driver runs it: mark the stored reply as
// seen, send the request, then poll the blackboard every 5 ms of board time
// until a fresh matching reply arrives or the time-out runs out.
struct Exchange {
  int polls = 0;
  bool answered = false;
  // Meaningful only when answered is true; otherwise it keeps its initial 0.
  uint8_t value = 0;
};

// The stream behind h needs its blackboard enabled and a filter that lets the reply id through.
Exchange run_exchange(QRXPi& pi, QRXCANReceiveStreamHandle h, uint8_t param, uint32_t timeout_ms) {
  int32_t err = 0;
  const uint32_t reply_id = 0x06090500;
  sQRXTimestampedCANMessage m;
  uint64_t ts = 0;
  bool retrieved = false;
  // The result is ignored because there may be no stored reply yet. If there is one, this marks
  // it; without the mark, an old reply with the same parameter would be taken as the answer on the
  // first poll.
  pi.can.GetBlackboardEntry(h, reply_id, m, ts, retrieved, &err);

  sQRXCANMessage req = can_frame(0x060904C0, {param, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(pi.can.SendMessage(req, 0, &err));

  Exchange ex;
  // The delay comes before the check, so a time-out of 1000 gives 200 polls. One that is no
  // multiple of 5 rounds up: 12 gives three polls, ending at 15 ms.
  for (uint32_t elapsed = 0; elapsed < timeout_ms; elapsed += 5) {
    pi.time.DelayMilliseconds(5);
    ++ex.polls;
    // The order matters: retrieved and m are looked at only after a successful fetch, and the size
    // is checked before byte 6 is read. A fresh reply to another parameter gets marked by this
    // fetch and is passed over.
    if (pi.can.GetBlackboardEntry(h, reply_id, m, ts, retrieved, &err) && !retrieved &&
        m.dataSize >= 7 && m.data[0] == param && m.data[6] == 0) {
      ex.answered = true;
      ex.value = m.data[2];
      return ex;
    }
  }
  return ex;
}

TEST_F(CanTest, DriverShapedExchangeGetsTheScheduledReplyNotTheStaleOne) {
  auto h = open_stream(0x06090000, 0x1FFF0000);
  // A reply of an earlier exchange is already stored.
  sim->inject(0x06090500, {5, 0, 16, 0, 0, 0, 0});
  // Echoes the parameter of the request, as run_exchange compares it. The value 64 differs from
  // the stale reply's 16, so the result shows which of the two was taken.
  int sensor = sim->add_responder(0x060904C0, 0x1FFFFFFF, 12ms, [](const sQRXCANMessage& sent) {
    return std::vector<sQRXCANMessage>{can_frame(0x06090500, {sent.data[0], 0, 64, 0, 0, 0, 0})};
  });

  Exchange ex = run_exchange(pi, h, 5, 1000);
  EXPECT_TRUE(ex.answered);
  EXPECT_EQ(ex.value, 64);
  EXPECT_EQ(ex.polls, 3);  // the reply lands at 12 ms; the third poll is at 15 ms
  EXPECT_EQ(sim->now().count(), 15000);

  // Without an answer the full second runs out on the board clock only.
  sim->remove_responder(sensor);
  Exchange none = run_exchange(pi, h, 9, 1000);
  EXPECT_FALSE(none.answered);
  EXPECT_EQ(none.polls, 200);
  // The board clock alone moved (that a delay does not wait is pinned in the clock tests).
  EXPECT_EQ(sim->now().count(), 1015000);
}

TEST(CanClock, DelaysFromSeveralThreadsAddUpAndNeverMoveTheClockBack) {
  QRXPi pi(true, 50);
  auto sim = qrx::sim::board_of(pi);
  // Atomic because both workers may write it.
  std::atomic<bool> backwards{false};
  auto worker = [&] {
    int64_t last = 0;
    for (int i = 0; i < 100; ++i) {
      pi.time.DelayMilliseconds(1);
      int64_t now = sim->now().count();
      // Each thread compares its own successive readings. The other thread may move the clock in
      // between, which can only make the new reading larger.
      if (now < last) {
        backwards = true;
      }
      last = now;
    }
  };
  std::thread a(worker);
  std::thread b(worker);
  a.join();
  b.join();
  EXPECT_FALSE(backwards);
  // Two threads with 100 delays of 1 ms each must add up to 200 ms; a lost update between them
  // would leave less.
  EXPECT_EQ(sim->now().count(), 200000);
}

}  // namespace
