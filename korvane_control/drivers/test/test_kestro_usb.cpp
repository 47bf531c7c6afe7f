// The distance sensor's USB protocol over a pseudo-terminal: binary and JSON zone frames,
// the latest-frame readers, the settings' command texts and range messages, identity,
// start-up sequence, configuration report and EEPROM access.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_serial_sensor.hpp"
#include "serial_driver_checks.hpp"
#include "korvane_driver/kestro_usb.hpp"

namespace korvane_driver {
namespace {

using std::chrono::milliseconds;
using korvane_control::testing::wait_until;
using testing::FakeSerialSensor;

using Bytes = std::vector<unsigned char>;

// Appends the low byte first, so 36 in two bytes becomes 0x24 0x00. Bits above the given size are
// dropped; size must not exceed 4, since shifting a 32-bit value by 32 or more is undefined.
void putLittleEndian(Bytes & out, uint32_t value, int size)
{
  for (int i = 0; i < size; ++i) {
    out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
  }
}

// Zone z of array a carries a value that differs per array and per zone and uses every
// byte of its width, so a wrong order, width or byte order shows.
uint32_t zoneValue(int array, int zone)
{
  // Arrays 1 and 4 start with their top bit set: array 1 has to read back as a negative int16_t,
  // while array 4 has to stay a large unsigned number.
  static const uint32_t base[8] = {
    0x0100, 0x8200, 0x0300, 0x04000000, 0x85000000, 0x06, 0x07, 0x08};
  static const uint32_t step[8] = {0x0101, 0x0101, 0x0101, 0x01010101, 0x01010101, 0x1, 0x1, 0x1};
  // For example, zone 3 of array 0 is 0x0100 + 3 * 0x0101 = 0x0403. Up to 65 zones, the results
  // stay within the width each array has on the wire.
  return base[array] + step[array] * static_cast<uint32_t>(zone);
}

// Writes two magic bytes, a two-byte length, version, sequence, zone count, flags and then the
// payload. The arguments are not checked, so tests can also build frames with a bad version, zone
// count or flag set.
Bytes makeFrame(uint8_t seq, int zones, uint8_t flags, uint8_t version = 1)
{
  // Bytes per zone for each array, 17 together. The order has to match the flag bits and the
  // tables in zoneValue.
  static const int width[8] = {2, 2, 2, 4, 4, 1, 1, 1};
  Bytes payload;
  for (int a = 0; a < 8; ++a) {
    // Bit a of the flags selects array a. An absent array takes no room, and a present one is
    // written for all zones before the next array starts.
    if ((flags & (1 << a)) != 0) {
      for (int z = 0; z < zones; ++z) {
        putLittleEndian(payload, zoneValue(a, z), width[a]);
      }
    }
  }
  Bytes frame = {0xA5, 0x5A};
  // The length covers the four header bytes after it plus the payload, not the magic or itself: 16
  // zones of a two-byte array give 32 + 4 = 36.
  putLittleEndian(frame, static_cast<uint32_t>(payload.size() + 4), 2);
  frame.push_back(version);
  frame.push_back(seq);
  frame.push_back(static_cast<unsigned char>(zones));
  frame.push_back(flags);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Takes its left side by value and extends that copy, so chains of frames and text can be written
// as one expression without changing their parts.
Bytes operator+(Bytes a, const Bytes & b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text(const std::string & s)
{
  return Bytes(s.begin(), s.end());
}

// Each test gets its own fake sensor and a driver opened on that sensor's path, so stored frames
// and recorded commands do not carry over between tests.
class KestroUsbTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    driver = std::make_unique<KestroUsb>(sensor.path(), 115200);
  }

  bool latest(KestroUsbFrame & frame) {return driver->ReadLatestFrame(&frame);}

  // Polls the latest-frame reader until it shows the wanted sequence number. A frame stays
  // readable after it has been read, so a test has to use a number that was not the last one
  // stored, or the wait would end on the old frame.
  bool waitForSeq(int seq)
  {
    return wait_until([&] {
               KestroUsbFrame f;
               return latest(f) && f.seq == seq;
             });
  }

  // Waits until everything sent so far has been handled, using an exchange whose reply
  // comes after it on the wire.
  void settle()
  {
    // The leading newline ends any unfinished text line left by earlier bytes, so "settled"
    // arrives as a line of its own.
    sensor.onCommand([](FakeSerialSensor & s, const std::string &) {s.send("\nsettled\n");});
    std::vector<std::string> lines;
    // A fatal failure here returns from this helper but not from the calling test, which then runs
    // on.
    ASSERT_TRUE(driver->Command("SYNC", &lines, 2000, 100));
    // Removes the handler so that it does not answer the test's later commands with "settled".
    sensor.onCommand(nullptr);
  }

  // Declared before driver because members are destroyed in reverse order: the driver goes first,
  // while the terminal it opened still exists.
  FakeSerialSensor sensor;
  std::unique_ptr<KestroUsb> driver;
};

// Checks the frame builder itself, since the other tests rely on it. One two-byte array at 16
// zones gives 8 + 32 = 40 bytes with length 36; all arrays give 8 + 16 * 17 = 280. At 64 zones, 8
// + 64 * 17 = 1096 has to equal the driver's own maximum.
TEST(KestroUsbFrameLayout, SizesFollowTheFlags)
{
  EXPECT_EQ(makeFrame(1, 16, 0x01).size(), 40u);
  EXPECT_EQ(makeFrame(1, 16, 0x01)[2], 36);
  EXPECT_EQ(makeFrame(1, 16, 0xFF).size(), 280u);
  EXPECT_EQ(makeFrame(1, 64, 0xFF).size(), KestroUsb::kMaxFrameSize);
}

TEST_F(KestroUsbTest, FrameWithEveryArrayIsStoredAsSent)
{
  sensor.send(makeFrame(7, 16, 0xFF));
  ASSERT_TRUE(waitForSeq(7));
  KestroUsbFrame f;
  ASSERT_TRUE(latest(f));
  EXPECT_EQ(f.zones, 16);
  EXPECT_EQ(f.flags, 0xFF);
  for (int z = 0; z < 16; ++z) {
    SCOPED_TRACE(z);
    // The casts turn the unsigned wire pattern into the field's signed type: zone 0 of array 1 is
    // sent as 0x8200 and reads back as -32256.
    EXPECT_EQ(f.fdist[z], static_cast<int16_t>(zoneValue(0, z)));
    EXPECT_EQ(f.aux1[z], static_cast<int16_t>(zoneValue(1, z)));
    EXPECT_EQ(f.aux2[z], static_cast<uint16_t>(zoneValue(2, z)));
    EXPECT_EQ(f.aux3[z], zoneValue(3, z));
    EXPECT_EQ(f.aux4[z], zoneValue(4, z));
    EXPECT_EQ(f.aux5[z], zoneValue(5, z));
    EXPECT_EQ(f.aux6[z], zoneValue(6, z));
    EXPECT_EQ(f.aux7[z], zoneValue(7, z));
  }
  // Entries past the frame's zones hold defaults: -1 for distances, which sets them apart from a
  // measured 0, and 0 for the other arrays checked.
  for (int z = 16; z < 64; ++z) {
    EXPECT_EQ(f.fdist[z], -1);
    EXPECT_EQ(f.aux1[z], 0);
    EXPECT_EQ(f.aux4[z], 0u);
    EXPECT_EQ(f.aux7[z], 0);
  }
}

TEST_F(KestroUsbTest, AbsentArraysStayZero)
{
  // Flags for arrays 0 and 3. With 4 zones, array 3 starts 8 bytes into the payload, directly
  // after the distances; a reader that left room for arrays 1 and 2 would pick up wrong values.
  sensor.send(makeFrame(3, 4, 0x01 | 0x08));
  ASSERT_TRUE(waitForSeq(3));
  KestroUsbFrame f;
  ASSERT_TRUE(latest(f));
  EXPECT_EQ(f.fdist[3], static_cast<int16_t>(zoneValue(0, 3)));
  EXPECT_EQ(f.aux3[3], zoneValue(3, 3));
  EXPECT_EQ(f.aux1[0], 0);
  EXPECT_EQ(f.aux2[0], 0);
  EXPECT_EQ(f.aux4[0], 0u);
}

TEST_F(KestroUsbTest, FrameSplitAcrossReadsIsStoredAfterTheLastPart)
{
  // The frame is 8 + 16 * 4 = 72 bytes long. Cutting it after 10 leaves a complete header and one
  // distance, so the driver already knows the length but has to wait for the rest.
  const Bytes frame = makeFrame(11, 16, 0x03);
  sensor.send(Bytes(frame.begin(), frame.begin() + 10));
  // Gives the driver time to read the first part; without the pause, finding no frame would prove
  // nothing.
  std::this_thread::sleep_for(milliseconds(150));
  KestroUsbFrame f;
  EXPECT_FALSE(latest(f));
  sensor.send(Bytes(frame.begin() + 10, frame.end()));
  ASSERT_TRUE(waitForSeq(11));
}

TEST_F(KestroUsbTest, FramesAndTextDribbledByteByByteAreAllFound)
{
  // Every split point, including one between the two magic bytes and one inside the
  // header, is met when the bytes come one at a time.
  sensor.onCommand([](FakeSerialSensor & s, const std::string &) {
      // The second frame has flags 0x21, arrays 0 and 5, so the two frames differ in length and a
      // parser reusing the first length would lose its place.
      const Bytes wire = text("first ") + makeFrame(21, 4, 0x01) + text("line\r\n") +
      makeFrame(22, 4, 0x21) + text("reply\r\n");
      for (unsigned char b : wire) {
        s.send(Bytes{b});
        std::this_thread::sleep_for(milliseconds(1));
      }
    });
  std::vector<std::string> lines;
  ASSERT_TRUE(driver->Command("GO", &lines, 2000, 300));
  // The frame cut the first text line short: what came before it is discarded.
  EXPECT_EQ(lines, (std::vector<std::string>{"line", "reply"}));
  KestroUsbFrame f;
  ASSERT_TRUE(latest(f));
  // Both frames arrived during the command, and the later one has replaced sequence 21.
  EXPECT_EQ(f.seq, 22);
  // Array 5 follows the 8 distance bytes of this 4-zone frame, so its last zone is also the last
  // byte of the frame.
  EXPECT_EQ(f.aux5[3], zoneValue(5, 3));
}

TEST_F(KestroUsbTest, BadHeadersAreNeverStored)
{
  Bytes wrongLength = makeFrame(5, 4, 0x01);
  // Raises the length from 12 to 14, and two bytes are appended to match. The frame is then as
  // long as it claims, leaving the disagreement with its flags and zone count as the one fault.
  wrongLength[2] += 2;
  wrongLength.push_back(0);
  wrongLength.push_back(0);
  Bytes zeroZones = makeFrame(5, 4, 0x01);
  // Byte 6 is the zone count, after two magic bytes, two length bytes, the version and the
  // sequence. The payload for 4 zones stays in place.
  zeroZones[6] = 0;
  const struct {const char * name; Bytes bytes;} cases[] = {
    {"version 2", makeFrame(5, 16, 0x01, 2)},
    {"zone count 0", zeroZones},
    {"zone count 65", makeFrame(5, 65, 0x01)},
    {"distances absent", makeFrame(5, 16, 0x02)},
    {"length not matching the arrays", wrongLength},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    sensor.send(c.bytes);
    // A missing frame cannot be waited for. Once the exchange in settle is answered, the bad bytes
    // sent before it have been handled and the check below is meaningful.
    settle();
    KestroUsbFrame f;
    // No valid frame is sent in this test, so a stored one can only come from a bad header. A
    // failure in one case also shows in the later ones, because a stored frame stays.
    EXPECT_FALSE(latest(f));
  }
}

TEST_F(KestroUsbTest, ValidFrameRightAfterABadHeaderIsFound)
{
  // The good frame follows without a line end or pause, so the driver has to find its magic bytes
  // right behind the refused frame's 32 payload bytes.
  sensor.send(makeFrame(5, 16, 0x01, 2) + makeFrame(6, 16, 0x01));
  ASSERT_TRUE(waitForSeq(6));
}

TEST_F(KestroUsbTest, StrayMagicBytesInTextCostOnlyThemselves)
{
  sensor.onCommand([](FakeSerialSensor & s, const std::string &) {
      // The false magic pair is followed by enough bytes to make a (bad) header.
      s.send(Bytes{'O', 0xA5, 'K', 0xA5, 0x5A} + text(" more text\r\n"));
    });
  std::vector<std::string> lines;
  ASSERT_TRUE(driver->Command("ASK", &lines, 1000, 100));
  // The lone 0xA5 and the false pair vanish, three bytes in all, while the letters around them
  // join into one line.
  EXPECT_EQ(lines, (std::vector<std::string>{"OK more text"}));
}

TEST_F(KestroUsbTest, JsonLines)
{
  // Builds one JSON line with a chosen type, stream count, zone count and distance text. The count
  // and the list are independent, so a case can make them disagree.
  auto jsonLine = [](int type, int count, int zones, const std::string & fdist) {
      return "{\"type\": " + std::to_string(type) + ", \"streamcount\": " + std::to_string(count) +
             ", \"zones\": " + std::to_string(zones) + ", \"fdist\": [" + fdist + "]}\r\n";
    };
  // Becomes "100,101,...,115"; its companion stops at 114, one distance short of the 16 zones
  // announced.
  std::string sixteen;
  std::string fifteen;
  for (int z = 0; z < 16; ++z) {
    sixteen += (z ? "," : "") + std::to_string(100 + z);
    if (z < 15) {
      fifteen += (z ? "," : "") + std::to_string(100 + z);
    }
  }
  // Refused lines come first: a frame stays readable once stored, so after the first accepted line
  // the reader would report one even if a bad line had been dropped. The stream count is cut to
  // eight bits for the sequence number, which turns 300 into 300 - 256 = 44.
  const struct {const char * name; std::string line; bool stored; int seq; int zones;} cases[] = {
    {"15 of 16 distances", jsonLine(1, 300, 16, fifteen), false, 0, 0},
    {"type 2", jsonLine(2, 1, 16, sixteen), false, 0, 0},
    {"zones 0", jsonLine(1, 1, 0, "1"), false, 0, 0},
    {"zones 65", jsonLine(1, 1, 65, sixteen), false, 0, 0},
    {"no distances", "{\"type\":1,\"streamcount\":1,\"zones\":1}\n", false, 0, 0},
    {"no stream count", "{\"type\":1,\"zones\":1,\"fdist\":[5]}\n", false, 0, 0},
    {"16 distances", jsonLine(1, 300, 16, sixteen), true, 44, 16},
    {"blank separated, extra keys", "{\"extra\":\"x\",\"type\":1,\"streamcount\":9,\"zones\":2,"
      "\"fdist\":[ -7   4000 ,12]}\n", true, 9, 2},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // The JSON line comes inside a reply but never becomes one of its lines.
    const std::string line = c.line;
    // The line is captured by value because the handler stays installed after this pass of the
    // loop, when the local string is gone.
    sensor.onCommand([line](FakeSerialSensor & s, const std::string &) {s.send(line + "OK\n");});
    std::vector<std::string> lines;
    ASSERT_TRUE(driver->Command("ASK", &lines, 1000, 100));
    EXPECT_EQ(lines, (std::vector<std::string>{"OK"}));
    KestroUsbFrame f;
    EXPECT_EQ(latest(f), c.stored);
    if (c.stored) {
      EXPECT_EQ(f.seq, c.seq);
      EXPECT_EQ(f.zones, c.zones);
      EXPECT_EQ(f.flags, 1);
      // The entry after the last zone has to be -1. In the final case three distances are given
      // for 2 zones, so this also shows that the surplus 12 is not stored.
      EXPECT_EQ(f.fdist[c.zones], -1);
    }
  }
  KestroUsbFrame f;
  ASSERT_TRUE(latest(f));
  // The last case left this frame behind. Its distances are parted by blanks in one place and by a
  // comma in another, and both separators have to work.
  EXPECT_EQ(f.fdist[0], -7);
  EXPECT_EQ(f.fdist[1], 4000);
}

TEST_F(KestroUsbTest, ReadLatestFdistCopiesUpToTheCapacity)
{
  short d[64] = {};
  unsigned char seq = 0;
  unsigned char zones = 0;
  // Before the first frame there is nothing to copy and the result is 0.
  EXPECT_EQ(driver->ReadLatestFdist(&seq, &zones, d, 64), 0);

  sensor.send(makeFrame(30, 16, 0x01));
  ASSERT_TRUE(waitForSeq(30));
  EXPECT_EQ(driver->ReadLatestFdist(&seq, &zones, d, 64), 16);
  EXPECT_EQ(seq, 30);
  EXPECT_EQ(zones, 16);
  // Entry 15 is the last zone of the frame. The frame record holds -1 after it, but the caller's
  // buffer keeps the 0 it was initialized with.
  EXPECT_EQ(d[15], static_cast<short>(zoneValue(0, 15)));
  EXPECT_EQ(d[16], 0);  // beyond the zones nothing is copied
  // The frame stays in place for repeated reads.
  EXPECT_EQ(driver->ReadLatestFdist(nullptr, nullptr, d, 64), 16);

  sensor.send(makeFrame(31, 64, 0x01));
  ASSERT_TRUE(waitForSeq(31));
  short few[8] = {};
  // The return value is the number of values copied, while zones still reports the frame's full
  // 64, so a caller can tell that its buffer was too small.
  EXPECT_EQ(driver->ReadLatestFdist(&seq, &zones, few, 8), 8);
  EXPECT_EQ(zones, 64);
  EXPECT_EQ(few[7], static_cast<short>(zoneValue(0, 7)));
  // A frame is stored at this point, so these zeros come from the null buffer and the zero
  // capacity, not from missing data.
  EXPECT_EQ(driver->ReadLatestFdist(&seq, &zones, nullptr, 8), 0);
  EXPECT_EQ(driver->ReadLatestFdist(&seq, &zones, d, 0), 0);
  EXPECT_FALSE(driver->ReadLatestFrame(nullptr));
}

using SetterCase = testing::SetterCase<KestroUsb>;

TEST_F(KestroUsbTest, SettersSendTheirCommandOrRejectTheValue)
{
  // Each row holds a name, the setter call, the command expected on the wire and the expected
  // error text. A null command means that the value is refused and nothing may be sent. Ranges are
  // tested at their limits and one step outside. Zone masks go out in upper-case hex without
  // leading zeros: 0x0ABC shifted by 40 bits becomes ABC followed by ten zeros, and a mask of 64
  // set bits needs all sixteen digits.
  const std::vector<SetterCase> cases = {
    {"verbose on", [](KestroUsb & k, std::string * r) {return k.SetVerbose(true, r);}, "VERBOSE,1", ""},
    {"verbose off", [](KestroUsb & k, std::string * r) {return k.SetVerbose(false, r);}, "VERBOSE,0", ""},
    {"json", [](KestroUsb & k, std::string * r) {return k.SetDataFormatJson(true, r);}, "DATAFORMAT,JSON", ""},
    {"binary", [](KestroUsb & k, std::string * r) {return k.SetDataFormatJson(false, r);}, "DATAFORMAT,BIN", ""},
    {"freq 30", [](KestroUsb & k, std::string * r) {return k.SetFrequency(30, r);}, "FREQ,30", ""},
    {"freq 1", [](KestroUsb & k, std::string * r) {return k.SetFrequency(1, r);}, "FREQ,1", ""},
    {"freq 60", [](KestroUsb & k, std::string * r) {return k.SetFrequency(60, r);}, "FREQ,60", ""},
    {"freq 0", [](KestroUsb & k, std::string * r) {return k.SetFrequency(0, r);}, nullptr,
      "frequency must be 1..60 Hz (1..15 Hz at 64 zones)"},
    {"freq 61", [](KestroUsb & k, std::string * r) {return k.SetFrequency(61, r);}, nullptr,
      "frequency must be 1..60 Hz (1..15 Hz at 64 zones)"},
    {"odr 15", [](KestroUsb & k, std::string * r) {return k.SetOdr(15, r);}, "ODR,15", ""},
    {"odr 0", [](KestroUsb & k, std::string * r) {return k.SetOdr(0, r);}, nullptr,
      "ODR must be 1..60 Hz (1..15 Hz at 64 zones)"},
    {"odr 61", [](KestroUsb & k, std::string * r) {return k.SetOdr(61, r);}, nullptr,
      "ODR must be 1..60 Hz (1..15 Hz at 64 zones)"},
    {"resolution 16", [](KestroUsb & k, std::string * r) {return k.SetResolution(16, r);}, "RESOLUTION,16", ""},
    {"resolution 64", [](KestroUsb & k, std::string * r) {return k.SetResolution(64, r);}, "RESOLUTION,64", ""},
    {"resolution 32", [](KestroUsb & k, std::string * r) {return k.SetResolution(32, r);}, nullptr,
      "resolution must be 16 or 64"},
    {"sharpen 0", [](KestroUsb & k, std::string * r) {return k.SetSharpen(0, r);}, "SHARPEN,0", ""},
    {"sharpen 100", [](KestroUsb & k, std::string * r) {return k.SetSharpen(100, r);}, "SHARPEN,100", ""},
    {"sharpen -1", [](KestroUsb & k, std::string * r) {return k.SetSharpen(-1, r);}, nullptr,
      "sharpen must be 0..100"},
    {"sharpen 101", [](KestroUsb & k, std::string * r) {return k.SetSharpen(101, r);}, nullptr,
      "sharpen must be 0..100"},
    {"smooth 255", [](KestroUsb & k, std::string * r) {return k.SetSmoothKQ8(255, r);}, "SMOOTHKQ8,255", ""},
    {"smooth 256", [](KestroUsb & k, std::string * r) {return k.SetSmoothKQ8(256, r);}, nullptr,
      "smoothing K must be 0..255"},
    {"smooth -1", [](KestroUsb & k, std::string * r) {return k.SetSmoothKQ8(-1, r);}, nullptr,
      "smoothing K must be 0..255"},
    {"mask ffff", [](KestroUsb & k, std::string * r) {return k.SetZoneMask(0xFFFF, r);}, "ZONEMASK,FFFF", ""},
    {"mask 0", [](KestroUsb & k, std::string * r) {return k.SetZoneMask(0, r);}, "ZONEMASK,0", ""},
    {"mask all", [](KestroUsb & k, std::string * r) {return k.SetZoneMask(~0ull, r);},
      "ZONEMASK,FFFFFFFFFFFFFFFF", ""},
    {"mask 0x0abc", [](KestroUsb & k, std::string * r) {return k.SetZoneMask(0x0ABCull << 40, r);},
      "ZONEMASK,ABC0000000000", ""},
    {"can 63", [](KestroUsb & k, std::string * r) {return k.SetCanId(63, r);}, "CANID,63", ""},
    {"can 64", [](KestroUsb & k, std::string * r) {return k.SetCanId(64, r);}, nullptr,
      "CAN ID must be 0..63"},
    {"can -1", [](KestroUsb & k, std::string * r) {return k.SetCanId(-1, r);}, nullptr,
      "CAN ID must be 0..63"},
    {"ee write", [](KestroUsb & k, std::string * r) {return k.EeWrite(0x12, 0xABCD, r);},
      "EE.W,0x0012,0xABCD", ""},
    {"ee format", [](KestroUsb & k, std::string * r) {return k.EeFormat(r);}, "EE.FORMAT", ""},
  };
  // Ping needs the answer YES to succeed; the other commands get back their own text after OK,
  // which ties each reply to its command.
  sensor.onCommand([](FakeSerialSensor & s, const std::string & command) {
      s.send(command == "KESTRO" ? "YES\r\n" : "OK " + command + "\r\n");
    });
  // A ping afterwards shows what reached the sensor in the meantime.
  testing::expectSetters<KestroUsb>(
    sensor, *driver, cases, [](KestroUsb & k) {return k.Ping();}, "KESTRO", true);
}

TEST_F(KestroUsbTest, SlowCommandsWaitLongerForTheirFirstLine)
{
  // The one-second delay lies between the two waiting times: resolution changes and the EEPROM
  // format have to outlast it, while an ordinary setter has to give up before it ends.
  sensor.onCommand([](FakeSerialSensor & s, const std::string &) {
      std::this_thread::sleep_for(milliseconds(1000));
      s.send("done\n");
    });
  std::string reply;
  EXPECT_TRUE(driver->SetResolution(64, &reply));
  EXPECT_EQ(reply, "done");
  EXPECT_TRUE(driver->EeFormat(&reply));
  // Kept last because the fake's answer still arrives after the driver has given up, where it
  // could be taken for the reply to a following command.
  EXPECT_FALSE(driver->SetSharpen(5, &reply));
  // The string that carries the reply on success carries the error text on failure.
  EXPECT_EQ(reply, "no reply to SHARPEN,5");
}

TEST_F(KestroUsbTest, IdentifyAndPing)
{
  // Identification needs the KESTRO device text, but the first reply line is handed back even when
  // another device answers. With no reply the caller's string stays as it was, hence "untouched".
  // Ping accepts YES and refuses the other replies listed here.
  const struct {const char * reply; bool identified; const char * text; bool pinged;} cases[] = {
    {"DEVICE:KESTRO\r\nextra\r\n", true, "DEVICE:KESTRO", false},
    {"DEVICE:VANTEL\n", false, "DEVICE:VANTEL", false},
    {"YES\n", false, "YES", true},
    {"", false, "untouched", false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.reply);
    sensor.answerAll(c.reply);
    std::string identity = "untouched";
    EXPECT_EQ(driver->Identify(&identity), c.identified);
    EXPECT_EQ(identity, c.text);
    EXPECT_EQ(driver->Ping(), c.pinged);
  }
}

TEST_F(KestroUsbTest, StreamingSetUpRetriesIdentityAndSendsEveryStep)
{
  // Each row gives the arguments, how many identity requests go unanswered, the command that gets
  // an error reply, the expected result and the commands expected in order. Identity is tried
  // twice and a second silence ends the sequence. A refused setting does not stop the later steps
  // but makes the result false. A rate of 0 leaves out the ODR command.
  const struct {
    const char * name; int odr; bool verbose; int silentIdentities; const char * failing;
    bool ok; std::vector<std::string> sent;
  } cases[] = {
    {"all well", 10, true, 0, "", true,
      {"IDENTITY", "VERBOSE,1", "DATAFORMAT,BIN", "ODR,10"}},
    {"identity on retry, no rate", 0, false, 1, "", true,
      {"IDENTITY", "IDENTITY", "VERBOSE,0", "DATAFORMAT,BIN"}},
    {"verbose refused", 5, false, 0, "VERBOSE,0", false,
      {"IDENTITY", "VERBOSE,0", "DATAFORMAT,BIN", "ODR,5"}},
    {"no answer twice", 10, true, 2, "", false, {"IDENTITY", "IDENTITY"}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // Shared through a pointer because std::function copies the lambda it is given; the countdown
    // has to continue whichever copy runs.
    auto silent = std::make_shared<int>(c.silentIdentities);
    const std::string failing = c.failing;
    sensor.onCommand([silent, failing](FakeSerialSensor & s, const std::string & command) {
        // The left test guards the decrement, so other commands do not use up the count. With 1,
        // the first request is silent and the second is answered.
        if (command == "IDENTITY" && (*silent)-- > 0) {
          return;
        }
        // Any identity text will do for the start-up.
        s.send(command == failing ? "invalid state\n" : command == "IDENTITY" ? "hello\n" : "OK\n");
      });
    // The fake keeps commands from earlier cases, so this case's list starts at the current size.
    const std::size_t before = sensor.commands().size();
    EXPECT_EQ(driver->ConfigureStreaming(c.odr, c.verbose), c.ok);
    std::vector<std::string> sent = c.sent;
    // The marker closes the expected list, so an extra command sent after the last wanted step
    // would appear before it and fail the comparison.
    sent.push_back("MARK");
    EXPECT_EQ(testing::commandsUpToMark(sensor, *driver, before, c.sent.size()), sent);
  }
  // With a device that cannot be opened, the start-up has to report failure.
  KestroUsb closed("/dev/korvane-no-such-device", 115200);
  EXPECT_FALSE(closed.ConfigureStreaming(10, true));
}

TEST(KestroUsbReport, ParsesTheTenKeys)
{
  KestroUsbConfig c;
  // A value runs up to the next key, so the firmware text may contain blanks, as "1.4.2 beta"
  // does. Enabled and JSON are recognized in this letter case and, in the next report, in lower
  // case.
  ASSERT_TRUE(KestroUsb::ParseReportLine(
      "SN: K-00042 FV: 1.4.2 beta V: Enabled DF: JSON ODR: 15 SR: 64 SSP: 7 SSK: 128 "
      "CAN_ID: 12 ZM: 0xFFFF0000FFFF0000", &c));
  EXPECT_EQ(c.sn, "K-00042");
  EXPECT_EQ(c.fv, "1.4.2 beta");
  EXPECT_TRUE(c.verbose);
  EXPECT_TRUE(c.json);
  EXPECT_EQ(c.odr, 15);
  EXPECT_EQ(c.sr, 64);
  EXPECT_EQ(c.ssp, 7);
  EXPECT_EQ(c.ssk, 128);
  EXPECT_EQ(c.canId, 12);
  EXPECT_EQ(c.zoneMask, 0xFFFF0000FFFF0000ull);

  // Numbers as the checked readers take them; a good report clears the last field error.
  c.fieldError = "old";
  // The blank after a key is optional. A leading zero does not mean octal, so SR:016 is 16, a plus
  // sign is accepted, and the mask may carry a 0X prefix. The record is reused, so verbose and
  // json have to be switched back to false.
  ASSERT_TRUE(KestroUsb::ParseReportLine(
      "SN:X FV:2 V:disabled DF:bin ODR:+7 SR:016 SSP:-3 SSK:0 CAN_ID:3 ZM:0Xff", &c));
  EXPECT_EQ(c.fieldError, "");
  EXPECT_EQ(c.sn, "X");
  EXPECT_FALSE(c.verbose);
  EXPECT_FALSE(c.json);
  EXPECT_EQ(c.odr, 7);
  EXPECT_EQ(c.sr, 16);
  EXPECT_EQ(c.ssp, -3);
  EXPECT_EQ(c.zoneMask, 0xFFu);
}

TEST(KestroUsbReport, NumberFieldThatDoesNotReadFailsWithTheReadersError)
{
  // The two kinds of error are kept apart: text that is not a number in the given base, and a
  // number too large for its field. 2147483648 is one above the largest 32-bit int and -2147483649
  // one below the smallest. Decimal fields refuse a 0x prefix; the mask accepts it but needs
  // digits after it.
  const struct Case
  {
    const char * key;
    const char * value;  // in place of the key's value in a good report
    const char * error;
  } cases[] = {
    {"ODR:", "x", "ODR: invalid literal for int() with base 10: 'x'"},
    {"SR:", "16hz", "SR: invalid literal for int() with base 10: '16hz'"},
    {"SR:", "6 4", "SR: invalid literal for int() with base 10: '6 4'"},
    {"SSP:", "", "SSP: invalid literal for int() with base 10: ''"},
    {"SSK:", "1.5", "SSK: invalid literal for int() with base 10: '1.5'"},
    {"SSK:", "0x10", "SSK: invalid literal for int() with base 10: '0x10'"},
    {"CAN_ID:", "2147483648", "CAN_ID: integer out of range: '2147483648'"},
    {"CAN_ID:", "-2147483649", "CAN_ID: integer out of range: '-2147483649'"},
    {"ODR:", "99999999999999999999", "ODR: integer out of range: '99999999999999999999'"},
    {"ZM:", "ffzz", "ZM: invalid literal for int() with base 16: 'ffzz'"},
    {"ZM:", "0x", "ZM: invalid literal for int() with base 16: '0x'"},
    {"ZM:", "", "ZM: invalid literal for int() with base 16: ''"},
    {"ZM:", "-1", "ZM: invalid literal for int() with base 16: '-1'"},
    {"ZM:", "1FFFFFFFFFFFFFFFF", "ZM: integer out of range: '1FFFFFFFFFFFFFFFF'"},
  };
  const char * const keys[] = {
    "SN:", "FV:", "V:", "DF:", "ODR:", "SR:", "SSP:", "SSK:", "CAN_ID:", "ZM:"};
  const char * const good[] = {"K1", "1.0", "enabled", "json", "10", "16", "1", "2", "3", "FF"};
  for (const Case & c : cases) {
    SCOPED_TRACE(std::string(c.key) + " '" + c.value + "'");
    std::string line;
    // Joins the ten keys in report order with good values and swaps in the bad one for the key
    // under test, so no other field can cause the failure.
    for (size_t i = 0; i < 10; ++i) {
      const bool bad = std::string(keys[i]) == c.key;
      line += (i ? " " : "") + std::string(keys[i]) + " " + (bad ? c.value : good[i]);
    }
    KestroUsbConfig record;
    // Values that no good report here contains, so a partly applied line would be noticed. This
    // matters most for a bad ZM, where the nine fields before it read correctly.
    record.odr = -5;
    record.sn = "kept";
    EXPECT_FALSE(KestroUsb::ParseReportLine(line, &record));
    EXPECT_EQ(record.fieldError, c.error);
    // The raw line is stored even when parsing fails, so a caller can still show what the sensor
    // sent.
    EXPECT_EQ(record.raw, line);
    // Nothing else changed, not even the fields that read.
    EXPECT_EQ(record.sn, "kept");
    EXPECT_EQ(record.odr, -5);
    EXPECT_FALSE(record.verbose);
  }
  // Of two bad fields the first is named.
  KestroUsbConfig record;
  EXPECT_FALSE(KestroUsb::ParseReportLine(
      "SN: 1 FV: 1 V: x DF: y ODR: a SR: b SSP: 1 SSK: 1 CAN_ID: 1 ZM: zz", &record));
  // V: x and DF: y come earlier in the line but are not reported as errors; the first number that
  // does not read is ODR, ahead of SR and ZM.
  EXPECT_EQ(record.fieldError, "ODR: invalid literal for int() with base 10: 'a'");
}

TEST(KestroUsbReport, KeyMissingOrOutOfOrderFails)
{
  // In turn: the first two keys swapped, the last key missing, ODR and SR swapped, and ODR without
  // a blank before it, which makes it part of the DF value instead of a key.
  const char * lines[] = {
    "FV: 1 SN: 2 V: x DF: y ODR: 1 SR: 16 SSP: 1 SSK: 1 CAN_ID: 1 ZM: 1",
    "SN: 2 FV: 1 V: x DF: y ODR: 1 SR: 16 SSP: 1 SSK: 1 CAN_ID: 1",
    "SN: 2 FV: 1 V: x DF: y SR: 16 ODR: 1 SSP: 1 SSK: 1 CAN_ID: 1 ZM: 1",
    "SN: 2 FV: 1 V: x DF: yODR: 1 SR: 16 SSP: 1 SSK: 1 CAN_ID: 1 ZM: 1",
  };
  for (const char * line : lines) {
    SCOPED_TRACE(line);
    KestroUsbConfig c;
    c.sn = "kept";
    EXPECT_FALSE(KestroUsb::ParseReportLine(line, &c));
    EXPECT_EQ(c.raw, line);
    // A line without the proper key order changes no parsed field, though raw takes its text.
    EXPECT_EQ(c.sn, "kept");
  }
  EXPECT_FALSE(KestroUsb::ParseReportLine(lines[0], nullptr));
}

TEST_F(KestroUsbTest, GetConfigTakesTheReportLine)
{
  const std::string report =
    "SN: 9 FV: 1 V: disabled DF: bin ODR: 10 SR: 16 SSP: 0 SSK: 0 CAN_ID: 5 ZM: FFFF";
  // The report is the second line of the reply, so the driver has to look past the introduction
  // instead of parsing the first line.
  sensor.answer({{"GETCONFIG", "config follows\n" + report + "\r\n"}});
  KestroUsbConfig c;
  ASSERT_TRUE(driver->GetConfig(&c));
  // Just the report line is kept, without its line ending or the line before it.
  EXPECT_EQ(c.raw, report);
  EXPECT_EQ(c.canId, 5);

  // A report whose number does not read is no configuration: callers then do not compare
  // their settings with a wrong value.
  sensor.answer({{"GETCONFIG", report.substr(0, report.find("SR:")) + "SR: 64x" +
      report.substr(report.find(" SSP:")) + "\n"}});
  // The replaced answer reads "ODR: 10 SR: 64x SSP: 0", with the rest of the report unchanged, so
  // one field alone is at fault.
  EXPECT_FALSE(driver->GetConfig(&c));
  EXPECT_EQ(c.fieldError, "SR: invalid literal for int() with base 10: '64x'");
  EXPECT_EQ(c.sr, 16);  // from the good report before

  // Neither line is a report. The request then fails but hands back the reply lines joined with ";
  // ", which gives the caller something to log.
  sensor.answer({{"GETCONFIG", "busy\nlater\n"}});
  std::string line = "old";
  EXPECT_FALSE(driver->RequestConfig(&line));
  EXPECT_EQ(line, "busy; later");
  EXPECT_FALSE(driver->GetConfig(&c));
  EXPECT_EQ(c.raw, "busy; later");
  // The error from the SR: 64x report has to be gone, since this reply has no field to blame.
  EXPECT_EQ(c.fieldError, "");

  // Without an answer the raw text is cleared too, so a reply from an earlier request is not
  // mistaken for a current one.
  sensor.answer({});
  EXPECT_FALSE(driver->GetConfig(&c));
  EXPECT_EQ(c.raw, "");
  EXPECT_FALSE(driver->GetConfig(nullptr));
  EXPECT_FALSE(driver->RequestConfig(nullptr));
}

TEST_F(KestroUsbTest, EeReadTakesTheValueAfterTheEqualsSign)
{
  // The number's prefix picks its base: 0x1F is 31, plain 31 is decimal, and 017 is octal, giving
  // 15. A value wider than 16 bits keeps its low part, so 0x1ABCD becomes 0xABCD. Lines before the
  // EE.R line are skipped. The equals sign needs a blank on both sides, and "value = 5" fails
  // because it does not come from an EE.R line.
  const std::vector<testing::EeReadCase> cases = {
    {"EE.R 0x0012 = 0x1F\n", true, 31},
    {"EE.R 0x0012 = 31\n", true, 31},
    {"EE.R 0x0012 = 017\n", true, 15},
    {"EE.R 0x0012 = 0x1ABCD\n", true, 0xABCD},
    {"reading\nEE.R 0x0012 = 7\n", true, 7},
    {"EE.R 0x0012 =0x1F\n", false, 0},
    {"EE.R failed\n", false, 0},
    {"value = 5\n", false, 0},
    {"", false, 0},
  };
  testing::expectEeReads(sensor, *driver, cases);
  sensor.answer({{"EE.R,0xBEEF", "EE.R 0xBEEF = 1\n"}});
  // The value output may be null, so a caller can test whether an address is readable. The address
  // goes out as 0x and four upper-case hex digits.
  EXPECT_TRUE(driver->EeRead(0xBEEF, nullptr));
}

TEST_F(KestroUsbTest, EeDumpConfigReturnsTheLinesWithoutTheErrorTest)
{
  // The second line contains the word "fail" although the dump itself worked. Dump text is data,
  // so it has to come back unchanged and must not turn the result into an error.
  sensor.answer({{"EE.DUMPCONFIG", "a=1\nself test fail count=0\n"}});
  std::vector<std::string> lines;
  EXPECT_TRUE(driver->EeDumpConfig(&lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"a=1", "self test fail count=0"}));
}

}  // namespace
}  // namespace korvane_driver
