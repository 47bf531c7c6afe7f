#pragma once

// Multi-zone distance sensor attached by USB: text commands and replies, the one-line
// configuration report, and the zone data it streams as binary frames (0xA5 0x5A ...) or,
// in its JSON data format, as one JSON line per frame.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "korvane_driver/usb_serial.hpp"

namespace korvane_driver {

// One zone frame as stored by the driver.
struct KestroUsbFrame {
  uint8_t seq = 0;
  uint8_t zones = 0;
  // Bit n set: per-zone array n was present; bit 0 (the distances) is always set.
  uint8_t flags = 0;
  // Millimetres, zone 0 first; entries from zones to 63 are -1 in a stored frame.
  int16_t fdist[64] = {};
  // Per-zone arrays of flag bits 1 to 7, stored as received; 0 when absent.
  int16_t aux1[64] = {};
  uint16_t aux2[64] = {};
  uint32_t aux3[64] = {};
  uint32_t aux4[64] = {};
  uint8_t aux5[64] = {};
  uint8_t aux6[64] = {};
  uint8_t aux7[64] = {};
};

// The sensor's configuration report.
struct KestroUsbConfig {
  std::string raw;
  std::string sn;
  std::string fv;
  bool verbose = false;
  bool json = false;
  int odr = 0;
  int sr = 0;
  int ssp = 0;
  int ssk = 0;
  int canId = 0;
  uint64_t zoneMask = 0;
  // Why the report did not read when one of its number fields did not: the key and the
  // number reader's error, e.g. "SR: invalid literal for int() with base 10: '16hz'".
  // Empty otherwise.
  std::string fieldError;
};

// The byte stream the sensor sends: binary zone frames (0xA5 0x5A, little-endian size,
// version 1, sequence, zone count, flags, then one array per flag bit), text lines between
// them, and JSON zone lines ("{...}") among the text. Frames go to onFrame, every other
// non-blank line, trimmed, to onLine. Fed by the driver's reader thread only.
class KestroUsbStream {
public:
  static constexpr std::size_t kMaxLineLength = 2048;
  static constexpr std::size_t kMaxFrameSize = 8 + 64 * 17;

  KestroUsbStream(
    std::function<void(const KestroUsbFrame &)> onFrame,
    std::function<void(const std::string &)> onLine);

  // Takes the next bytes; an incomplete frame at the end waits for the bytes that follow.
  void consume(const unsigned char * data, std::size_t length);

  // One JSON zone line: true and the frame (zones from 1 to 64, distances only) when it holds
  // "type": 1, "streamcount", "zones" and that many "fdist" values.
  static bool parseJsonFrame(const std::string & line, KestroUsbFrame * frame);

private:
  std::size_t tryParseFrame(std::size_t start);
  void handleTextByte(unsigned char byte);

  std::function<void(const KestroUsbFrame &)> onFrame;
  std::function<void(const std::string &)> onLine;
  std::vector<unsigned char> rxBuffer;
  std::string lineBuffer;
};

class KestroUsb {
public:
  static constexpr std::size_t kMaxLineLength = KestroUsbStream::kMaxLineLength;
  static constexpr std::size_t kMaxFrameSize = KestroUsbStream::kMaxFrameSize;

  // Opens the device and starts the reader; on failure the object stays without a device
  // and every exchange fails at once.
  KestroUsb(const std::string & devicePath, int baud);
  ~KestroUsb();

  KestroUsb(const KestroUsb &) = delete;
  KestroUsb & operator=(const KestroUsb &) = delete;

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
  // Error words: "fail", "invalid", "requires", "unknown command", "not implemented".
  static bool replyIsError(const std::vector<std::string> & lines);

  // Settings; a value out of range stores its message in reply and sends nothing.
  bool SetVerbose(bool on, std::string * reply = nullptr);
  bool SetDataFormatJson(bool json, std::string * reply = nullptr);
  bool SetFrequency(int hz, std::string * reply = nullptr);
  bool SetOdr(int hz, std::string * reply = nullptr);
  bool SetResolution(int zones, std::string * reply = nullptr);
  bool SetSharpen(int value, std::string * reply = nullptr);
  bool SetSmoothKQ8(int k, std::string * reply = nullptr);
  bool SetZoneMask(uint64_t mask, std::string * reply = nullptr);
  bool SetCanId(int id, std::string * reply = nullptr);
  bool EeWrite(uint16_t address, uint16_t value, std::string * reply = nullptr);
  bool EeFormat(std::string * reply = nullptr);

  bool Identify(std::string * identity);
  bool Ping();
  // Start-up: identity (one retry), verbose, binary data format, output data rate.
  bool ConfigureStreaming(int odrHz, bool verbose);
  bool RequestConfig(std::string * reportLine);
  bool GetConfig(KestroUsbConfig * config);
  // Fills config from one report line. False, with only raw and fieldError changed, when a
  // key is missing or out of order or a number field does not read.
  static bool ParseReportLine(const std::string & line, KestroUsbConfig * config);
  bool EeRead(uint16_t address, unsigned short * value);
  bool EeDumpConfig(std::vector<std::string> * lines);
  // Asks the sensor to enter its firmware-update mode; only writes the command.
  bool EnterDfu();

  // Copies up to capacity distances of the newest frame; returns how many (0: none yet).
  int ReadLatestFdist(unsigned char * seq, unsigned char * zones, short * distances, int capacity);
  bool ReadLatestFrame(KestroUsbFrame * frame);

private:
  void storeFrame(const KestroUsbFrame & frame);

  std::mutex frameMutex;
  KestroUsbFrame latestFrame;
  bool haveData = false;
  // Reader thread only.
  KestroUsbStream stream;
  // Last, so that it is built after and destroyed (reader stopped) before everything the
  // reader touches.
  UsbSerialPort link;
};

}  // namespace korvane_driver
