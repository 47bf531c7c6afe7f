#pragma once

// Colour sensor attached by USB: text commands and replies, the multi-line configuration
// report and the sample lines the sensor streams.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "korvane_driver/usb_serial.hpp"
#include "korvane_driver/vantel_color_format.hpp"

namespace korvane_driver {

// One parsed sample line; only the parts the line carried are set.
struct VantelUsbSample {
  VantelColorFormat format = VantelColorFormat::RGB;
  // The driver's count of stored samples when this one was stored: 1 for the first.
  uint32_t seq = 0;
  bool xyzValid = false;
  float xyz[3] = {};
  // Read, or computed from XYZ.
  bool srgbValid = false;
  uint8_t srgb[3] = {};
  bool rgbValid = false;
  uint16_t rgb[3] = {};
  bool rawValid = false;
  uint16_t rawChannels[18] = {};
  // The number after "RAW@", -1 when the line has none.
  int32_t rawTag = -1;
  bool distValid = false;
  float distance = 0.0f;
};

// The configuration report; fields whose line did not come keep the owner's values.
struct VantelUsbConfig {
  std::vector<std::string> lines;
  std::string sn;
  std::string fv;
  int brightness = 0;
  VantelColorFormat colorFormat = VantelColorFormat::RGB;
  uint32_t canId = 0;
  int calibEntries = 0;
  float calibZ = 0.0f;
  bool statusLed = false;
  int statusLedBrightness = 0;
  int sampleTimeMs = 0;
  bool measActive = false;
  bool measAutoZ = false;
  bool measAmbient = false;
  int gain = 0;
  int atime = 0;
  int astep = 0;
  int tintMs = 0;
  // Why the report did not read when a number field of one of its lines did not: the key
  // and the number reader's error, e.g. "SAMPLETIME: invalid literal for int() with base
  // 10: '100ms'" (the first such field). Empty otherwise.
  std::string fieldError;
};

class VantelUsb {
public:
  static constexpr std::size_t kMaxLineLength = 512;

  // Opens the device and starts the reader; on failure the object stays without a device
  // and every exchange fails at once.
  VantelUsb(const std::string & devicePath, int baud);
  ~VantelUsb();

  VantelUsb(const VantelUsb &) = delete;
  VantelUsb & operator=(const VantelUsb &) = delete;

  // "RGB", "RAW", "SRGB", "HEX", "XYZ"; "RGB" for a value outside them.
  static const char * colorFormatName(VantelColorFormat format);
  // The format of an exact (upper-case) name; RGB for anything else.
  static VantelColorFormat colorFormatFromName(const std::string & name);

  // False when the device did not open (the descriptor stayed -1).
  bool isOpen() const {return link.isOpen();}

  // Transport.
  void startReader();
  void stopReader();
  bool SendCommand(const std::string & command);
  bool Command(
    const std::string & command, std::vector<std::string> * lines, int firstTimeoutMs,
    int nextTimeoutMs);
  bool commandChecked(
    const std::string & command, std::string * reply, int firstTimeoutMs, int nextTimeoutMs);
  // Error words: "err usage", "fail", "unknown command", "not implemented", "deprecated".
  static bool replyIsError(const std::vector<std::string> & lines);

  // Settings; a value out of range stores its message in reply and sends nothing.
  bool SetColorFormat(VantelColorFormat format, std::string * reply = nullptr);
  bool SetBrightness(int percent, std::string * reply = nullptr);
  bool SetSampleTimeMs(int milliseconds, std::string * reply = nullptr);
  bool SetStatusLed(bool on, int brightness, std::string * reply = nullptr);
  bool SetUsbOverride(bool on, std::string * reply = nullptr);
  bool SetCanId(unsigned int id, std::string * reply = nullptr);
  bool SetZMm(float zMm, std::string * reply = nullptr);
  bool SetMeasureModeOff(std::string * reply = nullptr);
  bool SetMeasureModeAuto(bool flag, std::string * reply = nullptr);
  bool SetMeasureModeFixed(float zMm, bool flag, std::string * reply = nullptr);
  bool SetBlink(bool on, int a, int b, int c, int d, std::string * reply = nullptr);
  bool SaveSettings(std::string * reply = nullptr);
  bool EeWrite(uint16_t address, uint16_t value, std::string * reply = nullptr);
  bool EeFormat(std::string * reply = nullptr);

  bool Identify(std::string * identity);
  // Start-up: identity "DEVICE:VANTEL" (one retry), colour format, sample time.
  bool ConfigureStreaming(VantelColorFormat format, int sampleTimeMs);
  bool RequestConfig(std::vector<std::string> * lines);
  bool GetConfig(VantelUsbConfig * config);
  // Fills config from the report's lines; true when the serial-number and brightness lines
  // came and every number of the known lines read (fieldError names the first that did not).
  static bool ParseReportLines(const std::vector<std::string> & lines, VantelUsbConfig * config);
  bool EeRead(uint16_t address, unsigned short * value);
  // Asks the sensor to enter its firmware-update mode; only writes the command.
  bool EnterDfu();

  // Copies the newest sample; false while none has been stored.
  bool ReadLatestSample(VantelUsbSample * sample);

private:
  void handleBytes(const unsigned char * data, std::size_t length);
  void handleLine(const std::string & line);
  bool parseSampleLine(const std::string & line);

  std::mutex sampleMutex;
  VantelUsbSample latestSample;
  bool haveData = false;
  uint32_t sampleCount = 0;
  // Reader thread only.
  std::string lineBuffer;
  // Last, so that it is built after and destroyed (reader stopped) before everything the
  // reader touches.
  UsbSerialPort link;
};

}  // namespace korvane_driver
