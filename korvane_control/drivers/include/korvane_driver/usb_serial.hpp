#pragma once

// Serial transport shared by the USB drivers of the distance and colour sensors: opening a
// raw 8N1 serial device, one reader thread per device that hands the received bytes to its
// driver, a bounded queue of reply lines and a command exchange that writes one text
// command and collects the reply lines under two time-outs.

#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane_driver {

// Small text helpers of the USB protocols.
namespace usb_text {

// Copy without leading and trailing white space (isspace: blank, tab, CR, LF, FF, VT).
std::string trimCopy(const std::string & text);
// Copy with every byte passed through tolower.
std::string lowerCopy(const std::string & text);
bool startsWith(const std::string & text, const std::string & prefix);
// The lines joined with "; "; empty text for no lines.
std::string joinLines(const std::vector<std::string> & lines);
// Stores text through target unless target is null.
void assignReply(std::string * target, const std::string & text);
// True when any line, lower-cased, contains any of the (lower-case) words.
bool containsAnyWord(const std::vector<std::string> & lines, const std::vector<std::string> & words);

// Collects one text line byte by byte. A line feed ends the line and returns true (the
// caller handles lineBuffer and clears it); a tab or a printable byte is appended while
// the line is shorter than maxLength; every other byte, carriage return included, is
// dropped.
bool collectTextByte(std::string & lineBuffer, unsigned char byte, std::size_t maxLength);
// collectTextByte for a line handler: true when the byte ended a non-empty line, which is
// then moved to line (lineBuffer is left empty).
bool takeTextLine(
  std::string & lineBuffer, unsigned char byte, std::size_t maxLength, std::string & line);

// True when the text holds a byte below 32 (tab, line feed, carriage return included) or 127.
bool hasControlCharacter(const std::string & text);
// Blank or tab.
bool isBlank(char c);
// The prefix followed by the decimal value, e.g. "CANID,7".
std::string withValue(const char * prefix, long long value);
// "EE.R,0x002A" and "EE.W,0x002A,0x1234": the EEPROM commands both sensors understand.
std::string eeReadCommand(uint16_t address);
std::string eeWriteCommand(uint16_t address, uint16_t value);
// Reads the value of the first reply line that starts with linePrefix and holds marker:
// the number (any base strtoul takes) right after the marker. False when no line has
// both, or when the first such line has no number there.
bool parseEeReadReply(
  const std::vector<std::string> & lines, const std::string & linePrefix,
  const std::string & marker, unsigned short * value);

// A number field of a sensor's report, read with the shared checked number readers: the
// whole text must be the number, so "16hz" or an empty field does not read as 16 or 0, and
// an integer must lie from min to max. A field that does not read gives nothing and, when
// error is still empty, sets it to the key, ": " and the reader's error, e.g.
// "ODR: invalid literal for int() with base 10: 'x'"; so error keeps the first failure.
std::optional<long long> readIntegerField(
  const std::string & key, const std::string & text, long long min, long long max,
  std::string & error);
// As readIntegerField for a decimal floating-point field; a value that is not finite as a
// float (nan, inf, 1e39) does not read either.
std::optional<float> readFloatField(
  const std::string & key, const std::string & text, std::string & error);

}  // namespace usb_text

// The text lines from the device that were not taken as data, oldest first. Between
// exchanges it keeps the newest kCapacity lines, which the next exchange discards. While an
// exchange runs it keeps the reply's lines up to the exchange's own bound, and counts the
// lines it had to drop, so that the exchange can tell a cut reply from a whole one.
class UsbReplyQueue {
public:
  static constexpr std::size_t kCapacity = 64;

  // Appends a line and wakes every waiter. Between exchanges the oldest line beyond
  // kCapacity is dropped; during an exchange a line beyond its bound is dropped and counted
  // (the reply's first lines are the ones worth keeping).
  void push(std::string line);
  // Discards every queued line and holds up to `bound` lines until endExchange.
  void beginExchange(std::size_t bound);
  // Back to kCapacity (the oldest lines beyond it dropped); returns how many lines were
  // dropped since beginExchange.
  std::size_t endExchange();
  // Waits until a line is queued or the deadline passes, then moves every queued line to
  // the end of out. Returns false when the deadline passed with the queue empty.
  bool takeAllUntil(std::chrono::steady_clock::time_point deadline, std::vector<std::string> & out);
  // Moves every queued line to the end of out without waiting; returns how many.
  std::size_t takeAll(std::vector<std::string> & out);

private:
  void trimToCapacity();

  std::mutex replyMutex;
  std::condition_variable replyCv;
  std::deque<std::string> replies;
  bool inExchange = false;
  std::size_t exchangeBound = kCapacity;
  std::size_t dropped = 0;
};

// One open serial device with its reader thread and command exchange.
class UsbSerialPort {
public:
  // Receives every piece of bytes the reader read, on the reader thread.
  using BytesHandler = std::function<void(const unsigned char * data, std::size_t length)>;

  static constexpr int kPollPeriodMs = 50;
  static constexpr std::size_t kReadSize = 512;
  static constexpr std::size_t kMaxCommandLength = 63;
  // Bounds of one exchange against a device that never stops talking, far beyond any real
  // reply (the longest, a configuration dump, is a few dozen lines over about two seconds).
  static constexpr std::size_t kMaxReplyLines = 256;
  static constexpr int kMaxExchangeMs = 10000;
  // The last collected line of an exchange that one of the bounds ended.
  static constexpr const char * kReplyCutMark = "[reply cut: more than 256 lines or 10 s]";

  // Opens and configures the device (raw, 8N1, no flow control, non-blocking reads). On any
  // failure the port stays closed (fd -1). The reader is not started here: the owner
  // starts it once everything the handler touches exists.
  UsbSerialPort(const std::string & devicePath, int baud);
  // Stops the reader and closes the device.
  ~UsbSerialPort();

  UsbSerialPort(const UsbSerialPort &) = delete;
  UsbSerialPort & operator=(const UsbSerialPort &) = delete;

  // 9600 .. 921600 select that speed; any other rate selects 115200.
  static speed_t baudToSpeed(int baud);

  bool isOpen() const {return fd >= 0;}
  const std::string & path() const {return port;}

  // Starts the reader unless the device is closed or the reader already runs.
  void startReader(BytesHandler handler);
  // Stops and joins the reader; returns within one poll period plus the handling of the
  // bytes already read.
  void stopReader();

  // Queues one reply line (from the owner's line handler, on the reader thread).
  void queueReply(std::string line) {replyQueue.push(std::move(line));}

  // Writes the trimmed command (1 to 63 characters) without a terminator. A command that
  // holds a control character inside (a line feed would make it two commands) is not
  // written.
  bool SendCommand(const std::string & command);
  // Clears old replies, sends the command and collects the reply lines: the first line
  // must come within firstTimeoutMs, each later batch within nextTimeoutMs of the previous
  // one. A device that keeps printing cannot hold the caller without bound: a reply of more
  // than kMaxReplyLines lines, or one still running at kMaxExchangeMs, ends the exchange; the
  // lines are then the first kMaxReplyLines at most, followed by kReplyCutMark. The mark
  // also follows a reply that lost a line on its way. True when at least one line was
  // collected.
  bool Command(
    const std::string & command, std::vector<std::string> * lines, int firstTimeoutMs,
    int nextTimeoutMs);
  // Command, then the reply text (joined lines, or "no reply to " and the command) and the
  // error-word test with the given words.
  bool commandChecked(
    const std::string & command, std::string * reply, int firstTimeoutMs, int nextTimeoutMs,
    const std::vector<std::string> & errorWords);
  // Writes a command under the exchange lock without waiting for a reply.
  bool sendOnly(const std::string & command);
  // "IDENTITY": stores the first reply line through identity (unless null) and tells
  // whether it is exactly expected.
  bool identify(
    const std::string & expected, std::string * identity, int firstTimeoutMs, int nextTimeoutMs);

private:
  void readerLoop();

  int fd = -1;
  std::string port;
  std::thread reader;
  std::atomic<bool> running{false};
  BytesHandler onBytes;
  std::mutex cmdMutex;
  UsbReplyQueue replyQueue;
};

}  // namespace korvane_driver
