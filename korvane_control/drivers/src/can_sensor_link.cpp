/*
 * Brings up the CAN controller for a sensor driver, sends its frames and reads back what the
 * sensor sent. bringUp comes first, because the stream handle it stores is what the lookups and
 * drainStream work on. Lookups read the latest-frame store, while drainStream empties the stream's
 * queue. No state is kept here: board, handle and ids come from the caller with each call.
 */
#include "can_sensor_link.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvane_driver {
namespace can_link {

namespace {

// Bits 16 to 28 decide a match and the low 16 bits are free, so one stream covers every CAN id of
// a sensor type: Vantel telemetry ids 0x04090540 (CAN id 0) and 0x0409FD40 (CAN id 31) both reduce
// to 0x04090000.
constexpr uint32_t kStreamMask = 0x1FFF0000u;
constexpr uint32_t kStreamCapacity = 100;
constexpr size_t kDumpBatch = 128;

}  // namespace

int readChannelSetting(const char * env_name)
{
  const char * channel = std::getenv(env_name);
  // The null test must come first, since strcmp may not be given the null pointer of an unset
  // variable.
  return (channel != nullptr && std::strcmp(channel, "1") == 0) ? 1 : 0;
}

void bringUp(const SensorIdentity & identity, uint8_t can_id, int can_channel,
             const std::shared_ptr<QRXPi> & board, uint32_t & stream_handle)
{
  const char * name = identity.name;
  // This check and the next return before any bus call, so the caller's handle keeps its earlier
  // value.
  if (can_id > identity.max_can_id) {
    std::printf("%s CAN ID %u is out of range (0..%u).\n", name, static_cast<unsigned>(can_id),
                static_cast<unsigned>(identity.max_can_id));
    std::fflush(stdout);
    return;
  }
  if (!boardUsable(board)) {
    std::printf("%s: QRXPi not open.\n", name);
    std::fflush(stdout);
    return;
  }

  QRXCAN & can = board->can;
  int32_t error = 0;
  uint32_t handle = 0;
  // The open works on a local handle, so a failed open cannot disturb the caller's.
  if (can.OpenReceiveStream(handle, identity.base_id, kStreamMask, kStreamCapacity, &error)) {
    stream_handle = handle;
    std::printf("%s: Opened CAN RX Stream (filter %s), handle %d\n", name, identity.filter_text,
                static_cast<int>(stream_handle));
    // fetchEither, copyLatest and markRetrieved look frames up in this store, so it has to be
    // enabled on the same handle.
    if (can.EnableReceiveStreamBlackboard(stream_handle, true, &error)) {
      std::printf("%s: Blackboard enabled.\n", name);
    } else {
      std::printf("%s: Error enabling Blackboard.\n", name);
    }
  } else {
    std::printf("%s: Error opening CAN RX Stream.\n", name);
  }

  if (!can.FlushRxFIFO(&error)) {
    std::printf("%s: Error flushing CAN RX FIFO.\n", name);
  }
  if (!can.FlushTxFIFO(&error)) {
    std::printf("%s: Error flushing CAN TX FIFO.\n", name);
  }
  if (can.SetMode(QRX_CAN_MODE_NORMAL, &error)) {
    std::printf("%s: CAN mode Normal.\n", name);
  } else {
    std::printf("%s: Error setting CAN mode to Normal.\n", name);
  }

  // Blocks the caller for 20 ms, also when steps above have failed.
  board->time.DelayMilliseconds(20);
  std::printf("%s driver started (CAN ID %u, QRX CAN channel %u).\n", name,
              static_cast<unsigned>(can_id), static_cast<unsigned>(can_channel));
  if (can_channel == 0) {
    std::printf("  (Use: sudo %s=1 ./%s for QRX CAN1)\n", identity.channel_env, identity.probe);
  }
  std::fflush(stdout);
}

bool sendFrame(QRXPi & board, uint32_t id, const uint8_t * data, size_t length, int period_ms)
{
  sQRXCANMessage frame;
  frame.messageID = id;
  // The length is limited before the cast to one byte: 260 becomes 8, whereas casting first would
  // leave 4.
  frame.setData(data, static_cast<uint8_t>(std::min<size_t>(length, 8)));
  int32_t error = 0;
  return board.can.SendMessage(frame, period_ms, &error);
}

bool fetchEither(QRXCAN & can, uint32_t stream_handle, uint32_t id,
                 sQRXTimestampedCANMessage & frame, bool & already_retrieved)
{
  int32_t error = 0;
  uint64_t timestamp = 0;
  // The plain id wins whenever it has an entry; timestamps are not compared, and the form with bit
  // 31 is tried only after a miss.
  if (can.GetBlackboardEntry(stream_handle, id, frame, timestamp, already_retrieved, &error)) {
    return true;
  }
  return can.GetBlackboardEntry(stream_handle, id | kBit31, frame, timestamp, already_retrieved,
                                &error);
}

size_t copyLatest(QRXCAN & can, uint32_t stream_handle, uint32_t id, uint8_t * buffer,
                  size_t length)
{
  sQRXTimestampedCANMessage frame;
  bool already = false;
  // This lookup counts as a retrieval, so awaitNewFrame will not take the same frame as new
  // afterwards.
  if (!fetchEither(can, stream_handle, id, frame, already)) {
    return 0;
  }
  // Limited by both frame and buffer: a length byte of 0 counts as 8, so a 4-byte buffer receives
  // 4 bytes.
  const size_t n = std::min(frameLength(frame.dataSize), length);
  std::memcpy(buffer, frame.data, n);
  return n;
}

// Call it before sending a request; afterwards it could mark the reply itself as old. Both forms
// are looked up separately because fetchEither stops at the first hit. Results are ignored, since
// an id with nothing stored needs no marking.
void markRetrieved(QRXCAN & can, uint32_t stream_handle, uint32_t id)
{
  sQRXTimestampedCANMessage stale;
  bool already = false;
  uint64_t timestamp = 0;
  int32_t error = 0;
  can.GetBlackboardEntry(stream_handle, id, stale, timestamp, already, &error);
  can.GetBlackboardEntry(stream_handle, id | kBit31, stale, timestamp, already, &error);
}

std::vector<sQRXTimestampedCANMessage> drainStream(QRXCAN & can, uint32_t stream_handle,
                                                   uint32_t max_frames)
{
  // Bounded batches, so that a large maximum never sizes one huge buffer.
  std::vector<sQRXTimestampedCANMessage> frames;
  std::vector<sQRXTimestampedCANMessage> batch(std::min<size_t>(max_frames, kDumpBatch));
  // A maximum of 300 is read as 128, 128 and 44 frames. A short batch does not end the loop; an
  // empty or failed read does, and the frames gathered so far are still returned.
  while (frames.size() < max_frames) {
    const auto want =
      static_cast<uint32_t>(std::min<size_t>(max_frames - frames.size(), batch.size()));
    uint32_t count = 0;
    int32_t error = 0;
    if (!can.ReadReceiveStream(stream_handle, batch.data(), want, count, &error) || count == 0) {
      break;
    }
    // Taking the smaller of count and want keeps the end iterator inside the batch, whatever count
    // was reported.
    frames.insert(frames.end(), batch.begin(), batch.begin() + std::min(count, want));
  }
  return frames;
}

void printDumpHeader(size_t count)
{
  if (count == 0) {
    std::puts("  (no CAN frames in stream)");
  } else {
    std::printf("  Raw CAN stream: %u frame(s)\n", static_cast<unsigned>(count));
  }
}

void printFrameStart(size_t index, const sQRXTimestampedCANMessage & frame, const char * kind,
                     int length, int bytes)
{
  // Bit 31 is removed so both id forms print alike: 0x84090585 shows as 0x04090585. length is only
  // printed; bytes sets how many data bytes are read and must stay within the frame's 8.
  std::printf("    [%u] ID=0x%08X (%s) len=%d  data:", static_cast<unsigned>(index),
              static_cast<unsigned>(frame.messageID & ~kBit31), kind, length);
  for (int b = 0; b < bytes; ++b) {
    std::printf(" %02X", static_cast<unsigned>(frame.data[b]));
  }
}

}  // namespace can_link
}  // namespace korvane_driver
