#pragma once

// Bus handling shared by the CAN sensor drivers: bring-up of the controller and the
// receive stream, lookups in the latest-frame store under both forms of an id, the wait
// for a reply newer than a request, and the dump of the receive stream. What differs
// between the sensors (names in the console texts, the id filter, the reply's shape, the
// dump's line layout) is passed in. Internal to the library; not installed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "qrxpi_hal/QRXPi.h"

namespace korvane_driver {
namespace can_link {

// Set in a stored id when the frame came with the other id form.
constexpr uint32_t kBit31 = 0x80000000u;
constexpr uint32_t kPollMs = 5;

// A length byte of 0 or above 8 is read as a full 8-byte frame.
inline size_t frameLength(uint8_t size) { return (size == 0 || size > 8) ? 8 : size; }

inline uint32_t readU32(const uint8_t * p)
{
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int16_t readI16(const uint8_t * p)
{
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline bool boardUsable(const std::shared_ptr<QRXPi> & board)
{
  return board != nullptr && board->IsOpen();
}

// What a sensor's bring-up prints and opens.
struct SensorIdentity {
  const char * name;         // "Kestro": the first word of every console line
  const char * channel_env;  // environment variable that reports the CAN channel
  const char * probe;        // probe program named in the channel hint
  const char * filter_text;  // the stream filter as printed, e.g. "0x0609xxxx"
  uint32_t base_id;          // stream filter id; the mask keeps its upper 13 bits
  uint8_t max_can_id;
};

// 1 when the variable is exactly "1", else 0.
int readChannelSetting(const char * env_name);

// Checks the CAN id and the board, opens the stream with its blackboard, flushes both
// FIFOs, puts the controller on the bus, waits 20 ms and prints the start line. Prints
// every failure and goes on; stream_handle is written only when the stream opened.
void bringUp(const SensorIdentity & identity, uint8_t can_id, int can_channel,
             const std::shared_ptr<QRXPi> & board, uint32_t & stream_handle);

// Sends one frame of the first min(length, 8) bytes; the caller has checked its inputs.
bool sendFrame(QRXPi & board, uint32_t id, const uint8_t * data, size_t length, int period_ms);

// The stored frame of the id, else of the id with bit 31 set.
bool fetchEither(QRXCAN & can, uint32_t stream_handle, uint32_t id,
                 sQRXTimestampedCANMessage & frame, bool & already_retrieved);

// Copies the stored frame of the id (either form) into a non-empty buffer; the byte
// count, 0 when nothing is stored.
size_t copyLatest(QRXCAN & can, uint32_t stream_handle, uint32_t id, uint8_t * buffer,
                  size_t length);

// Marks whatever is stored under either form of the id as retrieved, so that only a
// frame arriving afterwards reads as new.
void markRetrieved(QRXCAN & can, uint32_t stream_handle, uint32_t id);

// Polls every 5 ms on the board's clock (only the waits count: ceil(timeout / 5) polls)
// for a frame under either form of the id that was not retrieved before and that accept
// takes. A newer frame under one form is not hidden by an old one under the other.
template <typename Accept>
bool awaitNewFrame(QRXPi & board, uint32_t stream_handle, uint32_t id, uint32_t timeout_ms,
                   Accept accept, sQRXTimestampedCANMessage & out)
{
  for (uint64_t elapsed = 0; elapsed < timeout_ms; elapsed += kPollMs) {
    board.time.DelayMilliseconds(kPollMs);
    for (uint32_t candidate : {id, id | kBit31}) {
      sQRXTimestampedCANMessage frame;
      bool already = false;
      uint64_t timestamp = 0;
      int32_t error = 0;
      if (!board.can.GetBlackboardEntry(stream_handle, candidate, frame, timestamp, already,
                                        &error))
      {
        continue;
      }
      if (already || !accept(frame)) {
        continue;
      }
      out = frame;
      return true;
    }
  }
  return false;
}

// Removes up to max_frames queued frames of the stream, in bounded batches.
std::vector<sQRXTimestampedCANMessage> drainStream(QRXCAN & can, uint32_t stream_handle,
                                                   uint32_t max_frames);

// The start of one dump line, "    [i] ID=0x... (kind) len=n  data:", and the first
// `bytes` data bytes, without a line end.
void printFrameStart(size_t index, const sQRXTimestampedCANMessage & frame, const char * kind,
                     int length, int bytes);

// "  (no CAN frames in stream)" for none, else "  Raw CAN stream: n frame(s)".
void printDumpHeader(size_t count);

// Prints a drained dump: the header and one line per frame, which print_line writes
// (index, frame) including its line end.
template <typename PrintLine>
void printDump(const std::vector<sQRXTimestampedCANMessage> & frames, PrintLine print_line)
{
  printDumpHeader(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    print_line(i, frames[i]);
  }
  std::fflush(stdout);
}

}  // namespace can_link
}  // namespace korvane_driver
