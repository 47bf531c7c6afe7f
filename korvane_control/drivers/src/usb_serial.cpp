/*
 * Runs a line-based text protocol over a non-blocking serial port. A reader thread polls the
 * descriptor and hands raw bytes to a handler; the text helpers here turn such bytes into lines,
 * and lines that belong to a reply go into the reply queue. Command sends a text and gathers lines
 * from that queue until silence, a line bound or a total time limit ends the reply. cmdMutex lets
 * one exchange run at a time, while the queue has its own mutex because one thread fills it as
 * another empties it. The reader has to be running before Command is used, since nothing else
 * receives bytes.
 */
#include "korvane_driver/usb_serial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"

namespace korvane_driver {

namespace usb_text {

// The casts to unsigned char are needed because isspace is undefined for negative char values. A
// text of white space alone makes begin meet end and gives an empty string.
std::string trimCopy(const std::string & text)
{
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
    ++begin;
  }
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
    --end;
  }
  return text.substr(begin, end - begin);
}

std::string lowerCopy(const std::string & text)
{
  std::string lower = text;
  for (char & c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

// compare limits the range to the text's own length, so a text shorter than the prefix compares
// unequal instead of being read past its end.
bool startsWith(const std::string & text, const std::string & prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string joinLines(const std::vector<std::string> & lines)
{
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      joined += "; ";
    }
    joined += lines[i];
  }
  return joined;
}

void assignReply(std::string * target, const std::string & text)
{
  if (target != nullptr) {
    *target = text;
  }
}

// Only the lines are lowered, so the words must be given in lower case. The match is by substring:
// "fail" also finds "FAILED".
bool containsAnyWord(const std::vector<std::string> & lines, const std::vector<std::string> & words)
{
  for (const std::string & line : lines) {
    const std::string lower = lowerCopy(line);
    for (const std::string & word : words) {
      if (lower.find(word) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

// Returns true only at the newline, which is not stored. Other control bytes except tab are
// dropped, so "\r\n" ends a line just as "\n" does. Characters beyond maxLength are dropped too,
// which shortens an overlong line rather than splitting it in two.
bool collectTextByte(std::string & lineBuffer, unsigned char byte, std::size_t maxLength)
{
  if (byte == '\n') {
    return true;
  }
  if ((byte == '\t' || (byte >= 32 && byte <= 126)) && lineBuffer.size() < maxLength) {
    lineBuffer.push_back(static_cast<char>(byte));
  }
  return false;
}

// lineBuffer keeps an unfinished line between calls, so a line split over several reads is joined
// again. Empty lines are swallowed, and line is written only when the result is true.
bool takeTextLine(
  std::string & lineBuffer, unsigned char byte, std::size_t maxLength, std::string & line)
{
  if (!collectTextByte(lineBuffer, byte, maxLength) || lineBuffer.empty()) {
    return false;
  }
  line = lineBuffer;
  lineBuffer.clear();
  return true;
}

bool hasControlCharacter(const std::string & text)
{
  for (const char c : text) {
    // Without the cast, bytes from 128 up would be negative where char is signed and would count
    // as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      return true;
    }
  }
  return false;
}

bool isBlank(char c)
{
  return c == ' ' || c == '\t';
}

std::string withValue(const char * prefix, long long value)
{
  return std::string(prefix) + std::to_string(value);
}

// Address 16 gives "EE.R,0x0010"; %04X pads to four digits and a 16-bit address never needs more.
std::string eeReadCommand(uint16_t address)
{
  char text[24];
  std::snprintf(text, sizeof(text), "EE.R,0x%04X", static_cast<unsigned>(address));
  return text;
}

std::string eeWriteCommand(uint16_t address, uint16_t value)
{
  char text[32];
  std::snprintf(
    text, sizeof(text), "EE.W,0x%04X,0x%04X", static_cast<unsigned>(address),
    static_cast<unsigned>(value));
  return text;
}

// The first line that has both the prefix and the marker decides the result; later ones are not
// tried. With prefix "EE[" and marker "]=", the line "EE[0x0010]=0x00FF" gives 255.
bool parseEeReadReply(
  const std::vector<std::string> & lines, const std::string & linePrefix,
  const std::string & marker, unsigned short * value)
{
  for (const std::string & line : lines) {
    if (!startsWith(line, linePrefix)) {
      continue;
    }
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) {
      continue;
    }
    const char * begin = line.c_str() + at + marker.size();
    char * end = nullptr;
    // Base 0 takes the base from the text, so "0x1F" and "31" both read as 31. Text after the
    // number is ignored.
    const unsigned long read = std::strtoul(begin, &end, 0);
    if (end == begin) {
      return false;
    }
    if (value != nullptr) {
      *value = static_cast<unsigned short>(read & 0xFFFFu);
    }
    return true;
  }
  return false;
}

namespace {

void keepFirstError(std::string & error, const std::string & key, const std::string & message)
{
  if (error.empty()) {
    error = key + ": " + message;
  }
}

}  // namespace

// Turns both a ValueError from the parser and a value outside min..max into nullopt plus a
// message. An error that already holds text is kept, so a caller can read several fields with one
// error string and report the first failure.
std::optional<long long> readIntegerField(
  const std::string & key, const std::string & text, long long min, long long max,
  std::string & error)
{
  long long value = 0;
  try {
    value = korvane_common::parse_int(text);
  } catch (const korvane_common::ValueError & e) {
    keepFirstError(error, key, e.what());
    return std::nullopt;
  }
  if (value < min || value > max) {
    // The words parse_int uses for a number beyond its own range.
    keepFirstError(error, key, "integer out of range: " + korvane_common::quoted_text(text));
    return std::nullopt;
  }
  return value;
}

// Parses as double first so that a number too large for float can be refused: 1e39 is finite as a
// double but above float's maximum of about 3.4e38.
std::optional<float> readFloatField(
  const std::string & key, const std::string & text, std::string & error)
{
  double value = 0.0;
  try {
    value = korvane_common::parse_float(text);
  } catch (const korvane_common::ValueError & e) {
    keepFirstError(error, key, e.what());
    return std::nullopt;
  }
  // Checked before the conversion, which is undefined for a value beyond float's range.
  if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
    keepFirstError(error, key, "not a finite number: " + korvane_common::quoted_text(text));
    return std::nullopt;
  }
  return static_cast<float>(value);
}

}  // namespace usb_text

// During an exchange the earliest lines are kept and those past the bound are only counted.
// Outside one, the newest are kept and trimToCapacity discards from the front. The notify comes
// after the lock is released, so a woken waiter can take the mutex at once.
void UsbReplyQueue::push(std::string line)
{
  {
    std::lock_guard<std::mutex> lock(replyMutex);
    if (inExchange && replies.size() >= exchangeBound) {
      ++dropped;
    } else {
      replies.push_back(std::move(line));
      trimToCapacity();
    }
  }
  replyCv.notify_all();
}

// The caller must hold replyMutex. It does nothing while an exchange runs.
void UsbReplyQueue::trimToCapacity()
{
  while (!inExchange && replies.size() > kCapacity) {
    replies.pop_front();
  }
}

// The bound limits the lines waiting at one moment, not the whole reply, because each takeAllUntil
// empties the queue. Command therefore checks its own total as well.
void UsbReplyQueue::beginExchange(std::size_t bound)
{
  std::lock_guard<std::mutex> lock(replyMutex);
  replies.clear();
  inExchange = true;
  exchangeBound = bound;
  dropped = 0;
}

std::size_t UsbReplyQueue::endExchange()
{
  std::lock_guard<std::mutex> lock(replyMutex);
  // Must be cleared before trimToCapacity, which would otherwise leave the queue above its normal
  // capacity.
  inExchange = false;
  trimToCapacity();
  const std::size_t count = dropped;
  dropped = 0;
  return count;
}

// Appends to out and returns false only if the queue is still empty at the deadline. Lines already
// waiting are taken even when the deadline has passed; the predicate also covers spurious
// wake-ups.
bool UsbReplyQueue::takeAllUntil(
  std::chrono::steady_clock::time_point deadline, std::vector<std::string> & out)
{
  std::unique_lock<std::mutex> lock(replyMutex);
  if (!replyCv.wait_until(lock, deadline, [this] {return !replies.empty();})) {
    return false;
  }
  for (std::string & line : replies) {
    out.push_back(std::move(line));
  }
  replies.clear();
  return true;
}

std::size_t UsbReplyQueue::takeAll(std::vector<std::string> & out)
{
  std::lock_guard<std::mutex> lock(replyMutex);
  const std::size_t count = replies.size();
  for (std::string & line : replies) {
    out.push_back(std::move(line));
  }
  replies.clear();
  return count;
}

// A rate that is not listed falls back to 115200 instead of failing.
speed_t UsbSerialPort::baudToSpeed(int baud)
{
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B115200;
  }
}

UsbSerialPort::UsbSerialPort(const std::string & devicePath, int baud)
: port(devicePath)
{
  // O_NOCTTY keeps the port from becoming the process's controlling terminal. O_NONBLOCK makes
  // reads and writes return EAGAIN instead of waiting, which readerLoop and SendCommand rely on.
  const int opened = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (opened < 0) {
    return;
  }
  termios settings{};
  if (::tcgetattr(opened, &settings) != 0) {
    ::close(opened);
    return;
  }
  ::cfmakeraw(&settings);
  const speed_t speed = baudToSpeed(baud);
  ::cfsetispeed(&settings, speed);
  ::cfsetospeed(&settings, speed);
  settings.c_cflag |= (CLOCAL | CREAD);
  // The size bits have to be cleared before CS8 is set. Together these lines give 8 data bits, no
  // parity, one stop bit and no hardware flow control.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (::tcsetattr(opened, TCSANOW, &settings) != 0) {
    ::close(opened);
    return;
  }
  ::tcflush(opened, TCIOFLUSH);
  // Assigned last, so a failure in any earlier step leaves the member untouched.
  fd = opened;
}

UsbSerialPort::~UsbSerialPort()
{
  // The thread must be joined before the descriptor is closed, or it could poll a closed or reused
  // number.
  stopReader();
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// The handler and the flag are set before the thread starts, because the loop reads both straight
// away. After a loop that ended on its own, stopReader must be called before a new start has any
// effect.
void UsbSerialPort::startReader(BytesHandler handler)
{
  if (fd < 0 || running.load()) {
    return;
  }
  onBytes = std::move(handler);
  running.store(true);
  reader = std::thread(&UsbSerialPort::readerLoop, this);
}

// Waits for the current poll, at most about kPollPeriodMs, and for a handler in progress. It must
// not be called from the handler, since a thread cannot join itself.
void UsbSerialPort::stopReader()
{
  running.store(false);
  if (reader.joinable()) {
    reader.join();
  }
}

void UsbSerialPort::readerLoop()
{
  unsigned char buffer[kReadSize];
  // A loop that ends on its own (hang-up, error) leaves running set: only stopReader
  // clears it, so the object stays in its "reader ended" state.
  while (running.load()) {
    if (fd < 0) {
      return;
    }
    pollfd waitFor{fd, POLLIN, 0};
    const int ready = ::poll(&waitFor, 1, kPollPeriodMs);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (ready == 0) {
      continue;
    }
    if ((waitFor.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      return;
    }
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    // poll may report data that read then does not find, so EAGAIN just goes round again.
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        continue;
      }
      return;
    }
    if (got > 0 && onBytes) {
      onBytes(buffer, static_cast<std::size_t>(got));
    }
  }
}

// Sends the trimmed text without a line ending. It does not take cmdMutex, because Command calls
// it with that mutex already held.
bool UsbSerialPort::SendCommand(const std::string & command)
{
  if (fd < 0) {
    return false;
  }
  const std::string text = usb_text::trimCopy(command);
  if (text.empty() || text.size() > kMaxCommandLength || usb_text::hasControlCharacter(text)) {
    return false;
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto giveUp = start + std::chrono::milliseconds(200);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The 200 ms limit is tested only when the port has no room, so a write that keeps
      // progressing is not cut off.
      if (Clock::now() >= giveUp) {
        return false;
      }
      pollfd waitFor{fd, POLLOUT, 0};
      ::poll(&waitFor, 1, 20);
      continue;
    }
    return false;
  }
  return true;
}

// Waits firstTimeoutMs for the first line, then until nextTimeoutMs pass in silence. With 500 and
// 100, lines at 40 and 90 ms move the deadline to 140 and then 190 ms, where the reply ends. The
// result is true if at least one line came.
bool UsbSerialPort::Command(
  const std::string & command, std::vector<std::string> * lines, int firstTimeoutMs,
  int nextTimeoutMs)
{
  if (lines != nullptr) {
    lines->clear();
  }
  if (fd < 0) {
    return false;
  }
  std::lock_guard<std::mutex> exchange(cmdMutex);
  // Lines that came before the command are not part of its reply. While the exchange runs
  // the queue holds as many lines as the reply may have, so a reply that arrives in one
  // burst, faster than this thread takes it, loses nothing.
  replyQueue.beginExchange(kMaxReplyLines);
  // The exchange is opened before sending, so that clearing the queue cannot remove a quick reply.
  if (!SendCommand(command)) {
    replyQueue.endExchange();
    return false;
  }
  using Clock = std::chrono::steady_clock;
  const auto first = std::chrono::milliseconds(std::max(firstTimeoutMs, 0));
  const auto next = std::chrono::milliseconds(std::max(nextTimeoutMs, 0));
  const auto sent = Clock::now();
  const auto limit = sent + std::chrono::milliseconds(kMaxExchangeMs);
  auto deadline = std::min(sent + first, limit);
  std::vector<std::string> collected;
  bool cut = false;
  while (replyQueue.takeAllUntil(deadline, collected)) {
    const auto now = Clock::now();
    // One line past the bound shows the reply is longer; a reply of exactly the bound that
    // then falls silent is whole. A wait that would end past the limit is not begun: the
    // reply is cut there.
    if (collected.size() > kMaxReplyLines || now + next > limit) {
      cut = true;
      break;
    }
    deadline = now + next;
  }
  if (replyQueue.endExchange() > 0) {
    cut = true;
  }
  if (cut) {
    // A cut reply holds at most kMaxReplyLines lines plus the mark.
    collected.resize(std::min(collected.size(), kMaxReplyLines));
    collected.emplace_back(kReplyCutMark);
  }
  if (lines != nullptr) {
    *lines = collected;
  }
  return !collected.empty();
}

// An answer counts as success unless it contains an error word; no particular acknowledgement is
// required. reply receives the joined lines, or a "no reply" text.
bool UsbSerialPort::commandChecked(
  const std::string & command, std::string * reply, int firstTimeoutMs, int nextTimeoutMs,
  const std::vector<std::string> & errorWords)
{
  std::vector<std::string> lines;
  const bool answered = Command(command, &lines, firstTimeoutMs, nextTimeoutMs);
  usb_text::assignReply(reply, answered ? usb_text::joinLines(lines) : "no reply to " + command);
  return answered && !usb_text::containsAnyWord(lines, errorWords);
}

// Waits for a running exchange to end, so that the text does not fall into another command's
// reply. No answer is collected.
bool UsbSerialPort::sendOnly(const std::string & command)
{
  std::lock_guard<std::mutex> exchange(cmdMutex);
  return SendCommand(command);
}

bool UsbSerialPort::identify(
  const std::string & expected, std::string * identity, int firstTimeoutMs, int nextTimeoutMs)
{
  std::vector<std::string> lines;
  if (!Command("IDENTITY", &lines, firstTimeoutMs, nextTimeoutMs)) {
    return false;
  }
  // Command returns true only with at least one line, so front() exists. The identity is passed on
  // even when it differs from the expected one.
  usb_text::assignReply(identity, lines.front());
  return lines.front() == expected;
}

}  // namespace korvane_driver
