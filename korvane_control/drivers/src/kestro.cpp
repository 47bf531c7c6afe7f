#include "korvane_driver/kestro.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvane_driver {

namespace {

constexpr uint32_t kBaseId = 0x06090000u;
constexpr uint32_t kStreamMask = 0x1FFF0000u;
constexpr uint32_t kStreamCapacity = 100;
constexpr uint32_t kBit31 = 0x80000000u;
constexpr uint32_t kPollMs = 5;
constexpr size_t kDrainBatch = 128;

// A length byte of 0 or above 8 is read as a full 8-byte frame.
size_t frameLength(uint8_t size) { return (size == 0 || size > 8) ? 8 : size; }

uint32_t readU32(const uint8_t * p)
{
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int16_t readI16(const uint8_t * p)
{
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

}  // namespace

int Kestro::can_channel_ = 0;

Kestro::Kestro(uint8_t can_id, std::shared_ptr<QRXPi> board)
: board_(std::move(board)), can_id_(can_id)
{
  const char * channel = std::getenv("KESTRO_CAN_CHANNEL");
  can_channel_ = (channel != nullptr && std::strcmp(channel, "1") == 0) ? 1 : 0;

  if (can_id_ >= 64) {
    std::printf("Kestro CAN ID %u is out of range (0..63).\n", static_cast<unsigned>(can_id_));
    std::fflush(stdout);
    return;
  }
  if (!boardUsable()) {
    std::puts("Kestro: QRXPi not open.");
    std::fflush(stdout);
    return;
  }

  QRXCAN & can = board_->can;
  int32_t error = 0;
  uint32_t handle = 0;
  if (can.OpenReceiveStream(handle, kBaseId, kStreamMask, kStreamCapacity, &error)) {
    stream_handle_ = handle;
    std::printf("Kestro: Opened CAN RX Stream (filter 0x0609xxxx), handle %d\n",
                static_cast<int>(stream_handle_));
    if (can.EnableReceiveStreamBlackboard(stream_handle_, true, &error)) {
      std::puts("Kestro: Blackboard enabled.");
    } else {
      std::puts("Kestro: Error enabling Blackboard.");
    }
  } else {
    std::puts("Kestro: Error opening CAN RX Stream.");
  }

  if (!can.FlushRxFIFO(&error)) {
    std::puts("Kestro: Error flushing CAN RX FIFO.");
  }
  if (!can.FlushTxFIFO(&error)) {
    std::puts("Kestro: Error flushing CAN TX FIFO.");
  }
  if (can.SetMode(QRX_CAN_MODE_NORMAL, &error)) {
    std::puts("Kestro: CAN mode Normal.");
  } else {
    std::puts("Kestro: Error setting CAN mode to Normal.");
  }

  board_->time.DelayMilliseconds(20);
  std::printf("Kestro driver started (CAN ID %u, QRX CAN channel %u).\n",
              static_cast<unsigned>(can_id_), static_cast<unsigned>(can_channel_));
  if (can_channel_ == 0) {
    std::puts("  (Use: sudo KESTRO_CAN_CHANNEL=1 ./kestro_probe for QRX CAN1)");
  }
  std::fflush(stdout);
}

int Kestro::GetCANChannel() { return can_channel_; }

uint32_t Kestro::GetAddress(uint32_t api) const { return GetAddressForCanID(can_id_, api); }

uint32_t Kestro::GetAddressForCanID(uint8_t can_id, uint32_t api)
{
  return kBaseId + api * 64u + can_id;
}

bool Kestro::boardUsable() const { return board_ != nullptr && board_->IsOpen(); }

bool Kestro::Write(uint32_t id, const uint8_t * data, size_t length, int period_ms)
{
  if (!boardUsable() || data == nullptr) {
    return false;
  }
  sQRXCANMessage frame;
  frame.messageID = id;
  frame.setData(data, static_cast<uint8_t>(std::min<size_t>(length, 8)));
  int32_t error = 0;
  return board_->can.SendMessage(frame, period_ms, &error);
}

void Kestro::PullCANData() {}

bool Kestro::fetchEntry(uint32_t id, sQRXTimestampedCANMessage & frame, bool & already_retrieved)
{
  if (board_ == nullptr) {
    return false;
  }
  int32_t error = 0;
  uint64_t timestamp = 0;
  if (board_->can.GetBlackboardEntry(stream_handle_, id, frame, timestamp, already_retrieved,
                                     &error))
  {
    return true;
  }
  return board_->can.GetBlackboardEntry(stream_handle_, id | kBit31, frame, timestamp,
                                        already_retrieved, &error);
}

uint32_t Kestro::Read(uint32_t id, uint8_t * buffer, size_t length)
{
  if (board_ == nullptr || buffer == nullptr || length == 0) {
    return 0;
  }
  return ReadCached(id, buffer, length);
}

uint32_t Kestro::ReadCached(uint32_t id, uint8_t * buffer, size_t length)
{
  if (buffer == nullptr || length == 0) {
    return 0;
  }
  sQRXTimestampedCANMessage frame;
  bool already = false;
  if (!fetchEntry(id, frame, already)) {
    return 0;
  }
  const size_t n = std::min(frameLength(frame.dataSize), length);
  std::memcpy(buffer, frame.data, n);
  return static_cast<uint32_t>(n);
}

void Kestro::DumpReceiveStream(uint32_t max_frames)
{
  if (board_ == nullptr || max_frames == 0) {
    return;
  }
  // Drain in bounded batches so a large maximum never sizes one huge buffer.
  std::vector<sQRXTimestampedCANMessage> frames;
  std::vector<sQRXTimestampedCANMessage> batch(std::min<size_t>(max_frames, kDrainBatch));
  while (frames.size() < max_frames) {
    const auto want =
      static_cast<uint32_t>(std::min<size_t>(max_frames - frames.size(), batch.size()));
    uint32_t count = 0;
    int32_t error = 0;
    if (!board_->can.ReadReceiveStream(stream_handle_, batch.data(), want, count, &error) ||
        count == 0)
    {
      break;
    }
    frames.insert(frames.end(), batch.begin(), batch.begin() + std::min(count, want));
  }
  if (frames.empty()) {
    std::puts("  (no CAN frames in stream)");
    std::fflush(stdout);
    return;
  }
  std::printf("  Raw CAN stream: %u frame(s)\n", static_cast<unsigned>(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto & f = frames[i];
    const int shown = (f.dataSize == 0 || f.dataSize > 64) ? 8 : f.dataSize;
    std::printf("    [%u] ID=0x%08X (%s) len=%d  data:", static_cast<unsigned>(i),
                static_cast<unsigned>(f.messageID & ~kBit31),
                (f.messageID & kBit31) != 0 ? "ext" : "std", shown);
    for (int b = 0; b < std::min(shown, 8); ++b) {
      std::printf(" %02X", static_cast<unsigned>(f.data[b]));
    }
    if (shown > 8) {
      std::printf(" ...");
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

bool Kestro::RequestConfig()
{
  const uint8_t zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  return Write(GetAddress(kApiConfigRequest), zeros, sizeof(zeros), 0);
}

bool Kestro::GetConfigResponse(uint8_t * buffer, uint32_t length)
{
  if (buffer == nullptr || length < 8) {
    return false;
  }
  return Read(GetAddress(kApiConfigResponse), buffer, length) >= 8;
}

int Kestro::ParamTransaction(uint8_t op, uint8_t param, uint32_t value, uint32_t * out,
                             uint32_t timeout_ms)
{
  if (!boardUsable()) {
    return -1;
  }
  const uint32_t reply_id = GetAddress(kApiParamReply);
  // A reply stored before the request may sit under either form of the id; mark both as
  // retrieved so that only a reply arriving after this point can answer.
  {
    sQRXTimestampedCANMessage stale;
    bool already = false;
    uint64_t timestamp = 0;
    int32_t error = 0;
    board_->can.GetBlackboardEntry(stream_handle_, reply_id, stale, timestamp, already, &error);
    board_->can.GetBlackboardEntry(stream_handle_, reply_id | kBit31, stale, timestamp, already,
                                   &error);
  }

  const uint8_t request[8] = {
    param,
    static_cast<uint8_t>(value & 0xFFu),
    static_cast<uint8_t>((value >> 8) & 0xFFu),
    static_cast<uint8_t>((value >> 16) & 0xFFu),
    static_cast<uint8_t>((value >> 24) & 0xFFu),
    0, 0, 0};
  const uint32_t request_id = GetAddress(op == 1 ? kApiParamWrite : kApiParamRead);
  if (!Write(request_id, request, sizeof(request), 0)) {
    return -1;
  }

  // Only the waits count towards the time-out: ceil(timeout / 5) polls.
  for (uint64_t elapsed = 0; elapsed < timeout_ms; elapsed += kPollMs) {
    board_->time.DelayMilliseconds(kPollMs);
    // Either form may hold the new reply; a newer frame under one form must not be hidden
    // by an old one under the other.
    for (uint32_t id : {reply_id, reply_id | kBit31}) {
      sQRXTimestampedCANMessage reply;
      bool already = false;
      uint64_t timestamp = 0;
      int32_t error = 0;
      if (!board_->can.GetBlackboardEntry(stream_handle_, id, reply, timestamp, already,
                                          &error))
      {
        continue;
      }
      if (already || frameLength(reply.dataSize) < 7 || reply.data[0] != param ||
          reply.data[6] != op)
      {
        continue;
      }
      if (out != nullptr) {
        *out = readU32(&reply.data[2]);
      }
      return reply.data[1];
    }
  }
  return -1;
}

int Kestro::SetParam(uint8_t param, uint32_t value, uint32_t * readback, uint32_t timeout_ms)
{
  uint32_t v = 0;
  const int r = ParamTransaction(1, param, value, &v, timeout_ms);
  const bool applied = (r == kStatusOk || r == kStatusNotStored);
  if (param == kParamCanId && applied && v <= 63) {
    can_id_ = static_cast<uint8_t>(v);
  }
  if (param == kParamResolution && applied && (v == 16 || v == 64)) {
    resolution_ = static_cast<int>(v);
    assembler_.Configure(resolution_);
  }
  if (readback != nullptr) {
    *readback = v;
  }
  return r;
}

int Kestro::GetParam(uint8_t param, uint32_t * out, uint32_t timeout_ms)
{
  return ParamTransaction(0, param, 0, out, timeout_ms);
}

int Kestro::SetZoneMask(uint64_t mask)
{
  const int r = SetParam(kParamZoneMaskLow, static_cast<uint32_t>(mask & 0xFFFFFFFFu), nullptr,
                         500);
  if (r != kStatusOk) {
    return r;
  }
  return SetParam(kParamZoneMaskHigh, static_cast<uint32_t>(mask >> 32), nullptr, 500);
}

int Kestro::GetZoneMask(uint64_t * out)
{
  uint32_t low = 0;
  uint32_t high = 0;
  const int r_low = GetParam(kParamZoneMaskLow, &low, 100);
  const int r_high = GetParam(kParamZoneMaskHigh, &high, 100);
  if (r_low != kStatusOk) {
    return r_low;
  }
  if (r_high != kStatusOk) {
    return r_high;
  }
  if (out != nullptr) {
    *out = (static_cast<uint64_t>(high) << 32) | low;
  }
  return kStatusOk;
}

uint32_t Kestro::ReadDataChunk(uint32_t stream_index, uint8_t * buffer, uint32_t length)
{
  if (stream_index > 3 || buffer == nullptr || length < 2) {
    return 0;
  }
  const uint32_t n = Read(GetAddress(stream_index + 1), buffer, length);
  return n >= 2 ? n : 0;
}

void Kestro::drainChunks(uint32_t data_id, std::vector<sQRXTimestampedCANMessage> & batch)
{
  // Only called with a board: the caller checked the pointer.
  for (;;) {
    uint32_t count = 0;
    int32_t error = 0;
    if (!board_->can.ReadReceiveStream(stream_handle_, batch.data(),
                                       static_cast<uint32_t>(batch.size()), count, &error) ||
        count == 0)
    {
      return;
    }
    const auto now = KestroCanFrameAssembler::Clock::now();
    for (uint32_t i = 0; i < std::min<uint32_t>(count, static_cast<uint32_t>(batch.size()));
         ++i)
    {
      const auto & record = batch[i];
      if ((record.messageID & ~kBit31) != data_id || frameLength(record.dataSize) < 8) {
        continue;
      }
      const std::array<int16_t, 3> values = {
        readI16(&record.data[2]), readI16(&record.data[4]), readI16(&record.data[6])};
      assembler_.Push(record.data[0], record.data[1], values, now);
    }
  }
}

int Kestro::ReadDataStreamCAN2(uint8_t * seq, uint8_t * zone_count, int16_t * distances,
                               int capacity)
{
  if (board_ == nullptr || distances == nullptr || capacity < 1 || capacity > 64) {
    return -1;
  }
  const uint32_t data_id = GetAddress(kApiZoneData);

  if (resolution_ == 0) {
    uint32_t v = 0;
    if (GetParam(kParamResolution, &v, 100) != kStatusOk || (v != 16 && v != 64)) {
      return 0;
    }
    resolution_ = static_cast<int>(v);
    assembler_.Configure(resolution_);
  }

  // Three drains with two short waits between them collect the chunks of a frame that
  // is still arriving.
  std::vector<sQRXTimestampedCANMessage> batch(kDrainBatch);
  drainChunks(data_id, batch);
  board_->time.DelayMilliseconds(12);
  drainChunks(data_id, batch);
  board_->time.DelayMilliseconds(12);
  drainChunks(data_id, batch);

  return assembler_.Take(seq, zone_count, distances, capacity);
}

void Kestro::ParseReportApiIds(const uint8_t * record, uint32_t * api0, uint32_t * api1,
                               uint32_t * api2, uint32_t * api3, uint32_t * api4,
                               uint32_t * api5, uint32_t * api6)
{
  if (record == nullptr) {
    return;
  }
  uint32_t * outs[7] = {api0, api1, api2, api3, api4, api5, api6};
  for (int i = 0; i < 7; ++i) {
    if (outs[i] != nullptr) {
      *outs[i] = readU32(record + 8 + 4 * i);
    }
  }
}

uint64_t Kestro::ParseReportZoneMask(const uint8_t * record)
{
  if (record == nullptr) {
    return 0;
  }
  return static_cast<uint64_t>(readU32(record + 36)) |
         (static_cast<uint64_t>(readU32(record + 40)) << 32);
}

}  // namespace korvane_driver
