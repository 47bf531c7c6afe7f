/*
 * Talks to a zone distance sensor over CAN. Frame identifiers combine a base, an API number and
 * the sensor's CAN id; parameters are read and written as request and reply, and distance frames
 * are put together from eight-byte chunks. The constructor brings up the link and its receive
 * stream, which the later reads use through stream_handle_. The assembler has to know the zone
 * resolution first, so ReadDataStreamCAN2 asks for it when needed and SetParam keeps it current.
 * The two report parsers work on a byte record alone and need no bus.
 */
#include "korvane_driver/kestro.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "can_sensor_link.hpp"

namespace korvane_driver {

namespace {

using can_link::frameLength;
using can_link::kBit31;
using can_link::readI16;
using can_link::readU32;

constexpr uint32_t kBaseId = 0x06090000u;
// Limits how many frames one read of the stream takes, not how many a drain handles, because
// drainChunks repeats until the stream is empty.
constexpr size_t kDrainBatch = 128;

constexpr can_link::SensorIdentity kIdentity = {
  "Kestro", "KESTRO_CAN_CHANNEL", "kestro_probe", "0x0609xxxx", kBaseId, Kestro::kMaxCanId};

}  // namespace

int Kestro::can_channel_ = 0;

Kestro::Kestro(uint8_t can_id, std::shared_ptr<QRXPi> board)
: board_(std::move(board)), can_id_(can_id)
{
  // The channel is a static member, so constructing another sensor reads the setting again and
  // replaces the value for all instances.
  can_channel_ = can_link::readChannelSetting(kIdentity.channel_env);
  can_link::bringUp(kIdentity, can_id_, can_channel_, board_, stream_handle_);
}

int Kestro::GetCANChannel() { return can_channel_; }

uint32_t Kestro::GetAddress(uint32_t api) const { return GetAddressForCanID(can_id_, api); }

uint32_t Kestro::GetAddressForCanID(uint8_t can_id, uint32_t api)
{
  // The CAN id fills the low six bits and the API number starts above them: API 2 with CAN id 5
  // gives 0x06090000 + 128 + 5 = 0x06090085.
  return kBaseId + api * 64u + can_id;
}

bool Kestro::boardUsable() const { return can_link::boardUsable(board_); }

bool Kestro::Write(uint32_t id, const uint8_t * data, size_t length, int period_ms)
{
  // Identifiers built from a CAN id above 63 spill into the API bits and address another
  // frame (another sensor's reply, a request it never sent); the start-up line said so.
  if (!boardUsable() || data == nullptr || can_id_ > kMaxCanId) {
    return false;
  }
  return can_link::sendFrame(*board_, id, data, length, period_ms);
}

void Kestro::PullCANData() {}

bool Kestro::fetchEntry(uint32_t id, sQRXTimestampedCANMessage & frame, bool & already_retrieved)
{
  if (board_ == nullptr) {
    return false;
  }
  return can_link::fetchEither(board_->can, stream_handle_, id, frame, already_retrieved);
}

uint32_t Kestro::Read(uint32_t id, uint8_t * buffer, size_t length)
{
  // A result of 0 covers a missing board, a null buffer and a zero length, as well as nothing
  // copied. No request is sent, so the frame must come from an earlier one or from the sensor
  // itself.
  if (board_ == nullptr || buffer == nullptr || length == 0) {
    return 0;
  }
  return ReadCached(id, buffer, length);
}

uint32_t Kestro::ReadCached(uint32_t id, uint8_t * buffer, size_t length)
{
  if (board_ == nullptr || buffer == nullptr || length == 0) {
    return 0;
  }
  return static_cast<uint32_t>(can_link::copyLatest(board_->can, stream_handle_, id, buffer,
                                                    length));
}

void Kestro::DumpReceiveStream(uint32_t max_frames)
{
  if (board_ == nullptr || max_frames == 0) {
    return;
  }
  // Lengths up to 64 are shown as stored (the first 8 bytes and "..."); bit 31 marks an
  // extended id.
  can_link::printDump(
    can_link::drainStream(board_->can, stream_handle_, max_frames),
    [](size_t i, const sQRXTimestampedCANMessage & f) {
      // A size of 0 or above 64 is shown as 8. A size of 12 is shown as 12, but only 8 bytes are
      // printed, followed by the dots.
      const int shown = (f.dataSize == 0 || f.dataSize > 64) ? 8 : f.dataSize;
      can_link::printFrameStart(i, f, (f.messageID & kBit31) != 0 ? "ext" : "std", shown,
                                std::min(shown, 8));
      std::fputs(shown > 8 ? " ...\n" : "\n", stdout);
    });
}

bool Kestro::RequestConfig()
{
  const uint8_t zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Only sends the request. The answer arrives under another identifier and is picked up later
  // with GetConfigResponse.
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
  // Worked out before the request goes out, so when the CAN id itself is being changed the reply
  // is still awaited under the old one.
  const uint32_t reply_id = GetAddress(kApiParamReply);
  // A reply stored before the request may sit under either form of the id; mark both as
  // retrieved so that only a reply arriving after this point can answer.
  can_link::markRetrieved(board_->can, stream_handle_, reply_id);

  // The parameter number comes first, then the value with its low byte first: 0x12345678 is sent
  // as 78 56 34 12. The last three bytes are padding.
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

  sQRXTimestampedCANMessage reply;
  const bool answered = can_link::awaitNewFrame(
    *board_, stream_handle_, reply_id, timeout_ms,
    [param, op](const sQRXTimestampedCANMessage & f) {
      // Seven bytes are the minimum because byte 6 is read. Matching both the parameter and the
      // operation keeps a late reply to another request from being taken for this one.
      return frameLength(f.dataSize) >= 7 && f.data[0] == param && f.data[6] == op;
    },
    reply);
  if (!answered) {
    return -1;
  }
  if (out != nullptr) {
    *out = readU32(&reply.data[2]);
  }
  // The status byte, 0 to 255, so it cannot collide with the -1 for no answer. The value has been
  // copied out above whatever the status says, so callers must check it first.
  return reply.data[1];
}

int Kestro::SetParam(uint8_t param, uint32_t value, uint32_t * readback, uint32_t timeout_ms)
{
  uint32_t v = 0;
  const int r = ParamTransaction(1, param, value, &v, timeout_ms);
  // Both statuses count as a change that took effect, so the cached settings below must follow it.
  const bool applied = (r == kStatusOk || r == kStatusNotStored);
  // Uses the value the sensor reported, not the one requested. From here on GetAddress builds its
  // identifiers with the new id; keeping the old one would address a sensor that no longer answers
  // there.
  if (param == kParamCanId && applied && v <= kMaxCanId) {
    can_id_ = static_cast<uint8_t>(v);
  }
  // The cached resolution and the assembler must change together, or chunks would be assembled for
  // the wrong number of zones.
  if (param == kParamResolution && applied && (v == 16 || v == 64)) {
    resolution_ = static_cast<int>(v);
    assembler_.Configure(resolution_);
  }
  // Also written when the transaction fails: without a reply v is still 0, so the returned status
  // decides whether the value counts.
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
  // The mask goes out in two 32-bit halves: 0x0000000100000002 is sent as low 2 and high 1. The
  // high half is sent only if the low one returns kStatusOk.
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
  // Both halves are requested before either status is checked, and an error in the low half is
  // reported first. On failure the caller's mask is left untouched.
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
  // Stream indexes 0 to 3 map to API numbers 1 to 4. Fewer than two bytes are reported as 0.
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
    // Taken once per batch, so all chunks of one batch reach the assembler with the same arrival
    // time.
    const auto now = KestroCanFrameAssembler::Clock::now();
    // The count is capped at the batch size, so a larger reported count cannot index past the
    // buffer.
    for (uint32_t i = 0; i < std::min<uint32_t>(count, static_cast<uint32_t>(batch.size()));
         ++i)
    {
      const auto & record = batch[i];
      // Bit 31 only marks the extended form and is removed before comparing. Frames under eight
      // bytes are skipped because the third value ends at byte 7.
      if ((record.messageID & ~kBit31) != data_id || frameLength(record.dataSize) < 8) {
        continue;
      }
      // Two header bytes are followed by three 16-bit values, so 16 zones need at least 6 chunks
      // and 64 zones at least 22.
      const std::array<int16_t, 3> values = {
        readI16(&record.data[2]), readI16(&record.data[4]), readI16(&record.data[6])};
      assembler_.Push(record.data[0], record.data[1], values, now);
    }
  }
}

int Kestro::ReadDataStreamCAN2(uint8_t * seq, uint8_t * zone_count, int16_t * distances,
                               int capacity)
{
  // Bad arguments or a missing board give -1, while an unknown resolution gives 0 further down.
  if (board_ == nullptr || distances == nullptr || capacity < 1 || capacity > 64) {
    return -1;
  }
  const uint32_t data_id = GetAddress(kApiZoneData);

  // Asked only until a valid answer of 16 or 64 is stored. While the sensor stays silent, each
  // call tries again with a timeout of 100.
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
  // Both waits are taken on every call, even if the first drain completed a frame, so the call
  // blocks for about 24 ms.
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
    // The seven words lie at offsets 8, 12 and so on up to 32, so the record must hold at least 36
    // bytes. Null outputs are skipped, which lets a caller ask for just some of them.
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
  // The mask follows directly after the seven API words, low half at 36 and high half at 40. The
  // length is not passed in, so the caller must supply at least 44 bytes.
  return static_cast<uint64_t>(readU32(record + 36)) |
         (static_cast<uint64_t>(readU32(record + 40)) << 32);
}

}  // namespace korvane_driver
