// The colour sensor's USB protocol over a pseudo-terminal: sample lines, status lines,
// the settings' command texts and range messages, identity and start-up sequence, the
// configuration report and EEPROM access.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fake_serial_sensor.hpp"
#include "numeric_locale.hpp"
#include "serial_driver_checks.hpp"
#include "korvane_driver/vantel_color.hpp"
#include "korvane_driver/vantel_usb.hpp"

namespace korvane_driver {
namespace {

using korvane_control::testing::kGermanLocale;
using korvane_control::testing::NumericLocale;
using korvane_control::testing::wait_until;
using testing::FakeSerialSensor;

// Drives VantelUsb over a fake serial port: text lines go in as the sensor would write them, and
// the stored sample, the collected replies or the commands sent are read back. Tests wait on the
// sample sequence number: feed() sends a known sample behind a line to count what that line
// stored, and sampleOf() waits for the next number. Setter and set-up tests script the sensor's
// answers first and close with a MARK command, which bounds what was sent. The report parser is
// static, so its tests need no port and work on lists of lines.
class VantelUsbTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The fake sensor is a member, so its path exists before SetUp runs. It is declared ahead of
    // the driver, so C++ destroys the driver first and the port outlasts it.
    driver = std::make_unique<VantelUsb>(sensor.path(), 115200);
  }

  uint32_t latestSeq()
  {
    VantelUsbSample s;
    return driver->ReadLatestSample(&s) ? s.seq : 0;
  }

  // Sends a line followed by a known sample and waits for that sample: the line before it
  // has then been handled. Returns how many samples the line itself stored.
  uint32_t feed(const std::string & line)
  {
    // Taken before sending, so a marker left by an earlier feed() cannot end the wait: its number
    // is not above this one.
    const uint32_t before = latestSeq();
    sensor.send(line + "\r\nRGB:1,2,3\r\n");
    // The marker is known by its format and third channel. A line under study that is itself RGB
    // with 3 last would be taken for it and end the wait too early.
    EXPECT_TRUE(wait_until([&] {
        VantelUsbSample s;
        return driver->ReadLatestSample(&s) && s.seq > before && s.rgbValid && s.rgb[2] == 3 &&
        s.format == VantelColorFormat::RGB;
      }));
    // One is taken off for the marker. With 4 before, a line that stores nothing leaves the marker
    // at 5 and gives 0; a line that stores one sample pushes it to 6 and gives 1. If nothing
    // arrives, the unsigned result wraps to 4294967295, which matches no expected count.
    return latestSeq() - before - 1;
  }

  // The sample the line stored, or false when it stored none.
  bool sampleOf(const std::string & line, VantelUsbSample & out)
  {
    const uint32_t before = latestSeq();
    sensor.send(line + "\r\n");
    // The number must be exactly one above the old one, so a line that stored two samples could
    // fail here. After a timeout, out may hold an older sample, so callers assert the result
    // before they read it.
    return wait_until([&] {return driver->ReadLatestSample(&out) && out.seq == before + 1;});
  }

  FakeSerialSensor sensor;
  std::unique_ptr<VantelUsb> driver;
};

TEST_F(VantelUsbTest, NoSampleBeforeTheFirstLine)
{
  VantelUsbSample s;
  EXPECT_FALSE(driver->ReadLatestSample(&s));
  EXPECT_FALSE(driver->ReadLatestSample(nullptr));
}

TEST_F(VantelUsbTest, XyzSampleCarriesItsSrgbConversion)
{
  VantelUsbSample s;
  ASSERT_TRUE(sampleOf("XYZ:0.25,0.5,0.125", s));
  EXPECT_EQ(s.seq, 1u);
  EXPECT_EQ(s.format, VantelColorFormat::XYZ);
  EXPECT_TRUE(s.xyzValid);
  EXPECT_FLOAT_EQ(s.xyz[1], 0.5f);
  EXPECT_TRUE(s.srgbValid);
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  // The expected bytes come from the conversion function itself, so this checks that the driver
  // applies it to the parsed channels, not that the colour is right.
  VantelXyzToSrgb(0.25f, 0.5f, 0.125f, &r, &g, &b);
  EXPECT_EQ(s.srgb[0], r);
  EXPECT_EQ(s.srgb[1], g);
  EXPECT_EQ(s.srgb[2], b);
  EXPECT_FALSE(s.distValid);
  EXPECT_FALSE(s.rgbValid);
  EXPECT_EQ(s.rawTag, -1);

  ASSERT_TRUE(sampleOf("DIST: 12.5   XYZ:1,2,3", s));
  EXPECT_EQ(s.seq, 2u);
  EXPECT_TRUE(s.distValid);
  EXPECT_FLOAT_EQ(s.distance, 12.5f);
  EXPECT_TRUE(s.xyzValid);
  EXPECT_FLOAT_EQ(s.xyz[2], 3.0f);

  // A distance that is not finite is no distance; the colour still counts.
  ASSERT_TRUE(sampleOf("DIST:inf XYZ:1,2,3", s));
  EXPECT_FALSE(s.distValid);
  EXPECT_TRUE(s.xyzValid);
}

TEST_F(VantelUsbTest, ColourParts)
{
  VantelUsbSample s;
  ASSERT_TRUE(sampleOf("SRGB:255,256,7", s));
  EXPECT_EQ(s.format, VantelColorFormat::SRGB);
  EXPECT_TRUE(s.srgbValid);
  EXPECT_EQ(s.srgb[0], 255);
  EXPECT_EQ(s.srgb[1], 0);  // low 8 bits
  EXPECT_EQ(s.srgb[2], 7);
  EXPECT_FALSE(s.xyzValid);

  ASSERT_TRUE(sampleOf("HEX: #FF8000", s));
  EXPECT_EQ(s.format, VantelColorFormat::HEX);
  EXPECT_EQ(s.srgb[0], 255);
  EXPECT_EQ(s.srgb[1], 128);
  EXPECT_EQ(s.srgb[2], 0);

  ASSERT_TRUE(sampleOf("RGB:65535,65536,12", s));
  EXPECT_EQ(s.format, VantelColorFormat::RGB);
  EXPECT_TRUE(s.rgbValid);
  EXPECT_EQ(s.rgb[0], 65535);
  // RGB channels keep their low 16 bits, so 65536 becomes 0 and the line is still accepted.
  EXPECT_EQ(s.rgb[1], 0);
  EXPECT_EQ(s.rgb[2], 12);
  EXPECT_FALSE(s.srgbValid);

  std::string eighteen;
  for (int i = 0; i < 18; ++i) {
    // Odd positions get a comma and even ones a comma and a space, as in 1000,1001, 1002,1003, so
    // one line covers both separators.
    eighteen += (i ? (i % 2 ? "," : ", ") : "") + std::to_string(1000 + i);
  }
  ASSERT_TRUE(sampleOf("RAW@3: " + eighteen, s));
  EXPECT_EQ(s.format, VantelColorFormat::RAW);
  EXPECT_TRUE(s.rawValid);
  EXPECT_EQ(s.rawTag, 3);
  EXPECT_EQ(s.rawChannels[0], 1000);
  EXPECT_EQ(s.rawChannels[17], 1017);

  // A nineteenth value is ignored, and without @ the tag is -1.
  ASSERT_TRUE(sampleOf("RAW:" + eighteen + ",99", s));
  EXPECT_EQ(s.rawTag, -1);
  EXPECT_EQ(s.rawChannels[17], 1017);
}

// Covers a distance without a colour, too few channels, hex text of the wrong length and progress
// text. feed() is used because absence can be shown only once a later line has been handled.
TEST_F(VantelUsbTest, LinesThatAreDataButStoreNothing)
{
  std::string seventeen;
  for (int i = 0; i < 17; ++i) {
    seventeen += (i ? "," : "") + std::to_string(i);
  }
  const char * lines[] = {
    "DIST:80", "DIST:", "DIST:5 hello", "XYZ:1,2", "SRGB:1,2", "HEX: #FF800", "HEX: #FF80001",
    "HEX: FF8000", "RGB:", "RAW@1:1,2", "RAW 1,2,3", "Cycle 12 done", "TCS3448 ALS frame 4",
    // "%f" reads inf and nan: a channel that is not finite makes no valid reading.
    "XYZ:inf,0.5,0.5", "XYZ:0.5,-inf,0.5", "XYZ:0.5,0.5,nan", "DIST:5 XYZ:INF,1,1",
  };
  for (const char * line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(feed(line), 0u);
  }
  EXPECT_EQ(feed("RAW@2:" + seventeen), 0u);
  // A control case: zeros are a valid reading, so the count of 0 above does not come from a
  // counter that is stuck.
  EXPECT_EQ(feed("XYZ:0,0,0"), 1u);
}

// The channel list is complete in these lines, so the tag alone decides. It must be a whole
// decimal int: 2147483648 is one above the 32-bit maximum. A bad tag drops the line instead of
// falling back to -1.
TEST_F(VantelUsbTest, RawTagThatDoesNotReadStoresNothing)
{
  std::string eighteen;
  for (int i = 0; i < 18; ++i) {
    eighteen += (i ? "," : "") + std::to_string(i);
  }
  for (const char * tag : {"x", "3x", "", "3.5", "0x3", "2147483648", "99999999999999999999"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(feed(std::string("RAW@") + tag + ":" + eighteen), 0u);
  }
  VantelUsbSample s;
  ASSERT_TRUE(sampleOf("RAW@ -7 :" + eighteen, s));
  EXPECT_EQ(s.rawTag, -7);
  EXPECT_TRUE(s.rawValid);
}

TEST_F(VantelUsbTest, OnlyReplyLinesReachTheExchange)
{
  // Five of these seven lines are data or progress text and must be kept from the exchange, even
  // HEX:#12, which is too short to store a sample. A malformed sample must not pass for a reply.
  sensor.answer({{"ASK", "Cycle 3\r\nDIST:80\r\nXYZ:1,1,1\r\nHEX:#12\r\nDONE\r\n"
        "TCS3448 ALS frame\r\nmore\r\n"}});
  std::vector<std::string> lines;
  ASSERT_TRUE(driver->Command("ASK", &lines, 1000, 150));
  EXPECT_EQ(lines, (std::vector<std::string>{"DONE", "more"}));
  // Data inside an answer is still stored. The XYZ line comes ahead of DONE, so it has been
  // handled by the time Command() returns.
  EXPECT_EQ(latestSeq(), 1u);
}

// Values outside the enum print as RGB, so the way back is checked just for 0 to 4: 7 gives RGB,
// and RGB reads as 0.
TEST(VantelUsbFormats, NamesBothWays)
{
  const struct {uint8_t value; const char * name;} cases[] = {
    {0, "RGB"}, {1, "RAW"}, {2, "SRGB"}, {3, "HEX"}, {4, "XYZ"}, {7, "RGB"}, {255, "RGB"},
  };
  for (const auto & c : cases) {
    EXPECT_STREQ(VantelUsb::colorFormatName(static_cast<VantelColorFormat>(c.value)), c.name);
    if (c.value <= 4) {
      EXPECT_EQ(static_cast<int>(VantelUsb::colorFormatFromName(c.name)), c.value);
    }
  }
  // The match is exact in case and length, and an unknown name falls back to RGB without an error.
  EXPECT_EQ(VantelUsb::colorFormatFromName("xyz"), VantelColorFormat::RGB);
  EXPECT_EQ(VantelUsb::colorFormatFromName("XYZ "), VantelColorFormat::RGB);
  EXPECT_EQ(VantelUsb::colorFormatFromName(""), VantelColorFormat::RGB);
}

using SetterCase = testing::SetterCase<VantelUsb>;

TEST_F(VantelUsbTest, SettersSendTheirCommandOrRejectTheValue)
{
  using V = VantelUsb;
  using F = VantelColorFormat;
  // A null command means the call is refused with the given text and sends nothing. MEASMODE uses
  // -1 for auto, so a fixed Z of -1 would select auto; Z goes out with three decimals, and -1.0005
  // and -0.9995 are refused as well, while -1.01 passes. The LED level is checked even when
  // switching off, so off with 150 is refused. BLINK off drops its four numbers, and format 7 goes
  // out as RGB.
  const std::vector<SetterCase> cases = {
    {"format xyz", [](V & v, std::string * r) {return v.SetColorFormat(F::XYZ, r);}, "COLORFORMAT,XYZ", ""},
    {"format raw", [](V & v, std::string * r) {return v.SetColorFormat(F::RAW, r);}, "COLORFORMAT,RAW", ""},
    {"format 7", [](V & v, std::string * r) {return v.SetColorFormat(static_cast<F>(7), r);},
      "COLORFORMAT,RGB", ""},
    {"brightness 10", [](V & v, std::string * r) {return v.SetBrightness(10, r);}, "BRIGHTNESS,10", ""},
    {"brightness 100", [](V & v, std::string * r) {return v.SetBrightness(100, r);}, "BRIGHTNESS,100", ""},
    {"brightness 5", [](V & v, std::string * r) {return v.SetBrightness(5, r);}, nullptr,
      "brightness must be 10..100"},
    {"brightness 101", [](V & v, std::string * r) {return v.SetBrightness(101, r);}, nullptr,
      "brightness must be 10..100"},
    {"sample 20", [](V & v, std::string * r) {return v.SetSampleTimeMs(20, r);}, "SAMPLETIME,20", ""},
    {"sample 2000", [](V & v, std::string * r) {return v.SetSampleTimeMs(2000, r);}, "SAMPLETIME,2000", ""},
    {"sample 19", [](V & v, std::string * r) {return v.SetSampleTimeMs(19, r);}, nullptr,
      "sample time must be 20..2000 ms"},
    {"sample 2001", [](V & v, std::string * r) {return v.SetSampleTimeMs(2001, r);}, nullptr,
      "sample time must be 20..2000 ms"},
    {"led on", [](V & v, std::string * r) {return v.SetStatusLed(true, 40, r);}, "STATUSLED,1,40", ""},
    {"led off", [](V & v, std::string * r) {return v.SetStatusLed(false, 0, r);}, "STATUSLED,0,0", ""},
    {"led off 150", [](V & v, std::string * r) {return v.SetStatusLed(false, 150, r);}, nullptr,
      "status LED brightness must be 0..100"},
    {"led on -1", [](V & v, std::string * r) {return v.SetStatusLed(true, -1, r);}, nullptr,
      "status LED brightness must be 0..100"},
    {"override on", [](V & v, std::string * r) {return v.SetUsbOverride(true, r);}, "USBOVERRIDE,1", ""},
    {"override off", [](V & v, std::string * r) {return v.SetUsbOverride(false, r);}, "USBOVERRIDE,0", ""},
    {"can 31", [](V & v, std::string * r) {return v.SetCanId(31, r);}, "CANID,31", ""},
    {"can 32", [](V & v, std::string * r) {return v.SetCanId(32, r);}, nullptr, "CAN ID must be 0..31"},
    {"z", [](V & v, std::string * r) {return v.SetZMm(12.3456f, r);}, "SETZ,12.346", ""},
    {"meas off", [](V & v, std::string * r) {return v.SetMeasureModeOff(r);}, "MEASMODE,OFF", ""},
    {"meas auto 1", [](V & v, std::string * r) {return v.SetMeasureModeAuto(true, r);}, "MEASMODE,-1,1", ""},
    {"meas auto 0", [](V & v, std::string * r) {return v.SetMeasureModeAuto(false, r);}, "MEASMODE,-1,0", ""},
    {"fixed -1.01", [](V & v, std::string * r) {return v.SetMeasureModeFixed(-1.01f, true, r);},
      "MEASMODE,-1.010,1", ""},
    {"fixed 40", [](V & v, std::string * r) {return v.SetMeasureModeFixed(40.0f, false, r);},
      "MEASMODE,40.000,0", ""},
    {"fixed -1", [](V & v, std::string * r) {return v.SetMeasureModeFixed(-1.0f, true, r);}, nullptr,
      "fixed Z cannot be -1 mm (reserved for auto Z)"},
    {"fixed -1.0005", [](V & v, std::string * r) {return v.SetMeasureModeFixed(-1.0005f, true, r);},
      nullptr, "fixed Z cannot be -1 mm (reserved for auto Z)"},
    {"fixed -0.9995", [](V & v, std::string * r) {return v.SetMeasureModeFixed(-0.9995f, false, r);},
      nullptr, "fixed Z cannot be -1 mm (reserved for auto Z)"},
    {"blink on", [](V & v, std::string * r) {return v.SetBlink(true, 1, -2, 300, 4, r);},
      "BLINK,1,1,-2,300,4", ""},
    {"blink off", [](V & v, std::string * r) {return v.SetBlink(false, 1, 2, 3, 4, r);}, "BLINK,0", ""},
    {"save", [](V & v, std::string * r) {return v.SaveSettings(r);}, "EESAVE", ""},
    {"ee write", [](V & v, std::string * r) {return v.EeWrite(0xBEEF, 0x0001, r);},
      "EE.W,0xBEEF,0x0001", ""},
    {"ee format", [](V & v, std::string * r) {return v.EeFormat(r);}, "EEFORMAT", ""},
  };
  sensor.onCommand([](FakeSerialSensor & s, const std::string & command) {
      s.send("OK " + command + "\r\n");
    });
  // An exchange afterwards shows what reached the sensor in the meantime.
  testing::expectSetters<VantelUsb>(
    sensor, *driver, cases, [](VantelUsb & v) {return v.Command("MARK", nullptr, 1000, 50);},
    "MARK", false);
}

TEST_F(VantelUsbTest, DeprecatedReplyFailsTheSetter)
{
  // The sensor did answer, but a reply that calls the command deprecated counts as failure. The
  // caller still gets the text, without its line end.
  sensor.answerAll("BLINK is deprecated\n");
  std::string reply;
  EXPECT_FALSE(driver->SetBlink(false, 0, 0, 0, 0, &reply));
  EXPECT_EQ(reply, "BLINK is deprecated");
}

TEST_F(VantelUsbTest, StreamingSetUpNeedsTheIdentity)
{
  // identities scripts one answer per IDENTITY command; sent is what must reach the sensor, in
  // order. The retry case answers KESTRO, then VANTEL, so COLORFORMAT follows two IDENTITY
  // commands, and its sample time of 0 sends no SAMPLETIME. A time of 5 is below the limit of 20,
  // so set-up fails after the format has gone out. Two wrong identities stop it before a setting
  // is sent.
  const struct {
    const char * name; int sampleMs; std::vector<std::string> identities; bool ok;
    std::vector<std::string> sent;
  } cases[] = {
    {"at once", 100, {"DEVICE:VANTEL"}, true, {"IDENTITY", "COLORFORMAT,XYZ", "SAMPLETIME,100"}},
    {"on retry, no sample time", 0, {"DEVICE:KESTRO", "DEVICE:VANTEL"}, true,
      {"IDENTITY", "IDENTITY", "COLORFORMAT,XYZ"}},
    {"sample time out of range", 5, {"DEVICE:VANTEL"}, false, {"IDENTITY", "COLORFORMAT,XYZ"}},
    {"wrong device twice", 100, {"DEVICE:KESTRO", "DEVICE:KESTRO"}, false, {"IDENTITY", "IDENTITY"}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const, so the handler uses up a copy. The shared pointer keeps that copy alive
    // for as long as the sensor holds the handler, which can be past this loop pass.
    auto identities = std::make_shared<std::vector<std::string>>(c.identities);
    sensor.onCommand([identities](FakeSerialSensor & s, const std::string & command) {
        if (command != "IDENTITY") {
          s.send("OK\n");
        } else if (!identities->empty()) {
          s.send(identities->front() + "\r\n");
          // The next IDENTITY takes the following answer; once the list is empty, the sensor stays
          // silent.
          identities->erase(identities->begin());
        }
      });
    const std::size_t before = sensor.commands().size();
    EXPECT_EQ(driver->ConfigureStreaming(VantelColorFormat::XYZ, c.sampleMs), c.ok);
    std::vector<std::string> sent = c.sent;
    // MARK closes the expected list, so an extra command sent ahead of it shows up as a
    // difference.
    sent.push_back("MARK");
    EXPECT_EQ(testing::commandsUpToMark(sensor, *driver, before, c.sent.size()), sent);
  }
  VantelUsb closed("/dev/korvane-no-such-device", 115200);
  EXPECT_FALSE(closed.ConfigureStreaming(VantelColorFormat::XYZ, 100));
}

TEST_F(VantelUsbTest, IdentifyGivesTheFirstLine)
{
  sensor.answer({{"IDENTITY", "DEVICE:VANTEL\nFV 2\n"}});
  std::string identity;
  EXPECT_TRUE(driver->Identify(&identity));
  EXPECT_EQ(identity, "DEVICE:VANTEL");
  // The device name is compared with its case. The line read is handed back on failure too, so a
  // caller can report what answered.
  sensor.answer({{"IDENTITY", "device:vantel\n"}});
  EXPECT_FALSE(driver->Identify(&identity));
  EXPECT_EQ(identity, "device:vantel");
}

// Holds one line of each kind plus an unknown one, which is kept in lines but sets no field. The
// first five characters differ from line to line; the bad-number test relies on that to find the
// line it replaces.
const std::vector<std::string> kReport = {
  "SN: VT-0001 FV: 3.2.1",
  "BRIGHTNESS: 80 COLORFORMAT: XYZ CANID: 21",
  "CALIB: 4 entries Z: 35.5",
  "STATUSLED: 1 STATUSLED_BRIGHTNESS: 30",
  "SAMPLETIME: 100",
  "MEASMODE: active=1 auto_z=0 ambient=1",
  "GAIN: 9 ATIME: 29 ASTEP: 599 TINT_MS: 50",
  "something else",
};

TEST(VantelUsbReport, FillsEveryFieldFromItsLine)
{
  VantelUsbConfig c;
  ASSERT_TRUE(VantelUsb::ParseReportLines(kReport, &c));
  EXPECT_EQ(c.lines, kReport);
  EXPECT_EQ(c.sn, "VT-0001");
  EXPECT_EQ(c.fv, "3.2.1");
  EXPECT_EQ(c.brightness, 80);
  EXPECT_EQ(c.colorFormat, VantelColorFormat::XYZ);
  EXPECT_EQ(c.canId, 21u);
  EXPECT_EQ(c.calibEntries, 4);
  EXPECT_FLOAT_EQ(c.calibZ, 35.5f);
  EXPECT_TRUE(c.statusLed);
  EXPECT_EQ(c.statusLedBrightness, 30);
  EXPECT_EQ(c.sampleTimeMs, 100);
  EXPECT_TRUE(c.measActive);
  EXPECT_FALSE(c.measAutoZ);
  EXPECT_TRUE(c.measAmbient);
  EXPECT_EQ(c.gain, 9);
  EXPECT_EQ(c.atime, 29);
  EXPECT_EQ(c.astep, 599);
  EXPECT_EQ(c.tintMs, 50);
  EXPECT_FALSE(VantelUsb::ParseReportLines(kReport, nullptr));
}

TEST(VantelUsbReport, MissingLinesKeepTheOwnersValues)
{
  VantelUsbConfig c;
  c.gain = -5;
  c.brightness = -6;
  // A GAIN line without ASTEP and TINT_MS is not used at all, so gain stays at -5. The SN line is
  // still read, though the report fails for want of other lines.
  EXPECT_FALSE(VantelUsb::ParseReportLines({"SN:A FV:B", "GAIN: 1 ATIME: 2"}, &c));
  EXPECT_EQ(c.sn, "A");
  EXPECT_EQ(c.fv, "B");
  EXPECT_EQ(c.gain, -5);
  EXPECT_EQ(c.brightness, -6);
  // A missing SN line does not stop the parse: the format becomes HEX while the result is false.
  EXPECT_FALSE(VantelUsb::ParseReportLines({"BRIGHTNESS: 50 COLORFORMAT: HEX CANID: 2"}, &c));
  EXPECT_EQ(c.colorFormat, VantelColorFormat::HEX);
}

// Every field of the record but lines and fieldError.
auto fieldsOf(const VantelUsbConfig & c)
{
  // Tuples compare member by member, so two records are checked in one step. A new field of the
  // record has to be added here, or the comparison will not notice it.
  return std::make_tuple(
    c.sn, c.fv, c.brightness, c.colorFormat, c.canId, c.calibEntries, c.calibZ, c.statusLed,
    c.statusLedBrightness, c.sampleTimeMs, c.measActive, c.measAutoZ, c.measAmbient, c.gain,
    c.atime, c.astep, c.tintMs);
}

TEST(VantelUsbReport, NumberFieldThatDoesNotReadFailsTheReportWithTheReadersError)
{
  // Errors start with the field name and use the wording of Python's int() and float(). 4294967296
  // is one above the unsigned 32-bit maximum and 2147483648 one above the signed one; 1e39 is a
  // proper number but exceeds the float range, so it counts as not finite.
  const struct Case
  {
    const char * line;   // takes the place of the report's line of its kind
    const char * error;
  } cases[] = {
    {"BRIGHTNESS: 80x COLORFORMAT: XYZ CANID: 21",
      "BRIGHTNESS: invalid literal for int() with base 10: '80x'"},
    {"BRIGHTNESS: 80 COLORFORMAT: XYZ CANID: -1", "CANID: integer out of range: '-1'"},
    {"BRIGHTNESS: 80 COLORFORMAT: XYZ CANID: 4294967296",
      "CANID: integer out of range: '4294967296'"},
    {"BRIGHTNESS: 8.0 COLORFORMAT: XYZ CANID: 2x",  // the first field that does not read
      "BRIGHTNESS: invalid literal for int() with base 10: '8.0'"},
    {"CALIB: four entries Z: 35.5", "CALIB: invalid literal for int() with base 10: 'four'"},
    {"CALIB: 4 entries Z: 35.5mm", "Z: could not convert string to float: '35.5mm'"},
    {"CALIB: 4 entries Z: nan", "Z: not a finite number: 'nan'"},
    {"CALIB: 4 entries Z: 1e39", "Z: not a finite number: '1e39'"},
    {"STATUSLED: on STATUSLED_BRIGHTNESS: 30",
      "STATUSLED: invalid literal for int() with base 10: 'on'"},
    {"STATUSLED: 1 STATUSLED_BRIGHTNESS: 30%",
      "STATUSLED_BRIGHTNESS: invalid literal for int() with base 10: '30%'"},
    {"SAMPLETIME: 100ms", "SAMPLETIME: invalid literal for int() with base 10: '100ms'"},
    {"SAMPLETIME: 2147483648", "SAMPLETIME: integer out of range: '2147483648'"},
    {"SAMPLETIME: 99999999999999999999",
      "SAMPLETIME: integer out of range: '99999999999999999999'"},
    {"MEASMODE: active=1 auto_z=0x1 ambient=1",
      "auto_z: invalid literal for int() with base 10: '0x1'"},
    {"GAIN: 9 ATIME: 29 ASTEP: 5.99e2 TINT_MS: 50",
      "ASTEP: invalid literal for int() with base 10: '5.99e2'"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.line);
    const std::string kind = std::string(c.line).substr(0, 5);
    std::vector<std::string> report;
    std::vector<std::string> without;
    for (const std::string & line : kReport) {
      const bool replaced = line.compare(0, 5, kind) == 0;
      report.push_back(replaced ? c.line : line);
      if (!replaced) {
        without.push_back(line);
      }
    }
    VantelUsbConfig got;
    // These marks differ from the report's values, so a field written by a bad line stands out.
    // With CANID: -1, the 80 on the same line reads well, yet brightness must stay at -2: a line
    // sets its fields together or not at all.
    got.sampleTimeMs = -1;
    got.brightness = -2;
    got.calibZ = -3.0f;
    VantelUsbConfig expected = got;
    EXPECT_FALSE(VantelUsb::ParseReportLines(report, &got));
    EXPECT_EQ(got.fieldError, c.error);
    EXPECT_EQ(got.lines, report);
    // The bad line set none of its fields; every other line was read.
    (void)VantelUsb::ParseReportLines(without, &expected);
    // The second parse's result is ignored, since it depends on whether the line left out is a
    // required one. The point is that a bad line leaves the fields as if it were absent.
    EXPECT_TRUE(fieldsOf(got) == fieldsOf(expected));
  }
  // Numbers as the checked reader takes them, and a good report clears the last error.
  VantelUsbConfig c;
  c.fieldError = "old";
  // The STATUSLED, MEASMODE and GAIN lines are absent and the report still passes, so those are
  // optional. 007 is decimal 7, -1.5e1 is -15, and the space after a colon may be missing.
  ASSERT_TRUE(VantelUsb::ParseReportLines(
      {"SN: A FV: B", "BRIGHTNESS: +80 COLORFORMAT: RAW CANID: 007", "CALIB: 0 entries Z: -1.5e1",
        "SAMPLETIME:20"}, &c));
  EXPECT_EQ(c.fieldError, "");
  EXPECT_EQ(c.brightness, 80);
  EXPECT_EQ(c.canId, 7u);
  EXPECT_EQ(c.calibZ, -15.0f);
  EXPECT_EQ(c.sampleTimeMs, 20);
}

// The sensor writes '.' as its decimal point. A German process locale, whose decimal point is
// a comma, changes nothing: a comma only ever separates the channels.
TEST_F(VantelUsbTest, NumbersReadTheSameUnderAGermanLocale)
{
  const NumericLocale german(kGermanLocale);
  // Without the locale the cases would pass with a point as decimal sign and prove nothing, so the
  // test is skipped.
  if (!german.comma_decimal_point()) {
    GTEST_SKIP() << kGermanLocale << " is not installed (tools/deps.sh generates it)";
  }
  // In the last case the commas give three channels, 0, 25 and 0.5; a reader that followed the
  // locale would take 0,25 as a quarter.
  const struct
  {
    const char * line;
    bool distValid;
    float distance;
    float xyz[3];
  } cases[] = {
    {"XYZ:0.25,0.5,0.125", false, 0.0f, {0.25f, 0.5f, 0.125f}},
    {"DIST: 12.5   XYZ:1.5,2,3", true, 12.5f, {1.5f, 2.0f, 3.0f}},
    {"DIST:0.75 XYZ:-1.5e-1,2.,.5", true, 0.75f, {-0.15f, 2.0f, 0.5f}},
    {"XYZ:0,25,0.5", false, 0.0f, {0.0f, 25.0f, 0.5f}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.line);
    VantelUsbSample s;
    ASSERT_TRUE(sampleOf(c.line, s));
    EXPECT_TRUE(s.xyzValid);
    EXPECT_EQ(s.distValid, c.distValid);
    // The parsed float must equal the literal exactly. The last case also shows that the 0.75
    // before it does not carry over.
    EXPECT_EQ(s.distance, c.distance);
    EXPECT_EQ(s.xyz[0], c.xyz[0]);
    EXPECT_EQ(s.xyz[1], c.xyz[1]);
    EXPECT_EQ(s.xyz[2], c.xyz[2]);
  }
  VantelUsbConfig config;
  ASSERT_TRUE(VantelUsb::ParseReportLines(kReport, &config));
  EXPECT_EQ(config.calibZ, 35.5f);
}

TEST_F(VantelUsbTest, GetConfigRequiresTheSerialNumberFirst)
{
  std::string report;
  for (const std::string & line : kReport) {
    report += line + "\r\n";
  }
  sensor.answer({{"GETCONFIG", report}});
  VantelUsbConfig c;
  ASSERT_TRUE(driver->GetConfig(&c));
  EXPECT_EQ(c.lines.size(), kReport.size());
  EXPECT_EQ(c.sampleTimeMs, 100);

  // SN now comes second. RequestConfig() fails but hands over the nine lines, and GetConfig()
  // keeps them without parsing, so sn stays empty although its line is there.
  sensor.answer({{"GETCONFIG", "busy\n" + report}});
  std::vector<std::string> lines;
  EXPECT_FALSE(driver->RequestConfig(&lines));
  EXPECT_EQ(lines.size(), kReport.size() + 1);
  VantelUsbConfig d;
  EXPECT_FALSE(driver->GetConfig(&d));
  EXPECT_EQ(d.lines.front(), "busy");
  EXPECT_EQ(d.sn, "");

  sensor.answer({{"GETCONFIG", "SN: X FV: Y\n"}});
  EXPECT_FALSE(driver->GetConfig(&d));
  EXPECT_EQ(d.sn, "X");

  // This adds a second SAMPLETIME line; one number that does not read fails a report that is
  // otherwise complete.
  sensor.answer({{"GETCONFIG", report + "SAMPLETIME: 1e2\r\n"}});
  EXPECT_FALSE(driver->GetConfig(&d));
  EXPECT_EQ(d.fieldError, "SAMPLETIME: invalid literal for int() with base 10: '1e2'");
  EXPECT_EQ(d.sampleTimeMs, 100);  // from the report's good line before it
  EXPECT_FALSE(driver->GetConfig(nullptr));
}

TEST_F(VantelUsbTest, EeReadTakesTheValueAfterTheBracket)
{
  // The prefix sets the base: 0x1F is 31 and 017 is octal 15. 70000 does not fit 16 bits and keeps
  // its low part, 70000 - 65536 = 4464. A reply without ]= holds no value and fails, as in EE
  // 0x0012 = 1, which has no bracket.
  const std::vector<testing::EeReadCase> cases = {
    {"EE[0x0012]=0x1F\n", true, 31},
    {"EE[0x0012]=017\n", true, 15},
    {"EE[0x0012]=70000\n", true, 70000 & 0xFFFF},
    {"EE[0x0012]= 12\n", true, 12},
    {"EE[0x0012] fail\n", false, 0},
    {"err usage: EE.R,addr\n", false, 0},
    {"EE 0x0012 = 1\n", false, 0},
  };
  testing::expectEeReads(sensor, *driver, cases);
}

}  // namespace
}  // namespace korvane_driver
