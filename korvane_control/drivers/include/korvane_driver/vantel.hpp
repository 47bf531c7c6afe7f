#pragma once

// CAN driver of the Vantel colour sensor. Commands go to 0x04090000 + CAN id * 0x800 +
// 0x500 + command; the sensor acknowledges on API 0x585 and streams XYZ telemetry on API
// 0x540. A command waits for an acknowledgement newer than itself, polling every 5 ms on
// the board's clock. No locks; call it from one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "korvane_driver/vantel_color_format.hpp"
#include "qrxpi_hal/QRXPi.h"

namespace korvane_driver {

// One telemetry sample.
struct VantelXyz {
  uint16_t word0 = 0;  // telemetry bytes 0 and 1, passed through uninterpreted
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

class Vantel {
public:
  static constexpr uint8_t kMaxCanId = 31;

  static constexpr uint8_t kCmdMeasureMode = 18;
  static constexpr uint8_t kCmdColorFormat = 19;
  static constexpr uint8_t kCmdSampleTime = 20;
  static constexpr uint8_t kCmdBrightness = 21;
  static constexpr uint8_t kCmdUsbOverride = 22;
  static constexpr uint8_t kCmdStatusLed = 23;
  static constexpr uint8_t kCmdCanId = 24;
  static constexpr uint8_t kCmdZMm = 25;
  static constexpr uint8_t kCmdGetConfig = 26;
  static constexpr uint8_t kCmdBlink = 27;
  static constexpr uint8_t kCmdSaveSettings = 28;
  static constexpr uint8_t kCmdFormatEeprom = 29;
  static constexpr uint8_t kCmdEeRead = 30;
  static constexpr uint8_t kCmdEeWrite = 31;
  static constexpr uint8_t kCmdIdentify = 32;
  static constexpr uint8_t kCmdEnterDfu = 33;

  static constexpr uint32_t kApiCommandBase = 0x500;
  static constexpr uint32_t kApiTelemetry = 0x540;
  static constexpr uint32_t kApiAck = 0x585;

  static constexpr uint32_t kDefaultTimeoutMs = 500;
  static constexpr uint32_t kLongTimeoutMs = 2000;

  // Opens the receive stream and puts the controller on the bus. Never fails: problems
  // are printed and leave the driver without a stream.
  Vantel(uint8_t can_id, std::shared_ptr<QRXPi> board);
  // Releases the board only; the stream stays open.
  ~Vantel() = default;

  Vantel(const Vantel &) = delete;
  Vantel & operator=(const Vantel &) = delete;

  // 1 when VANTEL_CAN_CHANNEL was exactly "1" at the latest construction, else 0.
  // Only reported; it selects nothing.
  static int GetCANChannel();

  static uint32_t GetAddressForCanID(uint8_t can_id, uint32_t api);
  uint32_t GetAddress(uint8_t command) const;
  uint32_t GetAckAddress() const;
  uint32_t GetTelemetryAddress() const;

  // Commands: the acknowledgement's status byte (0 accepted), or -1 without a board, on a
  // failed send or without a matching acknowledgement in time.
  int SetMeasureModeOff();
  int SetMeasureModeAuto(bool flag);
  int SetMeasureModeFixed(float z_mm, bool flag);
  int SetColorFormat(VantelColorFormat format);
  int SetSampleTimeMs(uint16_t milliseconds);
  int SetBrightness(uint8_t percent);
  int SetUsbOverride(bool on);
  int SetStatusLed(bool on, uint8_t brightness);
  // An id above 31 returns 2 and sends nothing; an accepted change moves the driver.
  int SetCanId(uint8_t id);
  int SetZMm(float z_mm);
  int GetConfig(uint8_t item, uint32_t * value);
  int SetBlink(bool on, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
  int SaveSettings(uint32_t * value);
  int FormatEeprom(uint32_t * value);
  int EeRead(uint16_t address, uint16_t * value);
  int EeWrite(uint16_t address, uint16_t value);
  // True when the sensor accepts and answers with the word "VNTL".
  bool Identify();
  int EnterDfu();

  int GetConfigFloat(uint8_t item, float * value);
  int GetFirmwareVersion(uint8_t * major, uint8_t * minor, uint8_t * patch);
  int GetSerial(uint32_t * a, uint32_t * b, uint32_t * c);

  int sendU8(uint8_t command, uint8_t value);
  // Sends the command once (one byte 0 without payload) and waits for its
  // acknowledgement; the acknowledgement's 32-bit value goes to `value` when not null.
  int SendCommand(uint8_t command, const uint8_t * data, uint8_t length, uint32_t * value,
                  uint32_t timeout_ms);

  // Sends one frame; nothing (false) while the CAN id is above kMaxCanId.
  bool Write(uint32_t id, const uint8_t * data, size_t length, int period_ms);
  // Copies the newest stored frame of the id (also looked up with bit 31 set).
  int Read(uint32_t id, uint8_t * buffer, size_t length);
  // The newest telemetry sample; `fresh` tells whether it had not been read before.
  bool ReadXyz(VantelXyz * sample, bool * fresh);
  // Prints (and removes) up to max_frames queued frames of the receive stream.
  void DumpReceiveStream(uint32_t max_frames);

private:
  bool boardUsable() const;
  bool fetchEntry(uint32_t id, sQRXTimestampedCANMessage & frame, bool & already_retrieved);

  std::shared_ptr<QRXPi> board_;
  uint8_t can_id_ = 0;
  uint32_t stream_handle_ = 0;

  static int can_channel_;
};

}  // namespace korvane_driver
