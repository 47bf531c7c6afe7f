/*
 * Drives a four-motor controller over a CAN bus through a shared QRX board object. Setters check
 * or clamp their arguments, pack them little-endian into an 8-byte frame and pass it through
 * send_command to Write; readers go through ReadWithFreshFlag, which takes the frame the board has
 * stored for an identifier instead of waiting for a new one. Both directions address a frame by
 * API number plus device number, and both refuse to work without a board or with a device number
 * outside 1 to 63. The constructor must open the receive stream before reads can find anything.
 * Per-motor inversion flags and distances per tick live only in this object and are applied while
 * converting, and two flags remember which of the enable and disable frames the board is still
 * repeating.
 */
#include "korvane_driver/vardo.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

namespace korvane_driver {

namespace {

constexpr unsigned int kIdentifierBase = 0x020C0000u;
// The stride leaves the low six bits of an identifier for the device number, which is why 63 is
// the highest one. API 2 on device 5 is 0x020C0000 + 0x80 + 5 = 0x020C0085; device 64 would land
// on the next API's block.
constexpr unsigned int kApiStride = 0x40u;

constexpr unsigned int api_base(unsigned int api) { return kIdentifierBase + api * kApiStride; }

// API numbers of the controller's frames.
constexpr unsigned int kApiDisable = 0;
constexpr unsigned int kApiEnable = 1;
constexpr unsigned int kApiSpeed = 2;
constexpr unsigned int kApiDisableMotor = 3;
constexpr unsigned int kApiInfoRequest = 4;
constexpr unsigned int kApiInfo = 5;
constexpr unsigned int kApiSerialWord0 = 7;  // words 1 and 2 follow on 8 and 9
constexpr unsigned int kApiMotorFrequency = 10;
constexpr unsigned int kApiFrequency = 12;
constexpr unsigned int kApiResetEncoder = 13;
constexpr unsigned int kApiCurrentLimit = 14;
constexpr unsigned int kApiStopMode = 15;
constexpr unsigned int kApiTargetVelocity = 16;
constexpr unsigned int kApiTargetDistance = 17;
constexpr unsigned int kApiEncoderResolution = 18;
constexpr unsigned int kApiCurrentLimitMode = 19;
constexpr unsigned int kApiPidType = 20;
constexpr unsigned int kApiAutotuneAll = 21;
constexpr unsigned int kApiSensitivity = 22;
constexpr unsigned int kApiTargetAngle = 23;
constexpr unsigned int kApiPositionHold = 24;
constexpr unsigned int kApiSensorOsDelay = 26;
constexpr unsigned int kApiAutotuneMotor = 27;
constexpr unsigned int kApiRampProfile = 28;
constexpr unsigned int kApiWheelDiameter = 29;
constexpr unsigned int kApiAutotuneDistance = 30;
constexpr unsigned int kApiAbsoluteAngles = 36;
constexpr unsigned int kApiEncoderCount0 = 37;  // motors 1..3 on 38..40
constexpr unsigned int kApiSpeed0 = 41;         // motors 1..3 on 42..44
constexpr unsigned int kApiLimitSwitches = 45;
constexpr unsigned int kApiTemperature = 47;
constexpr unsigned int kApiTargetSpeed0 = 48;   // motors 1..3 on 49..51

constexpr unsigned char kMotorCount = 4;
// Goes into the motor byte of the PID-type frame in place of a motor number; it lies outside 0 to
// 3, so motor_in_range rejects it when a caller passes it as a motor.
constexpr unsigned char kAllMotors = 0xFF;
// Fixed byte the controller expects in byte 2 of both PID-type frames.
constexpr uint8_t kPidTypeGuard = 0xA5;

constexpr int kReceiveStreamCapacity = 100;
constexpr int kEnablePeriodMs = 100;
constexpr int kDisablePeriodMs = 10;
// Counts the disable frames handed over by Enable(false), and also limits the extra tries
// Enable(true) makes to end a repeating disable.
constexpr int kDisableRepeats = 3;
constexpr uint32_t kDisableWaitMs = 50;
constexpr uint32_t kModeSettleMs = 20;
// With the wait below, an unanswered information request blocks the caller for about 4 * 40 = 160
// ms.
constexpr int kInfoAttempts = 4;
constexpr uint32_t kInfoWaitMs = 40;

// Guards every index into the per-motor arrays, and keeps "first API + motor" from running into
// the next API: motor 4 added to kApiSpeed0 would be 45, the limit switch frame.
bool motor_in_range(unsigned char motor) { return motor < kMotorCount; }

uint32_t u32_le(const std::array<uint8_t, 8> & bytes, size_t at)
{
  // Each byte is widened to uint32_t before the shift, because a byte of 0x80 or more shifted by
  // 24 as a plain int would not fit. The caller keeps at + 3 within the 8 bytes.
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

uint16_t u16_le(const std::array<uint8_t, 8> & bytes, size_t at)
{
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void put_u16_le(std::array<uint8_t, 8> & bytes, size_t at, uint16_t value)
{
  bytes[at] = static_cast<uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put_u32_le(std::array<uint8_t, 8> & bytes, size_t at, uint32_t value)
{
  for (size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
  }
}

// The percent byte of the speed frame for a speed clamped to -1..1. Double precision, the
// argument's own: 0.29 gives 28 percent.
int speed_percent(double clamped_speed)
{
  // The argument must not be not-a-number, since converting that to int is undefined; SetSpeed and
  // SpeedCarried replace it before calling.
  return std::min(100, std::max(0, static_cast<int>(std::fabs(clamped_speed) * 100.0)));
}

// Hundredths of an rpm in the int32 field of the target velocity frame. Single precision;
// std::round takes halves away from zero (0.125 rpm gives 13).
int32_t target_velocity_hundredths(float rpm)
{
  const float hundredths = std::round(rpm * 100.0f);
  // Has to come before the range checks: every comparison with not-a-number is false, so it would
  // otherwise reach the cast at the end.
  if (std::isnan(hundredths)) {
    return 0;
  }
  // Compares with 2^31 because float can hold that exactly but not INT32_MAX. The next float below
  // is 2147483520, which fits, so whatever passes both checks can be cast.
  if (hundredths >= 2147483648.0f) {
    return std::numeric_limits<int32_t>::max();
  }
  if (hundredths <= -2147483648.0f) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(hundredths);
}

// Hundredths of a degree in the target angle frame: 0..360, truncated.
uint16_t target_angle_hundredths(double degrees)
{
  if (!(degrees > 0.0)) {
    degrees = 0.0;  // negative and not-a-number
  }
  // At most 36000, so the value always fits 16 bits; 90.5 degrees becomes 9050.
  return static_cast<uint16_t>(std::min(360.0, degrees) * 100.0);
}

// Hundredths of an ampere in the current limit frame.
uint16_t current_limit_hundredths(float amperes)
{
  if (!(amperes > 0.0f)) {
    amperes = 0.0f;  // negative and not-a-number
  }
  // Single precision, the argument's own: 0.29 A gives 29 hundredths.
  const float hundredths = amperes * 100.0f;
  // Low 16 bits of the truncated value. fmod is exact, and every float from 2^24 up is a
  // whole number, so this equals the integer's low bits without an out-of-range cast;
  // an infinite limit has no low bits and gives 0.
  if (!std::isfinite(hundredths)) {
    return 0;
  }
  // Limits above 655.35 A wrap: 700 A is 70000 hundredths, and the field carries 70000 - 65536 =
  // 4464.
  return static_cast<uint16_t>(std::fmod(std::trunc(static_cast<double>(hundredths)), 65536.0));
}

// Two's-complement negation that leaves INT32_MIN as it is instead of overflowing.
int32_t negate_wrapping(int32_t value)
{
  // Unsigned subtraction wraps by definition; for INT32_MIN, 0 - 0x80000000 is 0x80000000 again.
  return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

}  // namespace

// Board failures, including exceptions, are only printed, and construction carries on, so an
// object can exist whose writes and reads all return false. The motor frequency frames are sent
// only when both the device number and the frequency pass their checks.
Vardo::Vardo(
  const unsigned char & deviceNumber, const unsigned short & motorFrequency,
  const float & defaultDistancePerTick, std::shared_ptr<QRXPi> board)
: board_(std::move(board)),
  device_number_(deviceNumber),
  motor_frequency_(motorFrequency),
  default_distance_per_tick_(defaultDistancePerTick)
{
  try {
    if (board_ == nullptr || !board_->IsOpen()) {
      std::puts("Error:  Unable to open QRX Client.");
      std::puts("");
      std::puts("        - Is pigpio (or the system resources it requires) in use by another process?");
      std::puts("        - Does this application have root privileges?");
    } else {
      // The handle filled in here is the one ReadWithFreshFlag later uses for its lookups, and
      // those lookups need the blackboard enabled on the same stream.
      if (board_->can.OpenReceiveStream(
          receive_stream_handle_, 0, 0, kReceiveStreamCapacity, &board_error_))
      {
        std::printf(
          "Opened CAN Receive Stream 0, handle:  %d\n", static_cast<int>(receive_stream_handle_));
        if (board_->can.EnableReceiveStreamBlackboard(receive_stream_handle_, true, &board_error_)) {
          std::puts("Enabled Blackboard on Stream 0.");
        } else {
          std::puts("Error Enabling Blackboard on Stream 0.");
        }
      } else {
        std::puts("Error opening CAN RX Stream 0.");
      }

      std::puts(
        board_->can.FlushRxFIFO(&board_error_) ? "Flushed CAN RX FIFO" :
        "Error Flushing CAN RX FIFO.");
      std::puts(
        board_->can.FlushTxFIFO(&board_error_) ? "Flushed CAN TX FIFO" :
        "Error Flushing CAN TX FIFO.");
      std::puts(
        board_->can.SetMode(QRX_CAN_MODE_NORMAL, &board_error_) ? "Set CAN Mode to Normal." :
        "Error setting CAN Mode to Normal");
      // Gives the mode change time to take effect before the frequency frames below are sent.
      board_->time.DelayMilliseconds(kModeSettleMs);
    }
  } catch (const std::exception & e) {
    std::printf("Caught exception: %s", e.what());
  } catch (...) {
    std::printf("Caught exception: %s", "unknown exception");
  }

  if (!device_number_in_range()) {
    std::printf("Vardo CAN ID %i is out of range. (1 - 63)", static_cast<int>(device_number_));
    return;
  }
  if (motor_frequency_ > 20000) {
    std::printf(
      "Vardo Motor Frequency %i is out of range. (0 - 20k)", static_cast<int>(motor_frequency_));
    return;
  }
  // The frequency goes to each motor in its own frame, low byte first: 20000 is 0x4E20 and travels
  // as 20 4E in bytes 1 and 2.
  for (unsigned char motor = 0; motor < kMotorCount; ++motor) {
    std::array<uint8_t, 8> bytes{};
    bytes[0] = motor;
    put_u16_le(bytes, 1, motor_frequency_);
    send_command(kApiMotorFrequency, bytes);
  }
  std::puts("Vardo Driver Started!");
}

Vardo::~Vardo()
{
  // Otherwise the board would go on repeating the driver's frame after it is gone.
  if (enable_repeating_) {
    end_repetition(kApiEnable);
  }
  if (disable_repeating_) {
    end_repetition(kApiDisable);
  }
}

bool Vardo::device_number_in_range() const
{
  return device_number_ >= 1 && device_number_ <= 63;
}

void Vardo::delay_ms(uint32_t milliseconds)
{
  // Without a board the wait is skipped, so the retry loops in Enable and EnsureVardoInfoCached
  // finish at once.
  if (board_ != nullptr) {
    board_->time.DelayMilliseconds(milliseconds);
  }
}

unsigned int Vardo::GetAddress(unsigned int base) const { return base + device_number_; }

// Hands 8 bytes to the board, so data must point to at least that many. Period 0 sends once; a
// positive period makes the board repeat the frame by itself until the same identifier is handed
// over with 0. True means the board accepted the message, not that the controller received it.
bool Vardo::Write(unsigned int identifier, const unsigned char * data, int periodMs)
{
  // Identifiers built from a device number outside 1..63 address other API numbers.
  if (board_ == nullptr || data == nullptr || !device_number_in_range()) {
    return false;
  }
  sQRXCANMessage message;
  message.messageID = identifier;
  message.setData(data, 8);
  // An exception from the board becomes an ordinary refusal, which also keeps the destructor from
  // throwing when it ends a repetition.
  try {
    return board_->can.SendMessage(message, periodMs, &board_error_);
  } catch (...) {
    return false;
  }
}

// Drops the fresh flag, so success says only that a frame is stored, not that it is recent.
// Callers that care about age use ReadWithFreshFlag.
bool Vardo::Read(unsigned int identifier, unsigned char * data)
{
  bool fresh = false;
  return ReadWithFreshFlag(identifier, data, fresh, nullptr);
}

// Looks up the stored frame for one identifier without waiting. The frame counts as fresh when the
// board had not marked it as already retrieved. On failure data, fresh and timestamp all keep
// their earlier contents, so the caller must check the result first. A null timestamp is allowed.
bool Vardo::ReadWithFreshFlag(
  unsigned int identifier, unsigned char * data, bool & fresh, unsigned long * timestamp)
{
  if (board_ == nullptr || data == nullptr || !device_number_in_range()) {
    return false;
  }
  sQRXTimestampedCANMessage message;
  uint64_t stamp = 0;
  bool already_retrieved = false;
  try {
    if (!board_->can.GetBlackboardEntry(
        receive_stream_handle_, identifier, message, stamp, already_retrieved, &board_error_))
    {
      return false;
    }
  } catch (...) {
    return false;
  }
  // Copies all 8 bytes, so the buffer must have that much room.
  std::memcpy(data, message.data, 8);
  fresh = !already_retrieved;
  if (timestamp != nullptr) {
    *timestamp = static_cast<unsigned long>(stamp);
  }
  return true;
}

// Blocks the caller. Disabling takes about 150 ms, three frames with a 50 ms wait after each;
// enabling waits only while the board refuses to end a repeating disable, again for at most about
// 150 ms.
void Vardo::Enable(bool enable)
{
  // The board keeps repeating each identifier's periodic frame until that identifier is
  // handed over again with period 0, whatever other frames follow; so the repetition of the
  // opposite frame is ended first, and a disabled controller receives no more enables nor an
  // enabled one more disables. A refused end leaves the opposite frame repeating; it is
  // tried again after each wait, and one line says when the board kept refusing.
  const std::array<uint8_t, 8> zeros{};
  if (enable) {
    if (disable_repeating_) {
      end_repetition(kApiDisable);
    }
    // As many more tries as Enable(false) gives the end of the enable, each after a wait.
    for (int i = 0; i < kDisableRepeats && disable_repeating_; ++i) {
      delay_ms(kDisableWaitMs);
      end_repetition(kApiDisable);
    }
    // Sent even when the disable repetition could not be ended. The flag is set only if the board
    // accepted the frame, because the destructor and the next Enable(false) rely on it to know
    // what is repeating.
    if (Write(GetAddress(api_base(kApiEnable)), zeros.data(), kEnablePeriodMs)) {
      enable_repeating_ = true;
    }
    report_unended(kApiDisable);
    return;
  }
  if (enable_repeating_) {
    end_repetition(kApiEnable);
  }
  // Each pass hands over the periodic disable frame again, so one refusal does not lose the
  // command. After the last pass the board keeps sending it every 10 ms until Enable(true) or the
  // destructor ends it.
  for (int i = 0; i < kDisableRepeats; ++i) {
    if (Write(GetAddress(api_base(kApiDisable)), zeros.data(), kDisablePeriodMs)) {
      disable_repeating_ = true;
    }
    delay_ms(kDisableWaitMs);
    if (enable_repeating_) {
      end_repetition(kApiEnable);
    }
  }
  report_unended(kApiEnable);
}

// Takes the API whose repetition should have ended and prints only if its flag is still set.
void Vardo::report_unended(unsigned int api) const
{
  const bool enable = api == kApiEnable;
  if (enable ? enable_repeating_ : disable_repeating_) {
    std::printf("Vardo: the board refused to end the repeated %s frame; it is still sent.\n",
      enable ? "enable" : "disable");
  }
}

// Valid only for kApiEnable and kApiDisable: any other number would clear the disable flag.
void Vardo::end_repetition(unsigned int api)
{
  // Period 0 sends the frame once more and ends its repetition. A refused hand-over leaves
  // the repetition as it was, so the next chance tries again.
  const std::array<uint8_t, 8> zeros{};
  if (Write(GetAddress(api_base(api)), zeros.data(), 0)) {
    (api == kApiEnable ? enable_repeating_ : disable_repeating_) = false;
  }
}

// Asks for the information frame until one is stored, then keeps it for the life of the object, so
// later calls cost no bus traffic. Failure is not remembered; the next call goes through all the
// attempts again.
bool Vardo::EnsureVardoInfoCached()
{
  if (info_cached_) {
    return true;
  }
  const std::array<uint8_t, 8> zeros{};
  for (int attempt = 0; attempt < kInfoAttempts; ++attempt) {
    // The result is ignored because the read below decides success, and a refused request is
    // simply repeated in the next attempt.
    Write(GetAddress(api_base(kApiInfoRequest)), zeros.data(), 0);
    delay_ms(kInfoWaitMs);
    // Takes whatever information frame is stored, also one from before the request.
    if (Read(GetAddress(api_base(kApiInfo)), info_frame_.data())) {
      info_cached_ = true;
      return true;
    }
  }
  return false;
}

// Returns 0 when no information frame could be read.
unsigned char Vardo::GetID() { return EnsureVardoInfoCached() ? info_frame_[0] : 0; }

// A failed read also gives 0, which the caller cannot tell from a reported 0.
unsigned short Vardo::GetFrequency()
{
  std::array<uint8_t, 8> bytes{};
  return read_api(kApiFrequency, bytes) ? u16_le(bytes, 0) : 0;
}

std::string Vardo::GetFirmwareVersion()
{
  if (!EnsureVardoInfoCached()) {
    return "Firmware Version: (read failed)";
  }
  return "Firmware Version: [" + std::to_string(info_frame_[1]) + "." +
         std::to_string(info_frame_[2]) + "." + std::to_string(info_frame_[3]) + "]";
}

std::string Vardo::GetHardwareVersion()
{
  if (!EnsureVardoInfoCached()) {
    return "Hardware: (read failed)";
  }
  const unsigned type = info_frame_[4];
  const std::string revision = std::to_string(info_frame_[5]);
  if (type == 1) {
    return "Hardware: Vardo Max, Version: " + revision;
  }
  if (type == 2) {
    return "Hardware: Vardo Mini, Version: " + revision;
  }
  return "Hardware: Type " + std::to_string(type) + ", Rev " + revision + " (unknown type)";
}

std::string Vardo::GetSerialNumber()
{
  // Words start at zero and each is read separately, so a word that could not be read prints as
  // 00000000 while the others still show.
  uint32_t words[3] = {0, 0, 0};
  for (unsigned int i = 0; i < 3; ++i) {
    std::array<uint8_t, 8> bytes{};
    if (read_api(kApiSerialWord0 + i, bytes)) {
      words[i] = u32_le(bytes, 0);
    }
  }
  // Three groups of 8 digits, two dashes and the terminator need 27 characters.
  char text[32];
  std::snprintf(
    text, sizeof(text), "%08X-%08X-%08X", static_cast<unsigned>(words[0]),
    static_cast<unsigned>(words[1]), static_cast<unsigned>(words[2]));
  return text;
}

float Vardo::GetControllerTemp()
{
  std::array<uint8_t, 8> bytes{};
  if (!read_api(kApiTemperature, bytes)) {
    return 0.0f;
  }
  // Byte 0 holds the whole part and byte 1 the hundredths: 41 and 50 give 41.5. Both are unsigned,
  // so the result is never negative.
  return static_cast<float>(bytes[0]) + static_cast<float>(bytes[1]) / 100.0f;
}

// Sends the frame once and drops Write's result, so the setters built on it give no sign of a
// refused frame.
void Vardo::send_command(unsigned int api, const std::array<uint8_t, 8> & bytes)
{
  Write(GetAddress(api_base(api)), bytes.data(), 0);
}

// Leaves bytes as they were when the read fails.
bool Vardo::read_api(unsigned int api, std::array<uint8_t, 8> & bytes)
{
  return Read(GetAddress(api_base(api)), bytes.data());
}

bool Vardo::read_api_fresh(
  unsigned int api, std::array<uint8_t, 8> & bytes, bool & fresh, unsigned long * timestamp)
{
  return ReadWithFreshFlag(GetAddress(api_base(api)), bytes.data(), fresh, timestamp);
}

// --- Motor commands ---

void Vardo::SetSpeed(unsigned char motor, double speed)
{
  if (!motor_in_range(motor)) {
    return;
  }
  if (std::isnan(speed)) {
    speed = 0.0;  // an unusable command stops the motor rather than driving it
  }
  // Flipped before the percent and direction bytes are worked out, so both describe the motor's
  // real direction; the clamp below is symmetric and does not mind the order.
  if (inversion_[motor].motor_direction) {
    speed = -speed;
  }
  speed = std::min(1.0, std::max(-1.0, speed));

  std::array<uint8_t, 8> bytes{};
  bytes[0] = motor;
  bytes[1] = static_cast<uint8_t>(speed_percent(speed));
  // Exactly one direction byte is 1 while the motor is driven, and both are 1 at zero. A speed of
  // 0.5 gives 50, 1, 0; -0.5 gives 50, 0, 1; 0 gives 0, 1, 1.
  bytes[2] = speed < 0.0 ? 0 : 1;
  bytes[3] = speed > 0.0 ? 0 : 1;
  send_command(kApiSpeed, bytes);
}

// Tells a caller which speed SetSpeed really transmits after clamping and truncating, using the
// same conversion: 0.29 returns 0.28 and -3 returns -1.
double Vardo::SpeedCarried(double speed)
{
  if (std::isnan(speed)) {
    return 0.0;
  }
  // The sign is the direction bytes': a speed that rounds to 0 percent keeps its direction.
  return std::copysign(speed_percent(std::min(1.0, std::max(-1.0, speed))) / 100.0, speed);
}

// Forward only: negative speeds become 0, and every motor gets the same direction bytes whatever
// its inversion flag. It sends one frame per motor, so the motors receive the command one after
// another.
void Vardo::SetSpeedAll(double speed)
{
  if (!(speed > 0.0)) {
    speed = 0.0;  // negative and not-a-number
  }
  speed = std::min(1.0, speed);
  const int percent = std::min(100, static_cast<int>(speed * 100.0));
  for (unsigned char motor = 0; motor < kMotorCount; ++motor) {
    std::array<uint8_t, 8> bytes{};
    bytes[0] = motor;
    bytes[1] = static_cast<uint8_t>(percent);
    bytes[2] = 1;
    bytes[3] = 0;
    send_command(kApiSpeed, bytes);
  }
}

void Vardo::DisableMotor(unsigned char motor)
{
  if (!motor_in_range(motor)) {
    return;
  }
  std::array<uint8_t, 8> bytes{};
  bytes[0] = motor;
  send_command(kApiDisableMotor, bytes);
}

void Vardo::ResetEncoder(unsigned char motor)
{
  std::array<uint8_t, 8> bytes{};
  bytes[0] = motor;
  send_command(kApiResetEncoder, bytes);
}

void Vardo::SetCurrentLimit(unsigned char motor, float amperes)
{
  if (!motor_in_range(motor)) {
    return;
  }
  std::array<uint8_t, 8> bytes{};
  bytes[0] = motor;
  put_u16_le(bytes, 1, current_limit_hundredths(amperes));
  send_command(kApiCurrentLimit, bytes);
}

// Reports the limit as the frame encodes it, wrapping included: 700 A returns 44.64.
double Vardo::CurrentLimitCarried(float amperes)
{
  return current_limit_hundredths(amperes) / 100.0;
}

void Vardo::SetMotorStopMode(unsigned char mode)
{
  std::array<uint8_t, 8> bytes{};
  bytes[0] = mode;
  send_command(kApiStopMode, bytes);
}

void Vardo::SetTargetVelocity(unsigned char motor, float rpm)
{
  if (!motor_in_range(motor)) {
    return;
  }
  // Must precede the conversion, whose saturation limits differ by one between the two signs.
  if (inversion_[motor].motor_direction) {
    rpm = -rpm;
  }
  std::array<uint8_t, 8> bytes{};
  bytes[0] = motor;
  // The signed value travels as its two's-complement bits, low byte first: 12.5 rpm is 1250 and
  // gives E2 04 00 00, -1 rpm is -100 and gives 9C FF FF FF.
  put_u32_le(bytes, 1, static_cast<uint32_t>(target_velocity_hundredths(rpm)));
  send_command(kApiTargetVelocity, bytes);
}

double Vardo::TargetVelocityCarried(unsigned char motor, float rpm) const
{
  // The field's range is not symmetric: an inverted motor reaches one hundredth further.
  const bool inverted = motor_in_range(motor) && inversion_[motor].motor_direction;
  // Repeats the negate-then-convert order of SetTargetVelocity, then undoes the sign so the result
  // is in the caller's direction. For a huge positive rpm this returns 21474836.48 on an inverted
  // motor and 21474836.47 otherwise. An invalid motor counts as not inverted.
  const double carried = target_velocity_hundredths(inverted ? -rpm : rpm) / 100.0;
  return inverted ? -carried : carried;
}

void Vardo::SetTargetDistance(unsigned char motor, int counts)
{
  if (!motor_in_range(motor)) {
    return;
  }
  // The low 24 bits: kTargetDistanceField in two's complement, so -1 is FF FF FF.
  const uint32_t low24 = static_cast<uint32_t>(counts) & 0xFFFFFFu;
  // Byte order is low first: 100000 is 0x0186A0 and travels as A0 86 01. Counts outside -8388608
  // to 8388607 lose their upper bits.
  std::array<uint8_t, 8> bytes{};
  bytes[0] = motor;
  bytes[1] = static_cast<uint8_t>(low24 & 0xFF);
  bytes[2] = static_cast<uint8_t>((low24 >> 8) & 0xFF);
  bytes[3] = static_cast<uint8_t>((low24 >> 16) & 0xFF);
  send_command(kApiTargetDistance, bytes);
}

void Vardo::SetEncoderResolution(unsigned char motor, unsigned short countsPerRevolution)
{
  if (!motor_in_range(motor)) {
    return;
  }
  std::array<uint8_t, 8> bytes{};
  bytes[0] = motor;
  put_u16_le(bytes, 1, countsPerRevolution);
  send_command(kApiEncoderResolution, bytes);
}

void Vardo::SetCurrentLimitMode(unsigned char motor, unsigned char mode)
{
  if (!motor_in_range(motor)) {
    return;
  }
  std::array<uint8_t, 8> bytes{};
  bytes[0] = motor;
  // Every nonzero mode is sent as 1.
  bytes[1] = mode != 0 ? 1 : 0;
  send_command(kApiCurrentLimitMode, bytes);
}

void Vardo::SetPIDType(unsigned char type)
{
  // A type outside the field's range sends nothing, and the caller is not told.
  if (!kPidTypeField.contains(type)) {
    return;
  }
  std::array<uint8_t, 8> bytes{};
  bytes[0] = kAllMotors;
  bytes[1] = type;
  bytes[2] = kPidTypeGuard;
  send_command(kApiPidType, bytes);
}

void Vardo::SetMotorPIDType(unsigned char motor, unsigned char type)
{
  if (!motor_in_range(motor) || !kPidTypeField.contains(type)) {
    return;
  }
  std::array<uint8_t, 8> bytes{};
  bytes[0] = motor;
  bytes[1] = type;
  bytes[2] = kPidTypeGuard;
  send_command(kApiPidType, bytes);
}

void Vardo::AutotuneAll(const char * directions)
{
  std::array<uint8_t, 8> bytes{};
  // A null pointer leaves the four direction bytes at zero. Otherwise only '-' selects reverse and
  // any other character counts as '+', so "+-" sends + - + +.
  if (directions != nullptr) {
    // One character per motor; a text shorter than four ends the reading there, and the
    // motors it does not name tune forward.
    bool ended = false;
    for (size_t i = 0; i < kMotorCount; ++i) {
      // Once ended is true the short circuit stops directions from being indexed, so nothing
      // beyond the terminator is read.
      ended = ended || directions[i] == '\0';
      bytes[i] = static_cast<uint8_t>(!ended && directions[i] == '-' ? '-' : '+');
    }
  }
  send_command(kApiAutotuneAll, bytes);
}

void Vardo::SetSensitivity(unsigned char motor, unsigned char sensitivity)
{
  if (!motor_in_range(motor) || !kSensitivityField.contains(sensitivity)) {
    return;
  }
  std::array<uint8_t, 8> bytes{};
  bytes[0] = motor;
  bytes[1] = sensitivity;
  send_command(kApiSensitivity, bytes);
}

void Vardo::SetTargetAngle(unsigned char motor, double degrees)
{
  if (!motor_in_range(motor)) {
    return;
  }
  std::array<uint8_t, 8> bytes{};
  bytes[0] = motor;
  put_u16_le(bytes, 1, target_angle_hundredths(degrees));
  send_command(kApiTargetAngle, bytes);
}

// Gives the angle SetTargetAngle would send after clamping and truncating: 400 returns 360 and -5
// returns 0.
double Vardo::TargetAngleCarried(double degrees)
{
  return target_angle_hundredths(degrees) / 100.0;
}

void Vardo::SetPositionHold(unsigned char motor, bool hold)
{
  if (!motor_in_range(motor)) {
    return;
  }
  std::array<uint8_t, 8> bytes{};
  bytes[0] = motor;
  bytes[1] = hold ? 1 : 0;
  send_command(kApiPositionHold, bytes);
}

void Vardo::SetCANSensorOsDelay(unsigned short value)
{
  // Smaller values are raised to 5, not rejected.
  if (value < 5) {
    value = 5;
  }
  std::array<uint8_t, 8> bytes{};
  put_u16_le(bytes, 0, value);
  send_command(kApiSensorOsDelay, bytes);
}

void Vardo::AutotuneMotor(unsigned char motor)
{
  if (!motor_in_range(motor)) {
    return;
  }
  std::array<uint8_t, 8> bytes{};
  bytes[0] = motor;
  send_command(kApiAutotuneMotor, bytes);
}

void Vardo::SetRampProfile(unsigned char profile)
{
  if (!kRampProfileField.contains(profile)) {
    return;
  }
  std::array<uint8_t, 8> bytes{};
  bytes[0] = profile;
  send_command(kApiRampProfile, bytes);
}

void Vardo::SetWheelDiameter(float metres)
{
  if (!(metres > 0.01f)) {
    metres = 0.01f;  // also not-a-number
  }
  metres = std::min(1.0f, metres);
  std::array<uint8_t, 8> bytes{};
  // Sent in whole millimetres, 10 to 1000 after the clamp; adding 0.5 rounds to nearest, so 0.1016
  // m becomes 102.
  put_u16_le(bytes, 0, static_cast<uint16_t>(metres * 1000.0f + 0.5f));
  send_command(kApiWheelDiameter, bytes);
}

void Vardo::SetAutotuneDistance(float metres)
{
  if (!(metres > 0.5f)) {
    metres = 0.5f;  // also not-a-number
  }
  metres = std::min(5.0f, metres);
  std::array<uint8_t, 8> bytes{};
  // Sent in tenths of a metre. The clamp to 0.5 to 5 m keeps the value between 5 and 50, within
  // one byte; 2.34 m becomes 23.
  bytes[0] = static_cast<uint8_t>(metres * 10.0f + 0.5f);
  send_command(kApiAutotuneDistance, bytes);
}

// --- Encoder set-up and inversion ---

void Vardo::ConfigureEncoder(unsigned char motor, double distancePerTick)
{
  // Stored only in this object and used to turn counts into distance; nothing is sent to the
  // controller.
  if (motor_in_range(motor)) {
    distance_per_tick_[motor] = distancePerTick;
  }
}

void Vardo::SetupEncoder(unsigned char motor)
{
  // Replaces a distance set earlier through ConfigureEncoder with the constructor's default, then
  // sends the encoder reset.
  ConfigureEncoder(motor, default_distance_per_tick_);
  ResetEncoder(motor);
}

void Vardo::InvertMotorDirection(unsigned char motor)
{
  if (motor_in_range(motor)) {
    // The inversion flags are set, never toggled, so calling twice does not restore the normal
    // direction. This one acts on outgoing speed and velocity commands only.
    inversion_[motor].motor_direction = true;
  }
}

void Vardo::InvertMotorRPM(unsigned char motor)
{
  if (motor_in_range(motor)) {
    inversion_[motor].rpm_sign = true;
  }
}

void Vardo::InvertEncoderDirection(unsigned char motor)
{
  if (motor_in_range(motor)) {
    inversion_[motor].encoder_direction = true;
  }
}

// Sets all three flags together so that commands, reported rpm and encoder counts keep agreeing in
// sign.
void Vardo::InvertMotor(unsigned char motor)
{
  InvertMotorDirection(motor);
  InvertMotorRPM(motor);
  InvertEncoderDirection(motor);
}

// --- Telemetry readers ---

float Vardo::speed_from(const std::array<uint8_t, 8> & bytes, unsigned char motor) const
{
  // The bits are reinterpreted as signed before scaling: 9C FF FF FF is -100, thus -1 rpm. The
  // motor must already be checked, as it indexes inversion_ directly.
  const float rpm = static_cast<float>(static_cast<int32_t>(u32_le(bytes, 0))) / 100.0f;
  return inversion_[motor].rpm_sign ? -rpm : rpm;
}

int Vardo::count_from(const std::array<uint8_t, 8> & bytes, unsigned char motor) const
{
  const int32_t count = static_cast<int32_t>(u32_le(bytes, 0));
  // The wrapping negation matters for a count of INT32_MIN, whose plain negation would overflow.
  return inversion_[motor].encoder_direction ? negate_wrapping(count) : count;
}

// Returns 0 both at standstill and after a failed read; TryGetRPM tells them apart.
float Vardo::GetRPM(unsigned char motor)
{
  float rpm = 0.0f;
  return TryGetRPM(motor, &rpm) ? rpm : 0.0f;
}

bool Vardo::TryGetRPM(unsigned char motor, float * rpm)
{
  if (rpm == nullptr) {
    return false;
  }
  *rpm = 0.0f;
  std::array<uint8_t, 8> bytes{};
  // The range check runs first, so an invalid motor never forms another API's number. The output
  // has already been zeroed at this point.
  if (!motor_in_range(motor) || !read_api(kApiSpeed0 + motor, bytes)) {
    return false;
  }
  *rpm = speed_from(bytes, motor);
  return true;
}

bool Vardo::GetRPMFresh(unsigned char motor, float & rpm, bool & fresh, unsigned long * timestamp)
{
  // Only rpm is cleared on failure; fresh and timestamp keep what the caller had in them.
  rpm = 0.0f;
  std::array<uint8_t, 8> bytes{};
  if (!motor_in_range(motor) || !read_api_fresh(kApiSpeed0 + motor, bytes, fresh, timestamp)) {
    return false;
  }
  rpm = speed_from(bytes, motor);
  return true;
}

int Vardo::GetEncoderCount(unsigned char motor)
{
  std::array<uint8_t, 8> bytes{};
  if (!motor_in_range(motor) || !read_api(kApiEncoderCount0 + motor, bytes)) {
    return 0;
  }
  return count_from(bytes, motor);
}

// An invalid motor gives -1, while a failed read gives a distance of zero through GetEncoderCount.
// A real distance of -1 looks the same as the error value.
double Vardo::GetEncoderDistance(unsigned char motor)
{
  if (!motor_in_range(motor)) {
    return -1.0;
  }
  return static_cast<double>(GetEncoderCount(motor)) * distance_per_tick_[motor];
}

// Distance, fresh and timestamp are left untouched on failure, so they are meaningful only when
// this returns true.
bool Vardo::GetEncoderDistanceFresh(
  unsigned char motor, double & distance, bool & fresh, unsigned long * timestamp)
{
  std::array<uint8_t, 8> bytes{};
  if (!motor_in_range(motor) ||
    !read_api_fresh(kApiEncoderCount0 + motor, bytes, fresh, timestamp))
  {
    return false;
  }
  distance = static_cast<double>(count_from(bytes, motor)) * distance_per_tick_[motor];
  return true;
}

double Vardo::GetOstrelAngle(unsigned char motor)
{
  std::array<uint8_t, 8> bytes{};
  if (!motor_in_range(motor) || !read_api(kApiAbsoluteAngles, bytes)) {
    return 0.0;
  }
  // One frame carries all four angles, two bytes each in hundredths: motor 3 uses bytes 6 and 7,
  // and 9050 there reads as 90.5.
  return static_cast<double>(u16_le(bytes, 2u * motor)) / 100.0;
}

bool Vardo::GetOstrelAnglesFresh(double * angles, bool & fresh, unsigned long * timestamp)
{
  std::array<uint8_t, 8> bytes{};
  if (angles == nullptr || !read_api_fresh(kApiAbsoluteAngles, bytes, fresh, timestamp)) {
    return false;
  }
  // The caller's array needs room for four values.
  for (size_t m = 0; m < kMotorCount; ++m) {
    angles[m] = static_cast<double>(u16_le(bytes, 2 * m)) / 100.0;
  }
  return true;
}

bool Vardo::GetLimitSwitch(unsigned char motor, unsigned char limitSwitch)
{
  std::array<uint8_t, 8> bytes{};
  if (!motor_in_range(motor) || !read_api(kApiLimitSwitches, bytes)) {
    return false;
  }
  // Each motor has a pair of bytes: limitSwitch 1 picks the second, any other value the first.
  // Motor 2 with switch 1 reads byte 5. A false result can also mean that the read failed.
  const size_t at = 2u * motor + (limitSwitch == 1 ? 1u : 0u);
  return bytes[at] == 1;
}

bool Vardo::GetLimitSwitchesFresh(
  bool * forward, bool * reverse, bool & fresh, unsigned long * timestamp)
{
  std::array<uint8_t, 8> bytes{};
  if (forward == nullptr || reverse == nullptr ||
    !read_api_fresh(kApiLimitSwitches, bytes, fresh, timestamp))
  {
    return false;
  }
  // Both arrays need four elements. They come from one frame, so all eight states belong to the
  // same moment of reporting.
  for (size_t m = 0; m < kMotorCount; ++m) {
    forward[m] = bytes[2 * m] == 1;
    reverse[m] = bytes[2 * m + 1] == 1;
  }
  return true;
}

float Vardo::GetTargetRPM(unsigned char motor)
{
  float rpm = 0.0f;
  return TryGetTargetRPM(motor, &rpm) ? rpm : 0.0f;
}

// A null pointer or an invalid motor returns before *rpm is written; after a failed read it holds
// 0.
bool Vardo::TryGetTargetRPM(unsigned char motor, float * rpm)
{
  if (rpm == nullptr || !motor_in_range(motor)) {
    return false;
  }
  *rpm = 0.0f;
  std::array<uint8_t, 8> bytes{};
  if (!read_api(kApiTargetSpeed0 + motor, bytes)) {
    return false;
  }
  *rpm = static_cast<float>(static_cast<int32_t>(u32_le(bytes, 0))) / 100.0f;
  return true;
}

bool Vardo::TryGetTargetRPMFromAll(float * rpm)
{
  if (rpm == nullptr) {
    return false;
  }
  bool all = true;
  for (unsigned char motor = 0; motor < kMotorCount; ++motor) {
    // The call stands left of && so that it runs for every motor even after an earlier failure.
    // Entries that could not be read are 0, and the result is true only if all four succeeded.
    all = TryGetTargetRPM(motor, &rpm[motor]) && all;
  }
  return all;
}

}  // namespace korvane_driver
