// CAN controller of the board: receive streams with a latest-frame store
// ("blackboard"), FIFO flushes, controller mode, one-shot and periodic sends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrx {
namespace sim {
class Board;
}  // namespace sim
}  // namespace qrx

using QRXCANReceiveStreamHandle = uint32_t;

// A frame to send. Ordinary ids are 29-bit extended ids; bit 31 set marks a
// standard (11-bit) frame.
struct sQRXCANMessage {
  uint32_t messageID = 0;
  uint8_t data[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t dataSize = 0;

  // Copies min(length, 8) bytes into data and sets dataSize to that count.
  // Bytes after the copied ones are left as they were. A null pointer copies
  // nothing and sets dataSize to 0.
  void setData(const uint8_t* bytes, uint8_t length);
};

// A received frame with the board-clock time (microseconds) of its reception.
struct sQRXTimestampedCANMessage {
  uint32_t messageID = 0;
  uint8_t data[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t dataSize = 0;
  uint64_t timestampUS = 0;
};

enum QRXCANMode : uint8_t {
  QRX_CAN_MODE_CONFIGURATION = 0,  // off the bus: no sending, no receiving
  QRX_CAN_MODE_LISTEN_ONLY = 1,    // receives, never transmits
  QRX_CAN_MODE_NORMAL = 2,         // receives and transmits
  QRX_CAN_MODE_LOOPBACK = 3,       // transmits to its own receive streams only
};

class QRXCAN {
 public:
  QRXCAN(const QRXCAN&) = delete;
  QRXCAN& operator=(const QRXCAN&) = delete;

  // Opens a receive stream that takes every received frame whose id matches
  // messageID under messageMask ((rx & mask) == (messageID & mask)) into a
  // queue of at most maxMessages frames (1..1024). A full queue drops new
  // frames; the stream's blackboard keeps updating regardless.
  bool OpenReceiveStream(QRXCANReceiveStreamHandle& handle, uint32_t messageID,
                         uint32_t messageMask, uint32_t maxMessages, int32_t* errcode);

  // Turns the stream's blackboard on (keeps the newest frame of each id
  // received from then on) or off (stops it and forgets its entries).
  bool EnableReceiveStreamBlackboard(QRXCANReceiveStreamHandle handle, bool enable,
                                     int32_t* errcode);

  // The newest frame stored under exactly this id (bit 31 included). Every
  // successful fetch marks the entry retrieved; alreadyRetrieved tells whether
  // an earlier fetch had returned this same frame. A newer frame clears the mark.
  bool GetBlackboardEntry(QRXCANReceiveStreamHandle handle, uint32_t messageID,
                          sQRXTimestampedCANMessage& message, uint64_t& timestampUS,
                          bool& alreadyRetrieved, int32_t* errcode);

  // Moves up to maxMessages queued frames, oldest first, into messages.
  // Succeeds with count 0 when nothing is queued.
  bool ReadReceiveStream(QRXCANReceiveStreamHandle handle, sQRXTimestampedCANMessage* messages,
                         uint32_t maxMessages, uint32_t& count, int32_t* errcode);

  bool FlushRxFIFO(int32_t* errcode);
  bool FlushTxFIFO(int32_t* errcode);
  bool SetMode(QRXCANMode mode, int32_t* errcode);

  // Sends the frame now. periodMs 0 sends it once (and ends any repetition of
  // that id); periodMs > 0 also repeats it every periodMs, replacing an earlier
  // period and payload of the same id. Needs normal mode (or loopback).
  bool SendMessage(sQRXCANMessage& message, int32_t periodMs, int32_t* errcode);

 private:
  friend class QRXPi;
  explicit QRXCAN(qrx::sim::Board* board) : board_(board) {}
  qrx::sim::Board* board_;
};
