/*
 * Talks to a distance sensor over a serial link that carries command replies, JSON data lines and
 * binary frames in one byte stream. The link hands received bytes to the stream object, which
 * splits them: frames of either format go to storeFrame, which keeps just the newest, and other
 * non-blank text lines go back to the link as command replies. Setting methods send text through
 * the link and judge the answer by a fixed list of error words. The stored frame is shared between
 * the reading side and callers, so frameMutex guards it.
 */
#include "korvane_driver/kestro_usb.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "korvane_common/conversions.hpp"

namespace korvane_driver {

namespace {

using usb_text::assignReply;
using usb_text::isBlank;
using usb_text::joinLines;
using usb_text::lowerCopy;
using usb_text::startsWith;
using usb_text::trimCopy;
using usb_text::withValue;

constexpr int kShortFirstMs = 500;
constexpr int kShortNextMs = 100;

// Bytes per zone of the per-zone arrays, in flag-bit order.
constexpr std::size_t kEntrySize[8] = {2, 2, 2, 4, 4, 1, 1, 1};

// Adds up the arrays whose flag bit is set. Flags 0x09 with 16 zones select bits 0 and 3, which
// gives 2 * 16 + 4 * 16 = 96 bytes.
std::size_t payloadSize(uint8_t flags, std::size_t zones)
{
  std::size_t size = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if ((flags & (1u << bit)) != 0) {
      size += kEntrySize[bit] * zones;
    }
  }
  return size;
}

// Builds the value from the last byte down, so the host's byte order does not matter: bytes 34 12
// give 0x12, then 0x1234. The result holds at most four bytes.
uint32_t readLittleEndian(const unsigned char * bytes, std::size_t size)
{
  uint32_t value = 0;
  for (std::size_t i = size; i > 0; --i) {
    value = (value << 8) | bytes[i - 1];
  }
  return value;
}

// The decimal integer after the first ':' that follows the first occurrence of key.
bool readKeyedInteger(const std::string & line, const char * key, long long & value)
{
  const std::size_t at = line.find(key);
  if (at == std::string::npos) {
    return false;
  }
  const std::size_t colon = line.find(':', at + std::strlen(key));
  if (colon == std::string::npos) {
    return false;
  }
  const char * begin = line.c_str() + colon + 1;
  char * end = nullptr;
  value = std::strtoll(begin, &end, 10);
  // Without digits after the colon strtoll leaves end at begin and the read fails. Text after the
  // digits is accepted, so a comma or brace may follow.
  return end != begin;
}

// The zone mask of the report: hexadecimal digits, with or without "0x", that fit 64 bits;
// otherwise nothing and, while error is empty, the reason in the words of the decimal
// readers.
std::optional<uint64_t> readHexField(
  const std::string & key, const std::string & text, std::string & error)
{
  // from_chars takes no 0x prefix, so it is stepped over: 0x1F is read from the 1 and gives 31. A
  // bare 0x leaves nothing to read and is refused.
  std::size_t at = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    at = 2;
  }
  uint64_t value = 0;
  const char * begin = text.data() + at;
  const char * end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(begin, end, value, 16);
  if (status == std::errc() && stop == end && begin != end) {
    return value;
  }
  if (error.empty()) {
    error = key + ": " +
      (status == std::errc::result_out_of_range ? "integer out of range: " :
      "invalid literal for int() with base 16: ") + korvane_common::quoted_text(text);
  }
  return std::nullopt;
}

// One list serves commandChecked and replyIsError, so settings and EEPROM reads recognise a
// refusal in the same way. The static vector outlives the call, which makes the returned reference
// valid.
const std::vector<std::string> & errorWords()
{
  static const std::vector<std::string> kWords = {
    "fail", "invalid", "requires", "unknown command", "not implemented"};
  return kWords;
}

}  // namespace

// The callbacks capture this and reach into link and the frame store, so reading starts only in
// the body, when those members exist.
KestroUsb::KestroUsb(const std::string & devicePath, int baud)
: stream([this](const KestroUsbFrame & frame) {storeFrame(frame);},
    [this](const std::string & line) {link.queueReply(line);}),
  link(devicePath, baud)
{
  startReader();
}

// Reading stops before the members are destroyed, because the read callback uses stream, which in
// turn calls link and storeFrame.
KestroUsb::~KestroUsb()
{
  stopReader();
}

void KestroUsb::startReader()
{
  link.startReader([this](const unsigned char * data, std::size_t length) {
      stream.consume(data, length);
    });
}

void KestroUsb::stopReader()
{
  link.stopReader();
}

bool KestroUsb::SendCommand(const std::string & command)
{
  return link.SendCommand(command);
}

bool KestroUsb::Command(
  const std::string & command, std::vector<std::string> * lines, int firstTimeoutMs,
  int nextTimeoutMs)
{
  return link.Command(command, lines, firstTimeoutMs, nextTimeoutMs);
}

bool KestroUsb::commandChecked(
  const std::string & command, std::string * reply, int firstTimeoutMs, int nextTimeoutMs)
{
  return link.commandChecked(command, reply, firstTimeoutMs, nextTimeoutMs, errorWords());
}

bool KestroUsb::replyIsError(const std::vector<std::string> & lines)
{
  return usb_text::containsAnyWord(lines, errorWords());
}

// ---- settings -------------------------------------------------------------------------

bool KestroUsb::SetVerbose(bool on, std::string * reply)
{
  return commandChecked(on ? "VERBOSE,1" : "VERBOSE,0", reply, kShortFirstMs, kShortNextMs);
}

bool KestroUsb::SetDataFormatJson(bool json, std::string * reply)
{
  return commandChecked(
    json ? "DATAFORMAT,JSON" : "DATAFORMAT,BIN", reply, kShortFirstMs, kShortNextMs);
}

bool KestroUsb::SetFrequency(int hz, std::string * reply)
{
  if (hz < 1 || hz > 60) {
    assignReply(reply, "frequency must be 1..60 Hz (1..15 Hz at 64 zones)");
    return false;
  }
  return commandChecked(withValue("FREQ,", hz), reply, kShortFirstMs, kShortNextMs);
}

bool KestroUsb::SetOdr(int hz, std::string * reply)
{
  if (hz < 1 || hz > 60) {
    assignReply(reply, "ODR must be 1..60 Hz (1..15 Hz at 64 zones)");
    return false;
  }
  return commandChecked(withValue("ODR,", hz), reply, kShortFirstMs, kShortNextMs);
}

bool KestroUsb::SetResolution(int zones, std::string * reply)
{
  if (zones != 16 && zones != 64) {
    assignReply(reply, "resolution must be 16 or 64");
    return false;
  }
  // The sensor reconfigures its ranging before it answers.
  return commandChecked(withValue("RESOLUTION,", zones), reply, 2000, 500);
}

bool KestroUsb::SetSharpen(int value, std::string * reply)
{
  if (value < 0 || value > 100) {
    assignReply(reply, "sharpen must be 0..100");
    return false;
  }
  return commandChecked(withValue("SHARPEN,", value), reply, kShortFirstMs, kShortNextMs);
}

bool KestroUsb::SetSmoothKQ8(int k, std::string * reply)
{
  if (k < 0 || k > 255) {
    assignReply(reply, "smoothing K must be 0..255");
    return false;
  }
  return commandChecked(withValue("SMOOTHKQ8,", k), reply, kShortFirstMs, kShortNextMs);
}

bool KestroUsb::SetZoneMask(uint64_t mask, std::string * reply)
{
  // Nine characters of prefix, up to sixteen hexadecimal digits and the terminator need 26 bytes.
  // A mask of 255 is sent as ZONEMASK,FF.
  char text[32];
  std::snprintf(text, sizeof(text), "ZONEMASK,%llX", static_cast<unsigned long long>(mask));
  return commandChecked(text, reply, kShortFirstMs, kShortNextMs);
}

bool KestroUsb::SetCanId(int id, std::string * reply)
{
  if (id < 0 || id > 63) {
    assignReply(reply, "CAN ID must be 0..63");
    return false;
  }
  return commandChecked(withValue("CANID,", id), reply, kShortFirstMs, kShortNextMs);
}

bool KestroUsb::EeWrite(uint16_t address, uint16_t value, std::string * reply)
{
  return commandChecked(
    usb_text::eeWriteCommand(address, value), reply, kShortFirstMs, kShortNextMs);
}

bool KestroUsb::EeFormat(std::string * reply)
{
  return commandChecked("EE.FORMAT", reply, 2000, 200);
}

// ---- identity, configuration, EEPROM ----------------------------------------------------

bool KestroUsb::Identify(std::string * identity)
{
  return link.identify("DEVICE:KESTRO", identity, kShortFirstMs, kShortNextMs);
}

bool KestroUsb::Ping()
{
  std::vector<std::string> lines;
  // front() relies on Command returning true only with at least one line stored. The exact
  // comparison works because handleTextByte trims lines before they are queued.
  return Command("KESTRO", &lines, kShortFirstMs, kShortNextMs) && lines.front() == "YES";
}

bool KestroUsb::ConfigureStreaming(int odrHz, bool verbose)
{
  if (!link.isOpen()) {
    return false;
  }
  // Any answer shows the sensor is there; its text is not compared.
  if (!Command("IDENTITY", nullptr, kShortFirstMs, kShortNextMs) &&
    !Command("IDENTITY", nullptr, kShortFirstMs, kShortNextMs))
  {
    return false;
  }
  // Every step is sent even when an earlier one failed.
  bool ok = SetVerbose(verbose);
  // The call stands to the left of && because with ok first, an earlier failure would
  // short-circuit and this setting would not be sent.
  ok = SetDataFormatJson(false) && ok;
  if (odrHz > 0) {
    ok = SetOdr(odrHz) && ok;
  }
  return ok;
}

// Picks the reply line that begins with SN:. If there is none, reportLine receives the whole reply
// joined together and the result is false, so the caller can still show what came back. It stays
// empty when the command itself fails.
bool KestroUsb::RequestConfig(std::string * reportLine)
{
  if (reportLine == nullptr) {
    return false;
  }
  reportLine->clear();
  std::vector<std::string> lines;
  if (!Command("GETCONFIG", &lines, kShortFirstMs, kShortNextMs)) {
    return false;
  }
  for (const std::string & line : lines) {
    if (startsWith(line, "SN:")) {
      *reportLine = line;
      return true;
    }
  }
  *reportLine = joinLines(lines);
  return false;
}

bool KestroUsb::GetConfig(KestroUsbConfig * config)
{
  if (config == nullptr) {
    return false;
  }
  std::string line;
  if (!RequestConfig(&line)) {
    config->raw = line;
    config->fieldError.clear();
    return false;
  }
  return ParseReportLine(line, config);
}

// Finds the ten keys in their fixed order, cuts out the text between them, then converts it. After
// a false result, an empty fieldError means that a key was not found, and text in it means that a
// number could not be read.
bool KestroUsb::ParseReportLine(const std::string & line, KestroUsbConfig * config)
{
  if (config == nullptr) {
    return false;
  }
  config->raw = line;
  config->fieldError.clear();
  static const char * const kKeys[10] = {
    "SN:", "FV:", "V:", "DF:", "ODR:", "SR:", "SSP:", "SSK:", "CAN_ID:", "ZM:"};
  std::size_t keyStart[10];
  std::size_t keyEnd[10];
  for (int i = 0; i < 10; ++i) {
    const std::size_t keyLength = std::strlen(kKeys[i]);
    if (i == 0) {
      keyStart[0] = line.find(kKeys[0]);
      if (keyStart[0] == std::string::npos) {
        return false;
      }
    } else {
      // A later key is a blank followed by the key, at or after the end of the previous
      // key (an empty value leaves just the blank between two keys).
      std::size_t from = keyEnd[i - 1] + 1;
      std::size_t found = std::string::npos;
      while ((found = line.find(kKeys[i], from)) != std::string::npos) {
        // The blank test keeps a key's letters inside a value from matching. The index is valid
        // because from lies past the previous key, so found is never 0.
        if (isBlank(line[found - 1])) {
          break;
        }
        from = found + 1;
      }
      if (found == std::string::npos) {
        return false;
      }
      keyStart[i] = found;
    }
    keyEnd[i] = keyStart[i] + keyLength;
  }
  std::string value[10];
  for (int i = 0; i < 10; ++i) {
    // The value ends before the blank ahead of the next key. In "SN:12 FV:3" the keys start at 0
    // and 6, so the first value spans 3 to 5 and is 12. For an empty value end equals keyEnd and
    // the length is 0.
    const std::size_t end = i < 9 ? keyStart[i + 1] - 1 : line.size();
    value[i] = trimCopy(line.substr(keyEnd[i], end > keyEnd[i] ? end - keyEnd[i] : 0));
  }
  // Every number is read before any field is set, so a report with a field that does not
  // read changes nothing but raw and fieldError.
  std::string error;
  int numbers[5] = {};
  for (int i = 4; i < 9; ++i) {
    const std::string key(kKeys[i], std::strlen(kKeys[i]) - 1);
    const auto number = usb_text::readIntegerField(
      key, value[i], std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), error);
    numbers[i - 4] = number ? static_cast<int>(*number) : 0;
  }
  const auto zoneMask = readHexField("ZM", value[9], error);
  // readHexField leaves error filled whenever it returns nothing, so zoneMask holds a value once
  // this test is passed.
  if (!error.empty()) {
    config->fieldError = error;
    return false;
  }
  config->sn = value[0];
  config->fv = value[1];
  config->verbose = lowerCopy(value[2]) == "enabled";
  config->json = lowerCopy(value[3]) == "json";
  config->odr = numbers[0];
  config->sr = numbers[1];
  config->ssp = numbers[2];
  config->ssk = numbers[3];
  config->canId = numbers[4];
  config->zoneMask = *zoneMask;
  return true;
}

bool KestroUsb::EeRead(uint16_t address, unsigned short * value)
{
  std::vector<std::string> lines;
  return Command(usb_text::eeReadCommand(address), &lines, kShortFirstMs, kShortNextMs) &&
         !replyIsError(lines) && usb_text::parseEeReadReply(lines, "EE.R", "= ", value);
}

bool KestroUsb::EeDumpConfig(std::vector<std::string> * lines)
{
  return Command("EE.DUMPCONFIG", lines, 1000, 200);
}

bool KestroUsb::EnterDfu()
{
  return link.sendOnly("DFU");
}

// ---- latest frame ---------------------------------------------------------------------

int KestroUsb::ReadLatestFdist(
  unsigned char * seq, unsigned char * zones, short * distances, int capacity)
{
  // Unusable arguments and the time before the first frame both give 0, with seq and zones left
  // unwritten. Reading does not use the frame up: a repeated call can return the same data, and
  // seq helps to tell frames apart.
  if (distances == nullptr || capacity <= 0) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(frameMutex);
  if (!haveData) {
    return 0;
  }
  // zones reports the frame's full count even when capacity cuts the copy short: a 64-zone frame
  // with room for 16 returns 16 and sets zones to 64.
  const int count = std::min<int>(latestFrame.zones, capacity);
  std::copy(latestFrame.fdist, latestFrame.fdist + count, distances);
  if (seq != nullptr) {
    *seq = latestFrame.seq;
  }
  if (zones != nullptr) {
    *zones = latestFrame.zones;
  }
  return count;
}

bool KestroUsb::ReadLatestFrame(KestroUsbFrame * frame)
{
  if (frame == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> lock(frameMutex);
  if (!haveData) {
    return false;
  }
  *frame = latestFrame;
  return true;
}

// ---- reader side ----------------------------------------------------------------------

KestroUsbStream::KestroUsbStream(
  std::function<void(const KestroUsbFrame &)> onFrame,
  std::function<void(const std::string &)> onLine)
: onFrame(std::move(onFrame)), onLine(std::move(onLine))
{
}

// Reads may be cut at any point: bytes are appended and scanned from the front, and what cannot be
// decided yet stays for the next call. rxBuffer and lineBuffer are not locked here, so calls must
// not overlap.
void KestroUsbStream::consume(const unsigned char * data, std::size_t length)
{
  rxBuffer.insert(rxBuffer.end(), data, data + length);
  std::size_t pos = 0;
  while (pos < rxBuffer.size()) {
    if (rxBuffer[pos] != 0xA5) {
      handleTextByte(rxBuffer[pos]);
      ++pos;
      continue;
    }
    if (pos + 1 == rxBuffer.size()) {
      break;  // may be the start of a frame: keep it for the next read
    }
    if (rxBuffer[pos + 1] != 0x5A) {
      // Only the 0xA5 is dropped, as the next byte may itself begin a frame: in A5 A5 5A the
      // second A5 is the start.
      ++pos;
      continue;
    }
    const std::size_t used = tryParseFrame(pos);
    if (used == 0) {
      break;
    }
    pos += used;
  }
  rxBuffer.erase(rxBuffer.begin(), rxBuffer.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Returns the number of bytes to skip, or 0 to wait for more. The header is judged as soon as its
// eight bytes are present, so a false start is dropped without waiting for the length it claims.
std::size_t KestroUsbStream::tryParseFrame(std::size_t start)
{
  const std::size_t available = rxBuffer.size() - start;
  if (available < 8) {
    return 0;
  }
  const unsigned char * header = rxBuffer.data() + start;
  // The length field counts what follows the first four bytes. For 16 zones and flags 0x01 it is
  // 36, so the frame has 40 bytes: 8 of header and 32 of distances.
  const std::size_t frameSize = readLittleEndian(header + 2, 2) + 4;
  const uint8_t version = header[4];
  const uint8_t zones = header[6];
  const uint8_t flags = header[7];
  // A bad header costs only the two magic bytes: the rest is scanned again as ordinary
  // bytes, so a real frame that follows closely is still found.
  if (version != 1 || zones < 1 || zones > 64 || (flags & 0x01) == 0 || frameSize < 8 ||
    frameSize > kMaxFrameSize)
  {
    return 2;
  }
  // The length must agree with flags and zones, which keeps the copy loop below inside the frame.
  // frameSize is at least 8 here, so the subtraction cannot wrap.
  if (payloadSize(flags, zones) != frameSize - 8) {
    return 2;
  }
  if (available < frameSize) {
    return 0;
  }
  KestroUsbFrame frame;
  frame.seq = header[5];
  frame.zones = zones;
  frame.flags = flags;
  const unsigned char * p = header + 8;
  for (int bit = 0; bit < 8; ++bit) {
    if ((flags & (1u << bit)) == 0) {
      continue;
    }
    const std::size_t size = kEntrySize[bit];
    // p moves on only for arrays that are present, as they lie packed in bit order. The signed
    // casts restore negative values: 0xFFFF in array 0 becomes -1.
    for (std::size_t z = 0; z < zones; ++z, p += size) {
      const uint32_t v = readLittleEndian(p, size);
      switch (bit) {
        case 0: frame.fdist[z] = static_cast<int16_t>(v); break;
        case 1: frame.aux1[z] = static_cast<int16_t>(v); break;
        case 2: frame.aux2[z] = static_cast<uint16_t>(v); break;
        case 3: frame.aux3[z] = v; break;
        case 4: frame.aux4[z] = v; break;
        case 5: frame.aux5[z] = static_cast<uint8_t>(v); break;
        case 6: frame.aux6[z] = static_cast<uint8_t>(v); break;
        default: frame.aux7[z] = static_cast<uint8_t>(v); break;
      }
    }
  }
  // A text line interrupted by a frame is not a line the sensor meant.
  lineBuffer.clear();
  onFrame(frame);
  return frameSize;
}

void KestroUsbStream::handleTextByte(unsigned char byte)
{
  std::string line;
  if (!usb_text::takeTextLine(lineBuffer, byte, kMaxLineLength, line)) {
    return;
  }
  const std::string text = trimCopy(line);
  if (text.empty()) {
    return;
  }
  if (text[0] == '{') {
    // Data, never a reply, whether or not it parses.
    KestroUsbFrame frame;
    if (parseJsonFrame(text, &frame)) {
      onFrame(frame);
    }
    return;
  }
  onLine(text);
}

bool KestroUsbStream::parseJsonFrame(const std::string & line, KestroUsbFrame * out)
{
  // The sensor's JSON lines are matched by key search rather than parsed as JSON: the
  // keys are taken at their first occurrence and the distances may be separated by blanks
  // as well as commas, which a strict JSON parser would reject.
  long long type = 0;
  long long streamCount = 0;
  long long zones = 0;
  if (!readKeyedInteger(line, "\"type\"", type) || type != 1) {
    return false;
  }
  if (!readKeyedInteger(line, "\"streamcount\"", streamCount)) {
    return false;
  }
  if (!readKeyedInteger(line, "\"zones\"", zones) || zones < 1 || zones > 64) {
    return false;
  }
  const std::size_t key = line.find("\"fdist\"");
  if (key == std::string::npos) {
    return false;
  }
  const std::size_t bracket = line.find('[', key);
  if (bracket == std::string::npos) {
    return false;
  }
  // Filled aside and copied to out only at the end, so a line that fails halfway leaves the
  // caller's frame alone.
  KestroUsbFrame frame;
  // Keeps the low eight bits to match the one-byte sequence number of binary frames: a streamcount
  // of 300 becomes 44.
  frame.seq = static_cast<uint8_t>(streamCount & 0xFF);
  frame.zones = static_cast<uint8_t>(zones);
  frame.flags = 0x01;
  const char * p = line.c_str() + bracket + 1;
  for (long long z = 0; z < zones; ++z) {
    while (isBlank(*p)) {
      ++p;
    }
    char * end = nullptr;
    const long long v = std::strtoll(p, &end, 10);
    // A list shorter than zones fails here, since strtoll finds no digits at the closing bracket.
    // Numbers beyond zones are not read.
    if (end == p) {
      return false;
    }
    frame.fdist[z] = static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
    p = end;
    while (isBlank(*p) || *p == ',') {
      ++p;
    }
  }
  *out = frame;
  return true;
}

// Takes frames from both the binary and the JSON path. Each overwrites the one before, so a slow
// caller misses frames instead of falling behind.
void KestroUsb::storeFrame(const KestroUsbFrame & frame)
{
  std::lock_guard<std::mutex> lock(frameMutex);
  latestFrame = frame;
  // Entries past the frame's zones are set to -1, so a 16-zone frame leaves no meaningful-looking
  // distances in entries 16 to 63.
  std::fill(latestFrame.fdist + latestFrame.zones, latestFrame.fdist + 64, int16_t{-1});
  haveData = true;
}

}  // namespace korvane_driver
