// The serial transport as both USB drivers carry it: device set-up, written bytes, the
// command exchange with its time-outs, the reply queue, the reader's line handling and
// its end on hang-up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_serial_sensor.hpp"
#include "serial_driver_checks.hpp"
#include "wait_until.hpp"
#include "korvane_driver/kestro_usb.hpp"
#include "korvane_driver/usb_serial.hpp"
#include "korvane_driver/vantel_usb.hpp"

namespace korvane_driver {
namespace {

using korvane_control::testing::wait_until;
using std::chrono::milliseconds;
using testing::FakeSerialSensor;
using testing::msSince;

// The longest an exchange may wait. Given as a time-out, it tells a call that returned without
// waiting for a reply from one that waited: the waiting one takes all of it, on any machine.
constexpr int kLongestWaitMs = UsbSerialPort::kMaxExchangeMs;

// Threads of this process, as the kernel counts them.
std::size_t liveThreads()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) {
      return std::stoul(line.substr(8));
    }
  }
  return 0;
}

// A data line of each driver that carries a marker value, and how to see it stored: a data
// line sent after other text proves that the reader has handled that text.
template<class Driver>
struct Traits;

template<>
struct Traits<KestroUsb> {
  static std::string dataLine(int marker)
  {
    return "{\"type\":1,\"streamcount\":" + std::to_string(marker) +
           ",\"zones\":1,\"fdist\":[5]}\n";
  }
  static bool seen(KestroUsb & driver, int marker)
  {
    KestroUsbFrame frame;
    return driver.ReadLatestFrame(&frame) && frame.seq == marker;
  }
  static constexpr std::size_t kLineLimit = 2048;
};

template<>
struct Traits<VantelUsb> {
  static std::string dataLine(int marker)
  {
    return "RGB:" + std::to_string(marker) + ",0,0\n";
  }
  static bool seen(VantelUsb & driver, int marker)
  {
    VantelUsbSample sample;
    return driver.ReadLatestSample(&sample) && sample.rgb[0] == marker;
  }
  static constexpr std::size_t kLineLimit = 512;
};

template<class Driver>
class UsbTransportTest : public ::testing::Test {
protected:
  void open(int baud = 115200)
  {
    driver = std::make_unique<Driver>(sensor.path(), baud);
  }

  // Sends text followed by a data marker and waits until the reader has handled both.
  void sendAndSettle(const std::string & text, int marker)
  {
    sensor.send(text + Traits<Driver>::dataLine(marker));
    ASSERT_TRUE(wait_until([&] {return Traits<Driver>::seen(*driver, marker);}));
  }

  FakeSerialSensor sensor;
  std::unique_ptr<Driver> driver;
};

using Drivers = ::testing::Types<KestroUsb, VantelUsb>;
TYPED_TEST_SUITE(UsbTransportTest, Drivers);

TYPED_TEST(UsbTransportTest, DeviceIsSetRawEightNOne)
{
  this->open();
  const termios t = this->sensor.slaveSettings();
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | IXANY), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TYPED_TEST(UsbTransportTest, BaudRateSelectsSpeedAndFallsBackTo115200)
{
  const struct {int baud; speed_t speed;} cases[] = {
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
    {4800, B115200}, {1000000, B115200}, {0, B115200}, {-9600, B115200},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.baud);
    this->open(c.baud);
    const termios t = this->sensor.slaveSettings();
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    this->driver.reset();
  }
}

TYPED_TEST(UsbTransportTest, MissingDeviceFailsEveryExchangeAtOnce)
{
  TypeParam driver("/dev/korvane-no-such-device", 115200);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> lines{"stale"};
  EXPECT_FALSE(driver.Command("IDENTITY", &lines, kLongestWaitMs, kLongestWaitMs));
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(driver.SendCommand("IDENTITY"));
  std::string reply;
  EXPECT_FALSE(driver.commandChecked(" IDENTITY ", &reply, kLongestWaitMs, kLongestWaitMs));
  EXPECT_EQ(reply, "no reply to  IDENTITY ");
  // Neither exchange waited for a reply.
  EXPECT_LT(msSince(start), kLongestWaitMs);
  EXPECT_FALSE(driver.EnterDfu());
  EXPECT_FALSE(driver.Identify(nullptr));
}

TYPED_TEST(UsbTransportTest, CommandIsWrittenTrimmedWithoutTerminator)
{
  const struct {const char * command; bool sent; const char * bytes;} cases[] = {
    {"  IDENTITY\r\n", true, "IDENTITY"},
    {"\tGET CONFIG \v", true, "GET CONFIG"},
    {"X", true, "X"},
    {"                                                    "
      "                               ", false, ""},
    {"", false, ""},
    // One command is one line: a line feed inside would make the device run two.
    {"VERBOSE,1\nDFU", false, ""},
    {"A\rB", false, ""},
    {"A\tB", false, ""},
    {"A\x7f", false, ""},
  };
  const std::string longest(63, 'A');
  const std::string tooLong(64, 'B');
  this->open();
  for (const auto & c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(this->driver->SendCommand(c.command), c.sent);
  }
  EXPECT_TRUE(this->driver->SendCommand("  " + longest + "  "));
  EXPECT_FALSE(this->driver->SendCommand(tooLong));
  std::string reply;
  EXPECT_FALSE(this->driver->commandChecked(tooLong, &reply, 200, 50));
  EXPECT_EQ(reply, "no reply to " + tooLong);
  const std::string expected = std::string("IDENTITY") + "GET CONFIG" + "X" + longest;
  ASSERT_TRUE(wait_until([&] {return this->sensor.received().size() >= expected.size();}));
  // An answered exchange after them: whatever else was written came before its command.
  this->sensor.answer({{"MARK", "marked\n"}});
  EXPECT_TRUE(this->driver->Command("MARK", nullptr, 5000, 50));
  EXPECT_EQ(this->sensor.received(), expected + "MARK");
}

TYPED_TEST(UsbTransportTest, ReplyLinesLoseCarriageReturnsAndJoinWithSemicolons)
{
  this->sensor.answer({{"GETX", "first line\r\n\r\n\x01second\tline\x7f\r\n"}});
  this->open();
  std::vector<std::string> lines;
  ASSERT_TRUE(this->driver->Command("GETX", &lines, 1000, 200));
  EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second\tline"}));
  std::string reply;
  EXPECT_TRUE(this->driver->commandChecked("GETX", &reply, 1000, 200));
  EXPECT_EQ(reply, "first line; second\tline");
}

TYPED_TEST(UsbTransportTest, NoReplyEndsAtTheFirstTimeOut)
{
  this->open();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> lines;
  // The next time-out as long as an exchange may wait: one that went on past its first
  // time-out, for a later line or up to its limit, would take all of that.
  EXPECT_FALSE(this->driver->Command("PING", &lines, 300, kLongestWaitMs));
  const double elapsed = msSince(start);
  EXPECT_GE(elapsed, 290.0);
  EXPECT_LT(elapsed, kLongestWaitMs);
  EXPECT_TRUE(lines.empty());
  std::string reply;
  EXPECT_FALSE(this->driver->commandChecked("PING", &reply, 100, 100));
  EXPECT_EQ(reply, "no reply to PING");
}

TYPED_TEST(UsbTransportTest, LinesWithinTheNextTimeOutBelongToTheReply)
{
  const struct {int gapMs; int nextMs; std::vector<std::string> expected;} cases[] = {
    {50, 600, {"one", "two"}},
    {1000, 200, {"one"}},
  };
  int marker = 100;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.gapMs);
    const int gap = c.gapMs;
    auto secondSent = std::make_shared<std::atomic<bool>>(false);
    this->sensor.onCommand([gap, secondSent](FakeSerialSensor & s, const std::string & command) {
        if (command == "TWO") {
          s.send("one\n");
          std::this_thread::sleep_for(milliseconds(gap));
          s.send("two\n");
          secondSent->store(true);
        } else {
          s.send("own\n");
        }
      });
    this->open();
    std::vector<std::string> lines;
    EXPECT_TRUE(this->driver->Command("TWO", &lines, 1000, c.nextMs));
    EXPECT_EQ(lines, c.expected);
    // A late line left in the queue is not part of the next command's reply.
    ASSERT_TRUE(wait_until([&] {return secondSent->load();}));
    this->sendAndSettle("", ++marker);
    EXPECT_TRUE(this->driver->Command("NEXT", &lines, 1000, 100));
    EXPECT_EQ(lines, (std::vector<std::string>{"own"}));
    this->driver.reset();
  }
}

TYPED_TEST(UsbTransportTest, UnsolicitedLinesAreDiscardedByTheNextCommand)
{
  this->sensor.answer({{"ASK", "answer\n"}});
  this->open();
  std::string unsolicited;
  for (int i = 0; i < 65; ++i) {
    unsolicited += "noise " + std::to_string(i) + "\n";
  }
  this->sendAndSettle(unsolicited, 42);
  std::vector<std::string> lines;
  ASSERT_TRUE(this->driver->Command("ASK", &lines, 1000, 100));
  EXPECT_EQ(lines, (std::vector<std::string>{"answer"}));
}

TYPED_TEST(UsbTransportTest, ExchangeEndsAtItsLineBoundWhileTheDeviceKeepsTalking)
{
  // A device that prints without pause must not hold the caller: the exchange ends after
  // the line bound, and the reply says that it was cut.
  this->sensor.onCommand([](FakeSerialSensor & s, const std::string &) {
      const auto start = std::chrono::steady_clock::now();
      while (!s.stopping().load() && msSince(start) < 20000.0) {
        s.send("chatter\nchatter\nchatter\nchatter\n");
        std::this_thread::sleep_for(milliseconds(2));
      }
    });
  this->open();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> lines;
  // Generous gaps between batches: on a loaded machine the chatter may pause, and only the
  // line bound may end this exchange.
  const int nextMs = 2000;
  EXPECT_TRUE(this->driver->Command("ASK", &lines, 2000, nextMs));
  // The exchange's time limit cuts it once less than one next time-out of it is left: the
  // line bound ended it before that.
  EXPECT_LT(msSince(start), UsbSerialPort::kMaxExchangeMs - nextMs);
  ASSERT_EQ(lines.size(), UsbSerialPort::kMaxReplyLines + 1);
  EXPECT_EQ(lines.front(), "chatter");
  EXPECT_EQ(lines[UsbSerialPort::kMaxReplyLines - 1], "chatter");
  EXPECT_EQ(lines.back(), UsbSerialPort::kReplyCutMark);
  std::string reply;
  this->driver->commandChecked("ASK", &reply, 2000, 2000);
  EXPECT_NE(reply.find(UsbSerialPort::kReplyCutMark), std::string::npos);
}

TYPED_TEST(UsbTransportTest, BurstRepliesArriveWholeUpToTheLineBound)
{
  // The whole reply in one write of short lines: one read of the reader holds well over 64
  // of them, which it queues faster than the exchange takes them.
  const struct {int count; bool cut;} cases[] = {{65, false}, {100, false}, {256, false},
    {300, true}};
  for (const auto & c : cases) {
    SCOPED_TRACE(c.count);
    std::string burst;
    std::vector<std::string> sent;
    for (int i = 0; i < c.count; ++i) {
      sent.push_back(std::to_string(i));
      burst += sent.back() + "\n";
    }
    this->sensor.answer({{"BURST", burst}});
    this->open();
    std::vector<std::string> lines;
    ASSERT_TRUE(this->driver->Command("BURST", &lines, 2000, 300));
    std::vector<std::string> expected = sent;
    if (c.cut) {
      expected.resize(UsbSerialPort::kMaxReplyLines);
      expected.emplace_back(UsbSerialPort::kReplyCutMark);
    }
    EXPECT_EQ(lines, expected);
    this->driver.reset();
  }
}

TYPED_TEST(UsbTransportTest, SlowReplyIsCollectedInFull)
{
  // A configuration dump paced by the device: each line comes within the next time-out of
  // the one before, the first late, and the whole reply takes several times both time-outs.
  this->sensor.onCommand([](FakeSerialSensor & s, const std::string & command) {
      if (command != "DUMP") {
        return;
      }
      std::this_thread::sleep_for(milliseconds(150));
      for (int i = 0; i < 10 && !s.stopping().load(); ++i) {
        s.send("line " + std::to_string(i) + "\n");
        std::this_thread::sleep_for(milliseconds(100));
      }
    });
  this->open();
  std::vector<std::string> lines;
  ASSERT_TRUE(this->driver->Command("DUMP", &lines, 300, 400));
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    expected.push_back("line " + std::to_string(i));
  }
  EXPECT_EQ(lines, expected);
}

TYPED_TEST(UsbTransportTest, OverlongLineIsCutAtTheLimitAndStillHandled)
{
  const std::size_t limit = Traits<TypeParam>::kLineLimit;
  this->sensor.answer({{"LONG", std::string(limit + 300, 'a') + "\nshort\n"}});
  this->open();
  std::vector<std::string> lines;
  ASSERT_TRUE(this->driver->Command("LONG", &lines, 1000, 200));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(limit, 'a'));
  EXPECT_EQ(lines[1], "short");
}

TYPED_TEST(UsbTransportTest, ErrorWordMakesCheckedCommandFailButKeepsTheText)
{
  this->sensor.answer({{"BAD", "ERR: Unknown Command 'BAD'\r\n"}, {"GOOD", "OK\r\n"}});
  this->open();
  std::string reply;
  EXPECT_FALSE(this->driver->commandChecked("BAD", &reply, 1000, 100));
  EXPECT_EQ(reply, "ERR: Unknown Command 'BAD'");
  EXPECT_TRUE(this->driver->commandChecked("GOOD", &reply, 1000, 100));
  EXPECT_EQ(reply, "OK");
  EXPECT_TRUE(this->driver->commandChecked("GOOD", nullptr, 1000, 100));
}

TEST(UsbReplyIsError, ErrorWordsDifferBetweenTheDrivers)
{
  const struct {std::vector<std::string> lines; bool kestro; bool vantel;} cases[] = {
    {{}, false, false},
    {{"OK", "ready"}, false, false},
    {{"OK", "unknown command"}, true, true},
    {{"UNKNOWN COMMAND: X"}, true, true},
    {{"write FAILED"}, true, true},
    {{"Not Implemented yet"}, true, true},
    {{"command is DEPRECATED"}, false, true},
    {{"err usage: BLINK,1,a,b,c,d"}, false, true},
    {{"invalid value"}, true, false},
    {{"requires 16 zones"}, true, false},
    {{"unknown"}, false, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.lines.empty() ? std::string("(none)") : c.lines.back());
    EXPECT_EQ(KestroUsb::replyIsError(c.lines), c.kestro);
    EXPECT_EQ(VantelUsb::replyIsError(c.lines), c.vantel);
  }
}

TYPED_TEST(UsbTransportTest, ExchangesFromTwoThreadsEachGetTheirOwnReply)
{
  this->sensor.onCommand([](FakeSerialSensor & s, const std::string & command) {
      std::this_thread::sleep_for(milliseconds(30));
      s.send("re " + command + "\n");
    });
  this->open();
  std::vector<std::string> a;
  std::vector<std::string> b;
  bool okA = false;
  bool okB = false;
  std::thread other([&] {okA = this->driver->Command("AAA", &a, 1000, 150);});
  okB = this->driver->Command("BBB", &b, 1000, 150);
  other.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
  EXPECT_EQ(a, (std::vector<std::string>{"re AAA"}));
  EXPECT_EQ(b, (std::vector<std::string>{"re BBB"}));
}

TYPED_TEST(UsbTransportTest, DfuOnlyWrites)
{
  // The sensor leaves DFU unanswered unless the call is still waiting after 30 s: a call that
  // waited for the answer is then let go, and the test fails. An answer sent after the call
  // had returned could be taken as the reply of the exchange that follows.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  auto gaveUp = std::make_shared<std::atomic<bool>>(false);
  this->sensor.onCommand([returned, gaveUp](FakeSerialSensor & s, const std::string & command) {
      if (command == "DFU") {
        if (!wait_until([&] {return returned->load() || s.stopping().load();},
          std::chrono::seconds(30)))
        {
          gaveUp->store(true);
          s.send("OK\n");
        }
        return;
      }
      s.send("OK\n");
    });
  this->open();
  EXPECT_TRUE(this->driver->EnterDfu());
  returned->store(true);
  EXPECT_FALSE(gaveUp->load()) << "EnterDfu waited for the answer";
  // Nothing but the command was written.
  EXPECT_EQ(
    testing::commandsUpToMark(this->sensor, *this->driver, 0, 1),
    (std::vector<std::string>{"DFU", "MARK"}));
}

TYPED_TEST(UsbTransportTest, HangUpEndsTheReaderAndKeepsTheLastRecord)
{
  this->sensor.answerAll("OK\n");
  this->open();
  this->sendAndSettle("", 9);
  const std::size_t threads = liveThreads();
  this->sensor.hangUp();
  // The fake's own thread, which the hang-up joined, and the driver's reader, which ends by
  // itself on the hang-up, are gone: the destructor has no reader left to stop.
  EXPECT_TRUE(wait_until([&] {return liveThreads() == threads - 2;}))
    << liveThreads() << " threads, " << threads << " before the hang-up";
  // The command cannot be written to the hung-up line: the exchange fails without waiting
  // for a reply.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> lines;
  EXPECT_FALSE(this->driver->Command("ASK", &lines, kLongestWaitMs, 100));
  EXPECT_LT(msSince(start), kLongestWaitMs);
  EXPECT_TRUE(Traits<TypeParam>::seen(*this->driver, 9));
  this->driver.reset();
}

TYPED_TEST(UsbTransportTest, DestructorReturnsPromptlyWhileDataStreams)
{
  this->open();
  // The data streams until the driver is gone, but ends by itself after 10000 writes (20 s at
  // the least): a destructor that waited for a pause in the data would return only after that.
  std::atomic<bool> destroyed{false};
  std::atomic<bool> endedByItself{false};
  std::thread feeder([&] {
      for (int i = 0; i < 10000 && !destroyed.load(); ++i) {
        this->sensor.send(Traits<TypeParam>::dataLine(1) + "text line\n");
        std::this_thread::sleep_for(milliseconds(2));
      }
      endedByItself.store(!destroyed.load());
    });
  const bool streaming = wait_until([&] {return Traits<TypeParam>::seen(*this->driver, 1);});
  this->driver.reset();
  destroyed.store(true);
  feeder.join();
  EXPECT_TRUE(streaming);
  EXPECT_FALSE(endedByItself.load()) << "the destructor returned only once the data stopped";
}

TEST(UsbReplyQueue, KeepsTheNewestSixtyFourLines)
{
  UsbReplyQueue queue;
  for (int i = 0; i < 65; ++i) {
    queue.push("line " + std::to_string(i));
  }
  std::vector<std::string> lines;
  EXPECT_EQ(queue.takeAll(lines), 64u);
  EXPECT_EQ(lines.front(), "line 1");
  EXPECT_EQ(lines.back(), "line 64");
  EXPECT_FALSE(queue.takeAllUntil(std::chrono::steady_clock::now() + milliseconds(20), lines));
}

TEST(UsbReplyQueue, DuringAnExchangeKeepsTheFirstLinesUpToItsBoundAndCountsTheRest)
{
  UsbReplyQueue queue;
  queue.push("before the command");
  queue.beginExchange(256);
  for (int i = 0; i < 300; ++i) {
    queue.push("line " + std::to_string(i));
  }
  std::vector<std::string> lines;
  EXPECT_EQ(queue.takeAll(lines), 256u);
  EXPECT_EQ(lines.front(), "line 0");
  EXPECT_EQ(lines.back(), "line 255");
  EXPECT_EQ(queue.endExchange(), 44u);

  // Between exchanges the bound is 64 again, and nothing counts as dropped from a reply.
  for (int i = 0; i < 65; ++i) {
    queue.push("noise " + std::to_string(i));
  }
  lines.clear();
  EXPECT_EQ(queue.takeAll(lines), 64u);
  EXPECT_EQ(lines.front(), "noise 1");
  queue.beginExchange(256);
  EXPECT_EQ(queue.takeAll(lines), 0u);
  EXPECT_EQ(queue.endExchange(), 0u);
}

TEST(UsbReplyQueue, WaiterWakesWhenALineIsQueued)
{
  UsbReplyQueue queue;
  std::thread producer([&] {
      std::this_thread::sleep_for(milliseconds(50));
      queue.push("late");
    });
  std::vector<std::string> lines;
  // A deadline far beyond the line: a waiter that woke only then would return after it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  EXPECT_TRUE(queue.takeAllUntil(deadline, lines));
  EXPECT_LT(std::chrono::steady_clock::now(), deadline);
  EXPECT_EQ(lines, (std::vector<std::string>{"late"}));
  producer.join();
}

TEST(UsbText, TrimUsesEveryWhiteSpaceByte)
{
  EXPECT_EQ(usb_text::trimCopy(" \t\r\n\f\vA B\t\r\n\f\v "), "A B");
  EXPECT_EQ(usb_text::trimCopy(" \t "), "");
  EXPECT_EQ(usb_text::joinLines({}), "");
  EXPECT_EQ(usb_text::joinLines({"a", "", "c"}), "a; ; c");
}

}  // namespace
}  // namespace korvane_driver
