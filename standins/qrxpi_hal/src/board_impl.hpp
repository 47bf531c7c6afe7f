// State of one simulated board and the HAL operations on it. Everything is
// guarded by `mu`; user code (responders, I2C devices, interrupt handlers) is
// always called with `mu` released.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qrxpi_hal/sim/sim_board.hpp"

namespace qrx {
namespace sim {

struct Board::Impl : std::enable_shared_from_this<Board::Impl> {
  Impl(bool open_, bool realtime_, uint8_t ahrs_rate_);

  // ---- common ----
  mutable std::mutex mu;
  bool open;
  bool realtime;
  uint8_t ahrs_rate;
  bool closed = false;
  uint64_t now_us = 0;
  // End of the furthest wait handed out so far. Waits started from several
  // threads at once queue up behind each other, so every wait moves the
  // clock by its full length and the outcome does not depend on timing.
  uint64_t horizon_us = 0;
  uint64_t next_seq = 0;
  // DelayMilliseconds also waits on the host's clock (off: it only moves the board's clock).
  bool wall_time_delays = false;
  uint64_t reserve_wait_locked(uint64_t delta_us) {
    horizon_us = std::max(now_us, horizon_us) + delta_us;
    return horizon_us;
  }

  struct Fault {
    int code = 0;
    int remaining = 0;  // kAlways: forever
    bool throws = false;
    std::string what;
  };
  std::map<Call, Fault> faults;

  static void set_error(int32_t* errcode, int32_t code) {
    if (errcode != nullptr) {
      *errcode = code;
    }
  }
  // Applies an armed fault of the call: throws, or fails with its code.
  // Returns true when the call must fail. Called with `mu` held (a throw
  // releases it through the caller's lock guard).
  bool take_fault(Call call, int32_t* errcode);
  // Common entry of a fallible call: board open and no forced fault.
  bool enter(Call call, int32_t* errcode) {
    if (take_fault(call, errcode)) {
      return false;
    }
    if (!open) {
      set_error(errcode, QRXERR_BOARD_NOT_OPEN);
      return false;
    }
    return true;
  }

  // ---- CAN ----
  struct BlackboardEntry {
    sQRXTimestampedCANMessage message;
    bool retrieved = false;
  };
  struct Stream {
    uint32_t id = 0;
    uint32_t mask = 0;
    uint32_t capacity = 0;
    std::deque<sQRXTimestampedCANMessage> queue;
    uint64_t dropped = 0;
    bool blackboard = false;
    std::map<uint32_t, BlackboardEntry> entries;
  };
  struct Periodic {
    sQRXCANMessage message;
    int32_t period_ms = 0;
    uint64_t next_due_us = 0;
  };
  struct Scheduled {
    uint64_t due_us;
    uint64_t seq;
    sQRXCANMessage message;
  };
  struct ResponderEntry {
    int id;
    uint32_t match_id;
    uint32_t mask;
    uint64_t delay_us;
    std::shared_ptr<Responder> fn;
  };
  // A responder to run for a frame that just went on the bus.
  struct PendingResponse {
    std::shared_ptr<Responder> fn;
    uint64_t delay_us;
    sQRXCANMessage sent;
  };

  static constexpr uint32_t kMaxStreams = 32;
  static constexpr uint32_t kMaxStreamCapacity = 1024;
  static constexpr size_t kMaxPeriodic = 32;
  static constexpr size_t kMaxSentLog = 100000;

  QRXCANMode mode = QRX_CAN_MODE_CONFIGURATION;
  std::map<uint32_t, Stream> streams;
  uint32_t next_stream_handle = 1;
  std::map<uint32_t, Periodic> periodic;  // by message id
  std::multimap<std::pair<uint64_t, uint64_t>, sQRXCANMessage> scheduled;  // (due, seq)
  std::vector<ResponderEntry> responders;
  int next_responder_id = 1;
  std::deque<SentFrame> sent;
  int rx_flushes = 0;
  int tx_flushes = 0;

  bool receiving() const {
    return mode == QRX_CAN_MODE_NORMAL || mode == QRX_CAN_MODE_LISTEN_ONLY;
  }
  // Hands a received frame to every matching stream (queue and blackboard).
  void deliver_locked(const sQRXCANMessage& frame);
  // Puts a frame on the bus (or loops it back) and collects matching responders.
  void transmit_locked(const sQRXCANMessage& frame, int32_t period_ms, bool repeat,
                       std::vector<PendingResponse>& pending);
  // Runs collected responders (mu released) and delivers or schedules their replies.
  void run_responses(std::vector<PendingResponse>& pending);
  void advance_to(uint64_t target_us);

  // ---- I/O ----
  struct Resource {
    QRXResourceType type = QRXResourceType::None;
    uint8_t index = 0;
    std::vector<QRXChannelIndex> channels;
    bool active = false;
    std::shared_ptr<QRXResourceConfig> config;
    bool output_level = false;
    uint16_t duty = 0;
  };
  struct ChannelSignals {
    bool has_input = false;
    bool input_level = false;
    int encoder_count = 0;
    QRXIO::EncoderDirection encoder_direction = QRXIO::EncoderForward;
    uint32_t capture_a = 0;
    uint32_t capture_b = 0;
    int capture_count = 0;
    float analog_volts = 0.0f;
  };
  struct InterruptEvent {
    QRXResourceHandle handle;
    uint32_t channel;
    InterruptEdgeType edge;
    QRX_IO_InterruptHandler handler;
    void* param;
    uint64_t timestamp;
  };

  uint32_t caps[Board::kChannelCount];
  ChannelSignals signals[Board::kChannelCount];
  std::map<QRXResourceHandle, Resource> resources;
  float full_scale_volts = 5.0f;
  std::vector<Pulse> pulses;
  std::map<uint8_t, std::shared_ptr<I2CDevice>> i2c_devices;
  std::vector<I2CTransaction> i2c_log;

  // Active resource of the handle with the given type, or null with the error set.
  Resource* usable_resource(QRXResourceHandle handle, QRXResourceType type, int32_t* errcode);
  Resource* usable_resource2(QRXResourceHandle handle, QRXResourceType type1,
                             QRXResourceType type2, int32_t* errcode);
  bool input_level_locked(QRXChannelIndex channel) const;
  bool activate(const std::vector<QRXChannelInfo>& channels, QRXResourceConfig* config,
                QRXResourceHandle& handle, int32_t* errcode);
  void deactivate_locked(std::unique_lock<std::mutex>& lock, QRXResourceHandle handle,
                         Resource& resource);
  bool i2c_transfer(Call call, QRXResourceHandle handle, uint8_t address,
                    std::vector<uint8_t> written, uint8_t* rx, uint16_t rx_length,
                    int32_t* errcode);

  // Interrupt thread: started with the first interrupt resource, joined by shutdown().
  std::thread irq_thread;
  std::thread::id irq_thread_id;
  std::condition_variable irq_cv;       // events queued or stop
  std::condition_variable irq_idle_cv;  // a handler finished
  std::deque<InterruptEvent> irq_queue;
  bool irq_stop = false;
  bool irq_busy = false;
  QRXResourceHandle irq_busy_handle = 0;
  void start_irq_thread_locked();
  void irq_loop();
  void shutdown();

  // ---- attitude unit ----
  AhrsReadings ahrs;
  AhrsActivity activity;
  float yaw_zero = 0.0f;
  double angle_zero = 0.0;
  std::vector<std::pair<IQRXTimestampedAHRSDataSubscriber*, void*>> subscribers;
  uint8_t ahrs_registers[256] = {};
  bool ahrs_new_data = false;
  uint8_t ahrs_new_first = 0;
  std::vector<uint8_t> ahrs_new_bytes;
  // Entry of every attitude-unit call: applies a forced throw.
  void ahrs_enter() { take_fault(Call::AHRS, nullptr); }
  bool ahrs_live() const { return open && !activity.stopped && ahrs.connected; }
};

}  // namespace sim
}  // namespace qrx
