/*
 * Talks to a sensor over a USB serial text link on which command replies and streamed colour
 * samples share one stream of lines. The link's reader thread passes bytes to handleBytes, which
 * builds lines; handleLine stores recognised samples and queues the remaining lines as replies.
 * Setters check their arguments where a range applies, build a command text and judge the reply by
 * a list of error words. GetConfig parses a report of several lines into a structure. The latest
 * sample crosses threads under sampleMutex. The constructor starts the reader, and commands get
 * replies only while it runs.
 */
#include "korvane_driver/vantel_usb.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "korvane_common/leading_number.hpp"
#include "korvane_driver/vantel_color.hpp"

namespace korvane_driver {

namespace {

using korvane_common::leading_float;
using korvane_common::LeadingFloat;
using usb_text::assignReply;
using usb_text::isBlank;
using usb_text::readFloatField;
using usb_text::readIntegerField;
using usb_text::startsWith;
using usb_text::trimCopy;
using usb_text::withValue;

// The usual waits: up to 500 ms for the first line, then 100 ms of silence ends the reply. Even a
// command answered at once therefore takes at least those 100 ms.
constexpr int kFirstMs = 500;
constexpr int kNextMs = 100;

const char * skipBlanks(const char * p)
{
  while (isBlank(*p)) {
    ++p;
  }
  return p;
}

// The words are in lower case because containsAnyWord lowers only the reply's lines.
const std::vector<std::string> & errorWords()
{
  static const std::vector<std::string> kWords = {
    "err usage", "fail", "unknown command", "not implemented", "deprecated"};
  return kWords;
}

// The terminating null also gives -1, so a loop over digits stops at the end of the string.
int hexDigit(char c)
{
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The numbers of the sensor's text are read with '.' as the decimal point whatever the process
// locale; sscanf's "%f" and strtof would take a German locale's comma instead.

// Three numbers separated by commas, as sscanf("%f,%f,%f") reads them.
bool readThreeFloats(const char * text, float (&values)[3])
{
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      // The comma must directly follow the previous number, so "0.1 ,0.2,0.3" is refused.
      if (*text != ',') {
        return false;
      }
      ++text;
    }
    const LeadingFloat number = leading_float(text);
    // A length of zero means no number was found. Values read before that point stay in the array,
    // so callers must look at the result first.
    if (number.length == 0) {
      return false;
    }
    values[k] = number.value;
    text += number.length;
  }
  return true;
}

// Matches a report line against a format in the manner of sscanf, but hands the fields over
// as texts: a blank in the format matches any run of white space (also none), each field
// (%s, %d, %lu, %f, with an optional width) takes the run of other characters that follows
// (a longer run than the width does not match), and every other character matches itself;
// text after the last field is ignored. The numbers are read afterwards with the checked
// readers, so that a field "100ms" is an error rather than 100.
bool matchFields(const std::string & line, const char * format, std::vector<std::string> & fields)
{
  // False at the end of the line, which stops the loops below without a separate length check.
  const auto space = [&line](std::size_t at) {
      return at < line.size() && std::isspace(static_cast<unsigned char>(line[at]));
    };
  fields.clear();
  std::size_t at = 0;
  for (const char * f = format; *f != '\0'; ++f) {
    if (*f == ' ') {
      while (space(at)) {
        ++at;
      }
    } else if (*f != '%') {
      if (at >= line.size() || line[at] != *f) {
        return false;
      }
      ++at;
    } else {
      std::size_t width = 0;
      // Collects the digits after '%', so "%63s" gives a width of 63. A width of 0 stands for no
      // limit.
      while (std::isdigit(static_cast<unsigned char>(f[1]))) {
        width = width * 10 + static_cast<std::size_t>(*++f - '0');
      }
      // The conversion letters are skipped without regard to type. A format must therefore put a
      // blank or another non-letter after a field, or the literal text behind it would be skipped
      // as well.
      while (std::isalpha(static_cast<unsigned char>(f[1]))) {
        ++f;
      }
      while (space(at)) {
        ++at;
      }
      const std::size_t begin = at;
      while (at < line.size() && !space(at)) {
        ++at;
      }
      if (at == begin || (width != 0 && at - begin > width)) {
        return false;
      }
      fields.push_back(line.substr(begin, at - begin));
    }
  }
  return true;
}

// An int field of the report; see usb_text::readIntegerField.
std::optional<int> intField(const char * key, const std::string & text, std::string & error)
{
  // The bounds are those of int, so the narrowing cast below cannot change the value.
  const auto value = readIntegerField(
    key, text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), error);
  return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

}  // namespace

VantelUsb::VantelUsb(const std::string & devicePath, int baud)
: link(devicePath, baud)
{
  // Started in the body, when all members are built, because the handler may use the line buffer
  // and the sample state at once.
  startReader();
}

VantelUsb::~VantelUsb()
{
  // Stopped explicitly, because the handler uses this object's members. Left to the link's own
  // destructor, the thread could still run after members declared behind the link are gone.
  stopReader();
}

const char * VantelUsb::colorFormatName(VantelColorFormat format)
{
  switch (format) {
    case VantelColorFormat::RAW: return "RAW";
    case VantelColorFormat::SRGB: return "SRGB";
    case VantelColorFormat::HEX: return "HEX";
    case VantelColorFormat::XYZ: return "XYZ";
    default: return "RGB";
  }
}

// The comparison is exact and in upper case. An unknown name becomes RGB rather than an error, the
// same fallback as in colorFormatName.
VantelColorFormat VantelUsb::colorFormatFromName(const std::string & name)
{
  if (name == "RAW") {
    return VantelColorFormat::RAW;
  }
  if (name == "SRGB") {
    return VantelColorFormat::SRGB;
  }
  if (name == "HEX") {
    return VantelColorFormat::HEX;
  }
  if (name == "XYZ") {
    return VantelColorFormat::XYZ;
  }
  return VantelColorFormat::RGB;
}

void VantelUsb::startReader()
{
  // The handler runs on the link's reader thread, not on the caller's.
  link.startReader([this](const unsigned char * data, std::size_t length) {
      handleBytes(data, length);
    });
}

void VantelUsb::stopReader()
{
  link.stopReader();
}

bool VantelUsb::SendCommand(const std::string & command)
{
  return link.SendCommand(command);
}

bool VantelUsb::Command(
  const std::string & command, std::vector<std::string> * lines, int firstTimeoutMs,
  int nextTimeoutMs)
{
  return link.Command(command, lines, firstTimeoutMs, nextTimeoutMs);
}

bool VantelUsb::commandChecked(
  const std::string & command, std::string * reply, int firstTimeoutMs, int nextTimeoutMs)
{
  return link.commandChecked(command, reply, firstTimeoutMs, nextTimeoutMs, errorWords());
}

bool VantelUsb::replyIsError(const std::vector<std::string> & lines)
{
  return usb_text::containsAnyWord(lines, errorWords());
}

// ---- settings -------------------------------------------------------------------------

bool VantelUsb::SetColorFormat(VantelColorFormat format, std::string * reply)
{
  return commandChecked(
    std::string("COLORFORMAT,") + colorFormatName(format), reply, kFirstMs, kNextMs);
}

// A value out of range is refused here without sending anything, and reply then holds the reason
// instead of the sensor's text.
bool VantelUsb::SetBrightness(int percent, std::string * reply)
{
  if (percent < 10 || percent > 100) {
    assignReply(reply, "brightness must be 10..100");
    return false;
  }
  return commandChecked(withValue("BRIGHTNESS,", percent), reply, kFirstMs, kNextMs);
}

bool VantelUsb::SetSampleTimeMs(int milliseconds, std::string * reply)
{
  if (milliseconds < 20 || milliseconds > 2000) {
    assignReply(reply, "sample time must be 20..2000 ms");
    return false;
  }
  return commandChecked(withValue("SAMPLETIME,", milliseconds), reply, kFirstMs, kNextMs);
}

bool VantelUsb::SetStatusLed(bool on, int brightness, std::string * reply)
{
  // The brightness is sent with the off command too, so it is checked in both cases.
  if (brightness < 0 || brightness > 100) {
    assignReply(reply, "status LED brightness must be 0..100");
    return false;
  }
  return commandChecked(
    withValue(on ? "STATUSLED,1," : "STATUSLED,0,", brightness), reply, kFirstMs, kNextMs);
}

bool VantelUsb::SetUsbOverride(bool on, std::string * reply)
{
  return commandChecked(on ? "USBOVERRIDE,1" : "USBOVERRIDE,0", reply, kFirstMs, kNextMs);
}

bool VantelUsb::SetCanId(unsigned int id, std::string * reply)
{
  if (id > 31) {
    assignReply(reply, "CAN ID must be 0..31");
    return false;
  }
  return commandChecked(withValue("CANID,", id), reply, kFirstMs, kNextMs);
}

bool VantelUsb::SetZMm(float zMm, std::string * reply)
{
  // The largest float needs 39 digits before the point; with sign, three decimals and "SETZ," that
  // is 49 characters, so the buffer holds any value. 12.3456 is sent as "SETZ,12.346".
  char text[64];
  std::snprintf(text, sizeof(text), "SETZ,%.3f", static_cast<double>(zMm));
  return commandChecked(text, reply, kFirstMs, kNextMs);
}

bool VantelUsb::SetMeasureModeOff(std::string * reply)
{
  return commandChecked("MEASMODE,OFF", reply, kFirstMs, kNextMs);
}

bool VantelUsb::SetMeasureModeAuto(bool flag, std::string * reply)
{
  return commandChecked(flag ? "MEASMODE,-1,1" : "MEASMODE,-1,0", reply, kFirstMs, kNextMs);
}

// The test uses a tolerance because the text is rounded to three decimals: -1.0004 would be sent
// as "-1.000" and so select automatic Z.
bool VantelUsb::SetMeasureModeFixed(float zMm, bool flag, std::string * reply)
{
  // -1 on the wire selects automatic Z, so a fixed Z must stay clear of it.
  if (std::fabs(static_cast<double>(zMm) + 1.0) < 0.001) {
    assignReply(reply, "fixed Z cannot be -1 mm (reserved for auto Z)");
    return false;
  }
  char text[64];
  std::snprintf(text, sizeof(text), "MEASMODE,%.3f,%d", static_cast<double>(zMm), flag ? 1 : 0);
  return commandChecked(text, reply, kFirstMs, kNextMs);
}

bool VantelUsb::SetBlink(bool on, int a, int b, int c, int d, std::string * reply)
{
  // The off command carries no numbers, so the four values are ignored in that case.
  if (!on) {
    return commandChecked("BLINK,0", reply, kFirstMs, kNextMs);
  }
  char text[80];
  std::snprintf(text, sizeof(text), "BLINK,1,%d,%d,%d,%d", a, b, c, d);
  return commandChecked(text, reply, kFirstMs, kNextMs);
}

bool VantelUsb::SaveSettings(std::string * reply)
{
  // Waits longer than the plain settings do: 2000 ms for the first line and 200 ms between lines.
  return commandChecked("EESAVE", reply, 2000, 200);
}

bool VantelUsb::EeWrite(uint16_t address, uint16_t value, std::string * reply)
{
  return commandChecked(usb_text::eeWriteCommand(address, value), reply, 1000, 100);
}

bool VantelUsb::EeFormat(std::string * reply)
{
  return commandChecked("EEFORMAT", reply, 2000, 200);
}

// ---- identity, configuration, EEPROM ----------------------------------------------------

bool VantelUsb::Identify(std::string * identity)
{
  return link.identify("DEVICE:VANTEL", identity, kFirstMs, kNextMs);
}

// With sampleTimeMs at zero or below, the sensor's sample time is left alone and only the format
// is set.
bool VantelUsb::ConfigureStreaming(VantelColorFormat format, int sampleTimeMs)
{
  if (!link.isOpen()) {
    return false;
  }
  // The second call is made only if the first fails, which gives the sensor one more chance to
  // answer.
  if (!Identify(nullptr) && !Identify(nullptr)) {
    return false;
  }
  const bool ok = SetColorFormat(format);
  if (sampleTimeMs <= 0) {
    return ok;
  }
  // The sample time is sent even if the format failed, since the call stands before ok. The result
  // is true only if both worked.
  return SetSampleTimeMs(sampleTimeMs) && ok;
}

// The reply counts as a report only if its first line starts with "SN:". The lines are handed over
// in any case, so a caller can show what came instead.
bool VantelUsb::RequestConfig(std::vector<std::string> * lines)
{
  std::vector<std::string> received;
  const bool answered = Command("GETCONFIG", &received, kFirstMs, 150);
  // answered is tested first because front() needs at least one line. The check also has to
  // precede the move below, which empties received.
  const bool ok = answered && startsWith(received.front(), "SN:");
  if (lines != nullptr) {
    *lines = std::move(received);
  }
  return ok;
}

bool VantelUsb::GetConfig(VantelUsbConfig * config)
{
  if (config == nullptr) {
    return false;
  }
  std::vector<std::string> lines;
  if (!RequestConfig(&lines)) {
    // Without a report only the lines and the error are replaced; the other fields keep their
    // earlier values. An empty fieldError together with a false result shows that no field was at
    // fault.
    config->lines = lines;
    config->fieldError.clear();
    return false;
  }
  return ParseReportLines(lines, config);
}

// Succeeds only if the serial number line and the brightness line were both read and no field
// failed. The other known lines are optional and unknown ones are skipped. A field whose line is
// absent keeps the value it had before the call, and the order of the lines does not matter.
bool VantelUsb::ParseReportLines(const std::vector<std::string> & lines, VantelUsbConfig * config)
{
  if (config == nullptr) {
    return false;
  }
  config->lines = lines;
  config->fieldError.clear();
  bool haveSerial = false;
  bool haveBrightness = false;
  std::vector<std::string> f;
  for (const std::string & line : lines) {
    // A line of a known form whose number does not read sets none of its fields, ends its
    // turn and makes the report fail with the reader's error.
    std::string error;
    if (matchFields(line, "SN: %63s FV: %31s", f)) {
      config->sn = f[0];
      config->fv = f[1];
      haveSerial = true;
    } else if (matchFields(line, "BRIGHTNESS: %d COLORFORMAT: %31s CANID: %lu", f)) {
      const auto brightness = intField("BRIGHTNESS", f[0], error);
      const auto id =
        readIntegerField("CANID", f[2], 0, std::numeric_limits<uint32_t>::max(), error);
      // Both numbers must be good before any field is set, so a line is taken whole or not at all.
      // The other multi-field lines follow the same rule.
      if (brightness && id) {
        config->brightness = *brightness;
        config->colorFormat = colorFormatFromName(f[1]);
        config->canId = static_cast<uint32_t>(*id);
        haveBrightness = true;
      }
    } else if (matchFields(line, "CALIB: %d entries Z: %f", f)) {
      const auto entries = intField("CALIB", f[0], error);
      const auto z = readFloatField("Z", f[1], error);
      if (entries && z) {
        config->calibEntries = *entries;
        config->calibZ = *z;
      }
    } else if (matchFields(line, "STATUSLED: %d STATUSLED_BRIGHTNESS: %d", f)) {
      const auto on = intField("STATUSLED", f[0], error);
      const auto brightness = intField("STATUSLED_BRIGHTNESS", f[1], error);
      if (on && brightness) {
        config->statusLed = *on != 0;
        config->statusLedBrightness = *brightness;
      }
    } else if (matchFields(line, "SAMPLETIME: %d", f)) {
      // The condition tests whether a value was read, not whether it is non-zero, so a sample time
      // of 0 is stored.
      if (const auto ms = intField("SAMPLETIME", f[0], error)) {
        config->sampleTimeMs = *ms;
      }
    } else if (matchFields(line, "MEASMODE: active=%d auto_z=%d ambient=%d", f)) {
      const auto active = intField("active", f[0], error);
      const auto autoZ = intField("auto_z", f[1], error);
      const auto ambient = intField("ambient", f[2], error);
      if (active && autoZ && ambient) {
        config->measActive = *active != 0;
        config->measAutoZ = *autoZ != 0;
        config->measAmbient = *ambient != 0;
      }
    } else if (matchFields(line, "GAIN: %d ATIME: %d ASTEP: %d TINT_MS: %d", f)) {
      const auto gain = intField("GAIN", f[0], error);
      const auto atime = intField("ATIME", f[1], error);
      const auto astep = intField("ASTEP", f[2], error);
      const auto tint = intField("TINT_MS", f[3], error);
      if (gain && atime && astep && tint) {
        config->gain = *gain;
        config->atime = *atime;
        config->astep = *astep;
        config->tintMs = *tint;
      }
    }
    // Keeps the first failure of the whole report. For "SAMPLETIME: 100ms" the field "100ms" is
    // refused, sampleTimeMs stays as it was and the remaining lines are still read.
    if (!error.empty() && config->fieldError.empty()) {
      config->fieldError = error;
    }
  }
  return haveSerial && haveBrightness && config->fieldError.empty();
}

// Needs an answer, no error word in it and a line such as "EE[0x0010]=0x00FF", which gives 255.
// value is written only when all three hold.
bool VantelUsb::EeRead(uint16_t address, unsigned short * value)
{
  std::vector<std::string> lines;
  return Command(usb_text::eeReadCommand(address), &lines, kFirstMs, kNextMs) &&
         !replyIsError(lines) && usb_text::parseEeReadReply(lines, "EE[", "]=", value);
}

bool VantelUsb::EnterDfu()
{
  // No reply is awaited, so true means only that the text was written to the port.
  return link.sendOnly("DFU");
}

// Gives a copy of the newest stored sample and does not consume it. Repeated calls may return the
// same one; a changed seq shows a new sample.
bool VantelUsb::ReadLatestSample(VantelUsbSample * sample)
{
  if (sample == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> lock(sampleMutex);
  if (!haveData) {
    return false;
  }
  *sample = latestSample;
  return true;
}

// ---- reader side ----------------------------------------------------------------------

void VantelUsb::handleBytes(const unsigned char * data, std::size_t length)
{
  // Holds finished lines only. An unfinished one stays in the member lineBuffer until a later call
  // brings its newline.
  std::string line;
  for (std::size_t i = 0; i < length; ++i) {
    if (usb_text::takeTextLine(lineBuffer, data[i], kMaxLineLength, line)) {
      handleLine(line);
    }
  }
}

void VantelUsb::handleLine(const std::string & line)
{
  const std::string text = trimCopy(line);
  // Sample and status lines stop here, so streaming does not mix them into the reply of a command
  // in progress.
  if (text.empty() || parseSampleLine(text)) {
    return;
  }
  link.queueReply(text);
}

bool VantelUsb::parseSampleLine(const std::string & line)
{
  // Status lines the sensor prints while streaming.
  if (startsWith(line, "TCS3448 ALS frame") || startsWith(line, "Cycle ")) {
    return true;
  }
  // Filled locally and published only at the end, so a line that fails halfway leaves the previous
  // sample in place.
  VantelUsbSample sample;
  const char * p = line.c_str();
  const bool hasDistance = startsWith(line, "DIST:");
  if (hasDistance) {
    // 5 is the length of "DIST:". For "DIST:12.5 RGB:1,2,3" the distance is 12.5 and p moves on to
    // "RGB:1,2,3".
    const char * number = p + 5;
    const LeadingFloat distance = leading_float(number);
    // inf and nan read as numbers too; such a distance is no reading.
    sample.distValid = distance.length != 0 && std::isfinite(distance.value);
    sample.distance = sample.distValid ? distance.value : 0.0f;
    p = skipBlanks(number + distance.length);
  }
  // A copy for the prefix tests only. p points at the same text within line, so the offsets below
  // count from p.
  const std::string rest(p);
  bool ok = false;
  if (startsWith(rest, "XYZ:")) {
    sample.format = VantelColorFormat::XYZ;
    float * xyz = sample.xyz;
    // inf and nan read as numbers too: a sample with such a channel is not a valid reading.
    if (readThreeFloats(p + 4, sample.xyz) && std::isfinite(xyz[0]) && std::isfinite(xyz[1]) &&
      std::isfinite(xyz[2]))
    {
      sample.xyzValid = true;
      // An XYZ sample also gets an sRGB colour worked out here, so both are marked valid.
      VantelXyzToSrgb(xyz[0], xyz[1], xyz[2], &sample.srgb[0], &sample.srgb[1], &sample.srgb[2]);
      sample.srgbValid = true;
      ok = true;
    }
  } else if (startsWith(rest, "SRGB:")) {
    sample.format = VantelColorFormat::SRGB;
    unsigned r = 0;
    unsigned g = 0;
    unsigned b = 0;
    // All three numbers must be read; with fewer the line is consumed but not stored.
    if (std::sscanf(p + 5, "%u,%u,%u", &r, &g, &b) == 3) {
      sample.srgb[0] = static_cast<uint8_t>(r & 0xFFu);
      sample.srgb[1] = static_cast<uint8_t>(g & 0xFFu);
      sample.srgb[2] = static_cast<uint8_t>(b & 0xFFu);
      sample.srgbValid = true;
      ok = true;
    }
  } else if (startsWith(rest, "HEX:")) {
    sample.format = VantelColorFormat::HEX;
    // Whatever stands between "HEX:" and the '#' is skipped.
    const char * hash = std::strchr(p, '#');
    if (hash != nullptr) {
      uint32_t value = 0;
      int digits = 0;
      for (const char * q = hash + 1; hexDigit(*q) >= 0; ++q, ++digits) {
        // The mask keeps the value to 28 bits however long the run of digits is; six digits need
        // only 24 and are not affected. "#FF8000" becomes 255, 128, 0.
        value = ((value << 4) | static_cast<uint32_t>(hexDigit(*q))) & 0x0FFFFFFFu;
      }
      // Exactly six digits are required, so both a shortened and an overlong colour are dropped.
      if (digits == 6) {
        sample.srgb[0] = static_cast<uint8_t>((value >> 16) & 0xFFu);
        sample.srgb[1] = static_cast<uint8_t>((value >> 8) & 0xFFu);
        sample.srgb[2] = static_cast<uint8_t>(value & 0xFFu);
        sample.srgbValid = true;
        ok = true;
      }
    }
  } else if (startsWith(rest, "RGB:")) {
    sample.format = VantelColorFormat::RGB;
    unsigned r = 0;
    unsigned g = 0;
    unsigned b = 0;
    if (std::sscanf(p + 4, "%u,%u,%u", &r, &g, &b) == 3) {
      sample.rgb[0] = static_cast<uint16_t>(r & 0xFFFFu);
      sample.rgb[1] = static_cast<uint16_t>(g & 0xFFFFu);
      sample.rgb[2] = static_cast<uint16_t>(b & 0xFFFFu);
      sample.rgbValid = true;
      ok = true;
    }
  } else if (startsWith(rest, "RAW")) {
    sample.format = VantelColorFormat::RAW;
    // Both "RAW:" and "RAW@tag:" are accepted; the channel values start after the colon in either
    // form.
    const char * colon = std::strchr(p, ':');
    bool tagRead = true;
    // The prefix "RAW" has matched, so p[3] is at worst the terminating null.
    if (p[3] == '@') {
      // The tag runs to the colon; one that does not read leaves the line unstored.
      const std::string tag = colon != nullptr ? std::string(p + 4, colon) : std::string(p + 4);
      std::string ignored;
      const auto value = readIntegerField(
        "RAW@", tag, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
        ignored);
      tagRead = value.has_value();
      sample.rawTag = value ? static_cast<int32_t>(*value) : -1;
    }
    if (colon != nullptr && tagRead) {
      const char * q = colon + 1;
      int count = 0;
      while (count < 18) {
        q = skipBlanks(q);
        // A digit is demanded first because strtoul would also accept a sign, and would not move
        // on if there were no number.
        if (!std::isdigit(static_cast<unsigned char>(*q))) {
          break;
        }
        char * end = nullptr;
        const unsigned long v = std::strtoul(q, &end, 10);
        sample.rawChannels[count++] = static_cast<uint16_t>(v & 0xFFFFu);
        q = end;
        // Blanks and commas may separate the values in any mixture.
        while (isBlank(*q) || *q == ',') {
          ++q;
        }
      }
      // A line with fewer than 18 channels is not stored; numbers after the eighteenth are
      // ignored.
      if (count == 18) {
        sample.rawValid = true;
        ok = true;
      }
    }
  } else {
    // A distance alone is data too, though not a sample worth storing.
    return hasDistance;
  }
  if (ok) {
    // The lock covers only the store, not the parsing. Count, sample and haveData change together,
    // so ReadLatestSample never sees a sample with another one's number.
    std::lock_guard<std::mutex> lock(sampleMutex);
    ++sampleCount;
    sample.seq = sampleCount;
    latestSample = sample;
    haveData = true;
  }
  // True means that the line was consumed, not that a sample was stored: a damaged "XYZ:" line
  // also ends here and so does not appear among the replies.
  return true;
}

}  // namespace korvane_driver
