#pragma once

// CAN driver of the Kestro multi-zone time-of-flight distance sensor. Every frame of the
// sensor uses the id 0x06090000 + api * 64 + CAN id. The driver sends requests once,
// waits for replies in the board's latest-frame store (polling every 5 ms on the board's
// clock), and drains zone-data chunks from its receive stream into a frame assembler.
// Not thread-safe: call one driver object from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "korvane_driver/kestro_can_frame_assembler.hpp"
#include "qrxpi_hal/QRXPi.h"

namespace korvane_driver {

class Kestro {
public:
  // API numbers of the sensor's frames.
  static constexpr uint32_t kApiZoneData = 1;
  static constexpr uint32_t kApiConfigRequest = 16;
  static constexpr uint32_t kApiConfigResponse = 17;
  static constexpr uint32_t kApiParamWrite = 18;
  static constexpr uint32_t kApiParamRead = 19;
  static constexpr uint32_t kApiParamReply = 20;

  // Highest CAN id: the id takes the low 6 bits of a frame identifier, below the API number.
  static constexpr uint8_t kMaxCanId = 63;

  // Parameter ids.
  static constexpr uint8_t kParamFrequencyHz = 3;
  static constexpr uint8_t kParamResolution = 5;
  static constexpr uint8_t kParamSharpen = 6;
  static constexpr uint8_t kParamSmoothK = 7;
  static constexpr uint8_t kParamZoneMaskLow = 8;
  static constexpr uint8_t kParamZoneMaskHigh = 9;
  static constexpr uint8_t kParamCanId = 10;

  // Reply status values; -1 is the driver's own "no matching reply".
  static constexpr int kStatusOk = 0;
  static constexpr int kStatusNotSupported = 1;
  static constexpr int kStatusOutOfRange = 2;
  static constexpr int kStatusRejected = 3;
  static constexpr int kStatusNotStored = 4;

  // Opens the receive stream and puts the controller on the bus. Never fails: problems
  // are printed and leave the object without a stream.
  Kestro(uint8_t can_id, std::shared_ptr<QRXPi> board);
  // Sends nothing and leaves the receive stream open.
  ~Kestro() = default;

  Kestro(const Kestro &) = delete;
  Kestro & operator=(const Kestro &) = delete;

  // 1 when KESTRO_CAN_CHANNEL was exactly "1" at the latest construction, else 0.
  // Only reported; it selects nothing.
  static int GetCANChannel();

  uint32_t GetAddress(uint32_t api) const;
  static uint32_t GetAddressForCanID(uint8_t can_id, uint32_t api);

  // Sends one frame with the first min(length, 8) bytes; nothing (false) while the CAN id
  // is above kMaxCanId.
  bool Write(uint32_t id, const uint8_t * data, size_t length, int period_ms);
  // The board fills the latest-frame store by itself; nothing to do.
  void PullCANData();
  // Copies the latest stored frame of the id (also looked up with bit 31 set); returns
  // the byte count, 0 when nothing is stored.
  uint32_t Read(uint32_t id, uint8_t * buffer, size_t length);
  uint32_t ReadCached(uint32_t id, uint8_t * buffer, size_t length);
  // Prints (and removes) up to max_frames queued frames of the receive stream.
  void DumpReceiveStream(uint32_t max_frames);

  bool RequestConfig();
  // The latest configuration response (at least 8 bytes of buffer).
  bool GetConfigResponse(uint8_t * buffer, uint32_t length);

  // One request (op 1 write, 0 read) and its reply: the status byte, or -1 when no
  // matching reply newer than the request came within the time-out.
  int ParamTransaction(uint8_t op, uint8_t param, uint32_t value, uint32_t * out,
                       uint32_t timeout_ms);
  // Write transaction; a successful CAN-id or resolution write is taken over by the driver.
  int SetParam(uint8_t param, uint32_t value, uint32_t * readback, uint32_t timeout_ms);
  int GetParam(uint8_t param, uint32_t * out, uint32_t timeout_ms);
  int SetZoneMask(uint64_t mask);
  int GetZoneMask(uint64_t * out);

  // The latest raw frame of data stream 0..3.
  uint32_t ReadDataChunk(uint32_t stream_index, uint8_t * buffer, uint32_t length);
  // Drains the zone chunks and copies a frame completed since the last call: -1 on bad
  // arguments, 0 when there is none (or the resolution cannot be learned), else the
  // number of distances copied.
  int ReadDataStreamCAN2(uint8_t * seq, uint8_t * zone_count, int16_t * distances,
                         int capacity);

  // Readers of the long configuration record (at least 44 bytes).
  static void ParseReportApiIds(const uint8_t * record, uint32_t * api0, uint32_t * api1,
                                uint32_t * api2, uint32_t * api3, uint32_t * api4,
                                uint32_t * api5, uint32_t * api6);
  static uint64_t ParseReportZoneMask(const uint8_t * record);

private:
  bool boardUsable() const;
  // Looks up a stored frame under the id, then under the id with bit 31 set.
  bool fetchEntry(uint32_t id, sQRXTimestampedCANMessage & frame, bool & already_retrieved);
  // Moves every queued record into the assembler, batch by batch.
  void drainChunks(uint32_t data_id, std::vector<sQRXTimestampedCANMessage> & batch);

  KestroCanFrameAssembler assembler_;
  int resolution_ = 0;
  std::shared_ptr<QRXPi> board_;
  uint8_t can_id_ = 0;
  uint32_t stream_handle_ = 0;

  static int can_channel_;
};

}  // namespace korvane_driver
