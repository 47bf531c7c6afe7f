/*
 * Drives a sensor over CAN: settings and queries go out as command frames, and measurements come
 * from telemetry frames. The command methods pack their arguments low byte first and go through
 * SendCommand, which marks old acknowledgements as fetched, writes the frame and waits for a new
 * acknowledgement carrying the same command byte. That frame supplies both the status they return
 * and an optional 32-bit value. Read and ReadXyz work on received frames without sending a
 * command. Frame identifiers follow from the current CAN id, so a successful SetCanId moves all
 * later traffic of the object to the new addresses.
 */
#include "korvane_driver/vantel.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "can_sensor_link.hpp"

namespace korvane_driver {

namespace {

using can_link::frameLength;
using can_link::kBit31;
using can_link::readI16;
using can_link::readU32;

constexpr uint32_t kBaseId = 0x04090000u;

constexpr can_link::SensorIdentity kIdentity = {
  "Vantel", "VANTEL_CAN_CHANNEL", "vantel_probe", "0x0409xxxx", kBaseId, Vantel::kMaxCanId};

// Low byte first: 0x1234 is stored as 0x34, 0x12.
void putU16(uint8_t * p, uint16_t v)
{
  p[0] = static_cast<uint8_t>(v & 0xFFu);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// memcpy takes the bit pattern without an aliasing violation, and the shifts fix the byte order
// whatever the host's is. 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
void putFloat(uint8_t * p, float f)
{
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof(bits));
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>((bits >> (8 * i)) & 0xFFu);
  }
}

// "VNTL" as the acknowledgement's bytes 2 to 5, read little-endian.
constexpr uint32_t kIdentifyWord = static_cast<uint32_t>('V') |
                                   (static_cast<uint32_t>('N') << 8) |
                                   (static_cast<uint32_t>('T') << 16) |
                                   (static_cast<uint32_t>('L') << 24);

}  // namespace

// Shared by all objects of the class; each constructor overwrites it with the setting it reads.
int Vantel::can_channel_ = 0;

Vantel::Vantel(uint8_t can_id, std::shared_ptr<QRXPi> board)
: board_(std::move(board)), can_id_(can_id)
{
  // Read first because bringUp takes the channel as an argument.
  can_channel_ = can_link::readChannelSetting(kIdentity.channel_env);
  can_link::bringUp(kIdentity, can_id_, can_channel_, board_, stream_handle_);
}

int Vantel::GetCANChannel() { return can_channel_; }

// Each CAN id owns a block of 0x800 identifiers: id 5 starts at 0x04090000 + 0x2800 = 0x04092800.
// Id 32 would add 0x10000 and so leave the 0x0409xxxx range.
uint32_t Vantel::GetAddressForCanID(uint8_t can_id, uint32_t api)
{
  return kBaseId + static_cast<uint32_t>(can_id) * 0x800u + api;
}

uint32_t Vantel::GetAddress(uint8_t command) const
{
  return GetAddressForCanID(can_id_, kApiCommandBase + command);
}

uint32_t Vantel::GetAckAddress() const { return GetAddressForCanID(can_id_, kApiAck); }

uint32_t Vantel::GetTelemetryAddress() const
{
  return GetAddressForCanID(can_id_, kApiTelemetry);
}

bool Vantel::boardUsable() const { return can_link::boardUsable(board_); }

// ---------------------------------------------------------------- commands

int Vantel::SetMeasureModeOff() { return sendU8(kCmdMeasureMode, 0); }

// The first payload byte selects the mode: 0 is off, 1 automatic and 2 fixed. The second carries
// the flag.
int Vantel::SetMeasureModeAuto(bool flag)
{
  const uint8_t payload[2] = {1, static_cast<uint8_t>(flag ? 1 : 0)};
  return SendCommand(kCmdMeasureMode, payload, sizeof(payload), nullptr, kDefaultTimeoutMs);
}

int Vantel::SetMeasureModeFixed(float z_mm, bool flag)
{
  // The float occupies bytes 2 to 5, directly after mode and flag, with no padding.
  uint8_t payload[6] = {2, static_cast<uint8_t>(flag ? 1 : 0), 0, 0, 0, 0};
  putFloat(&payload[2], z_mm);
  return SendCommand(kCmdMeasureMode, payload, sizeof(payload), nullptr, kDefaultTimeoutMs);
}

int Vantel::SetColorFormat(VantelColorFormat format)
{
  return sendU8(kCmdColorFormat, static_cast<uint8_t>(format));
}

int Vantel::SetSampleTimeMs(uint16_t milliseconds)
{
  // 500 ms is sent as F4 01.
  uint8_t payload[2];
  putU16(payload, milliseconds);
  return SendCommand(kCmdSampleTime, payload, sizeof(payload), nullptr, kDefaultTimeoutMs);
}

int Vantel::SetBrightness(uint8_t percent) { return sendU8(kCmdBrightness, percent); }

int Vantel::SetUsbOverride(bool on) { return sendU8(kCmdUsbOverride, on ? 1 : 0); }

int Vantel::SetStatusLed(bool on, uint8_t brightness)
{
  const uint8_t payload[2] = {static_cast<uint8_t>(on ? 1 : 0), brightness};
  return SendCommand(kCmdStatusLed, payload, sizeof(payload), nullptr, kDefaultTimeoutMs);
}

// An id above the range returns 2 without sending anything, so a status of 2 need not come from
// the sensor.
int Vantel::SetCanId(uint8_t id)
{
  if (id > kMaxCanId) {
    return 2;
  }
  const uint8_t payload[4] = {id, 0, 0, 0};
  const int status = SendCommand(kCmdCanId, payload, sizeof(payload), nullptr,
                                 kDefaultTimeoutMs);
  if (status == 0) {
    // Changed only after success, because SendCommand works out the acknowledgement's identifier
    // from the id in force when the command is sent. After a failure the object keeps using the
    // old address.
    can_id_ = id;
  }
  return status;
}

int Vantel::SetZMm(float z_mm)
{
  uint8_t payload[4];
  putFloat(payload, z_mm);
  return SendCommand(kCmdZMm, payload, sizeof(payload), nullptr, kDefaultTimeoutMs);
}

// The item number is the whole payload; the answer is the 32-bit value of the acknowledgement.
int Vantel::GetConfig(uint8_t item, uint32_t * value)
{
  return SendCommand(kCmdGetConfig, &item, 1, value, kDefaultTimeoutMs);
}

int Vantel::SetBlink(bool on, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
  const uint8_t payload[5] = {static_cast<uint8_t>(on ? 1 : 0), b0, b1, b2, b3};
  return SendCommand(kCmdBlink, payload, sizeof(payload), nullptr, kDefaultTimeoutMs);
}

int Vantel::SaveSettings(uint32_t * value)
{
  return SendCommand(kCmdSaveSettings, nullptr, 0, value, kLongTimeoutMs);
}

int Vantel::FormatEeprom(uint32_t * value)
{
  return SendCommand(kCmdFormatEeprom, nullptr, 0, value, kLongTimeoutMs);
}

// The acknowledgement carries 32 bits, of which the low 16 are the stored word. On a non-zero
// status the caller's value is left as it was.
int Vantel::EeRead(uint16_t address, uint16_t * value)
{
  uint8_t payload[2];
  putU16(payload, address);
  uint32_t word = 0;
  const int status = SendCommand(kCmdEeRead, payload, sizeof(payload), &word, kDefaultTimeoutMs);
  if (status == 0 && value != nullptr) {
    *value = static_cast<uint16_t>(word & 0xFFFFu);
  }
  return status;
}

int Vantel::EeWrite(uint16_t address, uint16_t value)
{
  uint8_t payload[4];
  putU16(&payload[0], address);
  putU16(&payload[2], value);
  return SendCommand(kCmdEeWrite, payload, sizeof(payload), nullptr, kLongTimeoutMs);
}

// A zero status is not enough: the value must also spell the four letters, 0x4C544E56 as a number.
bool Vantel::Identify()
{
  uint32_t word = 0;
  return SendCommand(kCmdIdentify, nullptr, 0, &word, kDefaultTimeoutMs) == 0 &&
         word == kIdentifyWord;
}

int Vantel::EnterDfu() { return SendCommand(kCmdEnterDfu, nullptr, 0, nullptr, kDefaultTimeoutMs); }

// The word holds the float's bit pattern, so it is copied rather than converted: 0x3F800000
// becomes 1.0, not 1065353216.
int Vantel::GetConfigFloat(uint8_t item, float * value)
{
  uint32_t word = 0;
  const int status = GetConfig(item, &word);
  if (status == 0 && value != nullptr) {
    std::memcpy(value, &word, sizeof(word));
  }
  return status;
}

// The version is packed into the low three bytes: 0x00010203 reads as 1.2.3. Null targets are
// skipped.
int Vantel::GetFirmwareVersion(uint8_t * major, uint8_t * minor, uint8_t * patch)
{
  uint32_t word = 0;
  const int status = GetConfig(8, &word);
  if (status == 0) {
    if (major != nullptr) {
      *major = static_cast<uint8_t>((word >> 16) & 0xFFu);
    }
    if (minor != nullptr) {
      *minor = static_cast<uint8_t>((word >> 8) & 0xFFu);
    }
    if (patch != nullptr) {
      *patch = static_cast<uint8_t>(word & 0xFFu);
    }
  }
  return status;
}

// Reads items 9, 10 and 11. The targets are written only after all three reads succeed, so a
// failure never leaves a serial number half updated.
int Vantel::GetSerial(uint32_t * a, uint32_t * b, uint32_t * c)
{
  uint32_t words[3] = {0, 0, 0};
  for (uint8_t i = 0; i < 3; ++i) {
    const int status = GetConfig(static_cast<uint8_t>(9 + i), &words[i]);
    if (status != 0) {
      return status;
    }
  }
  uint32_t * targets[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    if (targets[i] != nullptr) {
      *targets[i] = words[i];
    }
  }
  return 0;
}

int Vantel::sendU8(uint8_t command, uint8_t value)
{
  return SendCommand(command, &value, 1, nullptr, kDefaultTimeoutMs);
}

// Returns -1 if the board is not usable, the write fails or no acknowledgement comes in time;
// otherwise the sensor's status byte, 0 to 255, where the callers here take 0 as success. A value
// is handed over for any acknowledged status, so the callers check the status before using it.
int Vantel::SendCommand(uint8_t command, const uint8_t * data, uint8_t length, uint32_t * value,
                        uint32_t timeout_ms)
{
  if (!boardUsable()) {
    return -1;
  }
  const uint32_t ack_id = GetAckAddress();
  // An acknowledgement stored before this command may sit under either form of the id;
  // mark both as fetched so that only one arriving after this point can answer.
  can_link::markRetrieved(board_->can, stream_handle_, ack_id);

  // Write refuses a length of zero, so a command without data goes out with a single zero byte.
  static const uint8_t kEmptyPayload[1] = {0};
  const bool empty = (data == nullptr || length == 0);
  if (!Write(GetAddress(command), empty ? kEmptyPayload : data, empty ? 1 : length, 0)) {
    return -1;
  }

  sQRXTimestampedCANMessage ack;
  const bool answered = can_link::awaitNewFrame(
    *board_, stream_handle_, ack_id, timeout_ms,
    [command](const sQRXTimestampedCANMessage & f) {
      // Bytes 0 to 5 are used below: command, status and a four-byte value. A shorter frame is
      // therefore not accepted, and the command byte rules out a late answer to a different
      // command.
      return frameLength(f.dataSize) > 5 && f.data[0] == command;
    },
    ack);
  if (!answered) {
    return -1;
  }
  if (value != nullptr) {
    *value = readU32(&ack.data[2]);
  }
  return ack.data[1];
}

// ---------------------------------------------------------------- frames

bool Vantel::Write(uint32_t id, const uint8_t * data, size_t length, int period_ms)
{
  // Identifiers built from a CAN id above the range leave the sensor's identifier block;
  // the start-up line said so.
  if (!boardUsable() || data == nullptr || length == 0 || can_id_ > kMaxCanId) {
    return false;
  }
  return can_link::sendFrame(*board_, id, data, length, period_ms);
}

bool Vantel::fetchEntry(uint32_t id, sQRXTimestampedCANMessage & frame, bool & already_retrieved)
{
  return can_link::fetchEither(board_->can, stream_handle_, id, frame, already_retrieved);
}

// Returns the number of bytes copied, 0 also for a missing board, a null buffer or a zero length.
int Vantel::Read(uint32_t id, uint8_t * buffer, size_t length)
{
  if (board_ == nullptr || buffer == nullptr || length == 0) {
    return 0;
  }
  return static_cast<int>(can_link::copyLatest(board_->can, stream_handle_, id, buffer, length));
}

// True means a telemetry frame was available, not that it is new: a frame fetched before is
// delivered again with fresh set to false. On failure neither sample nor fresh is changed.
bool Vantel::ReadXyz(VantelXyz * sample, bool * fresh)
{
  if (board_ == nullptr || sample == nullptr) {
    return false;
  }
  sQRXTimestampedCANMessage frame;
  bool already = false;
  if (!fetchEntry(GetTelemetryAddress(), frame, already) || frameLength(frame.dataSize) < 8) {
    return false;
  }
  sample->word0 = static_cast<uint16_t>(frame.data[0] | (frame.data[1] << 8));
  // The coordinates are signed 16-bit integers in steps of 1/10000: a raw 3127 becomes 0.3127.
  sample->x = static_cast<float>(readI16(&frame.data[2])) / 10000.0f;
  sample->y = static_cast<float>(readI16(&frame.data[4])) / 10000.0f;
  sample->z = static_cast<float>(readI16(&frame.data[6])) / 10000.0f;
  if (fresh != nullptr) {
    *fresh = !already;
  }
  return true;
}

void Vantel::DumpReceiveStream(uint32_t max_frames)
{
  if (board_ == nullptr || max_frames == 0) {
    return;
  }
  // Every frame shows its read length (0 or above 8 reads as 8); an id with bit 31 set is
  // labelled "std".
  can_link::printDump(
    can_link::drainStream(board_->can, stream_handle_, max_frames),
    [](size_t i, const sQRXTimestampedCANMessage & f) {
      const auto length = static_cast<int>(frameLength(f.dataSize));
      can_link::printFrameStart(i, f, (f.messageID & kBit31) != 0 ? "std" : "ext", length,
                                length);
      std::fputs("\n", stdout);
    });
}

}  // namespace korvane_driver
