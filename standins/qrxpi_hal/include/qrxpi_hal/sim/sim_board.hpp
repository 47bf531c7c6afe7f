// Control side of the simulated board behind each QRXPi object. Tests use it
// to drive the board (inject frames, answer requests, set pin levels and
// sensor values, make calls fail) and to see what the code under test did.
// Product code never includes this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qrxpi_hal/QRXPi.h"

namespace qrx {
namespace sim {

using std::chrono::microseconds;

// HAL calls whose outcome can be forced. Call::AHRS stands for every
// operation of the attitude unit; those have no error result and can only throw.
enum class Call {
  IsOpen,
  OpenReceiveStream,
  EnableReceiveStreamBlackboard,
  GetBlackboardEntry,
  ReadReceiveStream,
  FlushRxFIFO,
  FlushTxFIFO,
  SetMode,
  SendMessage,
  ActivateSinglechannelResource,
  ActivateDualchannelResource,
  DeactivateResource,
  DeallocateResource,
  DIO_Set,
  DIO_Get,
  DIO_Pulse,
  PWMGenerator_SetDutyCycle,
  Encoder_GetCount,
  Encoder_GetDirection,
  InputCapture_GetChannelCounts,
  InputCapture_GetCount,
  Accumulator_GetAverageVoltage,
  Accumulator_GetFullScaleVoltage,
  I2C_Transaction,
  I2C_Write,
  I2C_Read,
  AHRS,
};

// Pass as `times` to keep a fault until clear_faults().
constexpr int kAlways = -1;

// A frame with the given id and bytes (at most 8; dataSize = their count).
sQRXCANMessage can_frame(uint32_t id, std::initializer_list<uint8_t> bytes);

struct SentFrame {
  microseconds time;       // board clock when it went on the bus
  sQRXCANMessage message;
  int32_t period_ms;       // period given with the send (0 for one-shot)
  bool repeat;             // true for a periodic repetition, false for the SendMessage call itself
};

struct PeriodicSend {
  sQRXCANMessage message;
  int32_t period_ms;
  microseconds next_due;
};

struct ReceiveStreamInfo {
  QRXCANReceiveStreamHandle handle;
  uint32_t id;
  uint32_t mask;
  uint32_t capacity;
  size_t queued;
  uint64_t dropped;  // frames that found the queue full
  bool blackboard;
};

// Called for every transmitted frame that matches the responder's id/mask;
// returns the frames to deliver after the responder's delay (none: no reply).
// Runs on the sending thread without the board's lock held, so it may use
// this control API.
using Responder = std::function<std::vector<sQRXCANMessage>(const sQRXCANMessage& sent)>;

struct Pulse {
  microseconds time;
  QRXChannelIndex channel;
  bool level;
  uint32_t length_us;
};

struct PwmOutput {
  uint32_t frequency_hz;
  uint16_t max_duty;
  uint16_t duty;
};

struct ResourceInfo {
  QRXResourceHandle handle;
  QRXResourceType type;
  std::vector<QRXChannelIndex> channels;
  bool active;
  std::shared_ptr<const QRXResourceConfig> config;  // copy of the activation's configuration
};

struct I2CTransaction {
  microseconds time;
  uint8_t address;
  std::vector<uint8_t> written;
  uint16_t read_length;
  bool acknowledged;
};

// An I2C device: given the bytes written, fills `read` (already sized to the
// requested read length, zero-filled) and returns true to acknowledge, false
// to leave the transaction unanswered. Runs without the board's lock held.
using I2CDevice = std::function<bool(const std::vector<uint8_t>& written, std::vector<uint8_t>& read)>;

// Raw values of the attitude unit. The unit reports yaw, angle and quaternion
// relative to the zero taken by ZeroYaw()/Reset() (yaw counts positive about +z).
struct AhrsReadings {
  float pitch = 0, yaw = 0, roll = 0, compass_heading = 0, fused_heading = 0;
  bool calibrating = false, connected = true;
  double byte_count = 0, update_count = 0;
  long last_sensor_timestamp = 0;
  float world_linear_accel_x = 0, world_linear_accel_y = 0, world_linear_accel_z = 0;
  bool moving = false, rotating = false;
  float barometric_pressure = 0, altitude = 0;
  bool altitude_valid = false, magnetic_disturbance = false, magnetometer_calibrated = false;
  float quat_w = 1, quat_x = 0, quat_y = 0, quat_z = 0;
  float velocity_x = 0, velocity_y = 0, velocity_z = 0;
  float displacement_x = 0, displacement_y = 0, displacement_z = 0;
  double angle = 0, rate = 0;
  float raw_gyro_x = 0, raw_gyro_y = 0, raw_gyro_z = 0;
  float raw_accel_x = 0, raw_accel_y = 0, raw_accel_z = 0;
  float raw_mag_x = 0, raw_mag_y = 0, raw_mag_z = 0;
  float pressure = 0, temp_c = 0;
  AHRS::BoardYawAxis yaw_axis{};
  std::string firmware_version = "3.0.0";
  int actual_update_rate = 0;  // 0: same as the requested rate
};

// What the code under test asked of the attitude unit.
struct AhrsActivity {
  int zero_yaw_calls = 0;
  int reset_calls = 0;
  int reset_displacement_calls = 0;
  int stop_calls = 0;
  bool stopped = false;
  int displacement_updates = 0;
  float last_update_accel_x_g = 0, last_update_accel_y_g = 0;
  int last_update_rate_hz = 0;
  bool last_update_moving = false;
};

class Board {
 public:
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Construction arguments and state of the board object.
  bool realtime() const;
  uint8_t requested_ahrs_update_rate() const;
  bool closed() const;  // the QRXPi object is gone

  // --- Clock (virtual, microseconds from 0 at construction) ---
  microseconds now() const;
  // Moves the clock forward, delivering scheduled frames and periodic sends
  // that fall due on the way, in time order. DelayMilliseconds does the same.
  void advance(microseconds delta);
  // With wall-time delays on, DelayMilliseconds first waits its length on the
  // host's clock and then moves the board's clock, so a driver's wait holds the
  // calling thread (an executor thread, say) as long as on the robot. Off by
  // default: a delay only moves the board's clock and returns at once.
  void set_wall_time_delays(bool on);
  bool wall_time_delays() const;

  // --- CAN ---
  QRXCANMode can_mode() const;
  int rx_fifo_flushes() const;
  int tx_fifo_flushes() const;
  // A frame arriving from the bus now; stored under its id as given, so an id
  // with bit 31 set is stored under that id. Dropped unless the controller receives.
  void inject(const sQRXCANMessage& frame);
  void inject(uint32_t id, std::initializer_list<uint8_t> bytes);
  void inject_after(microseconds delay, const sQRXCANMessage& frame);
  int add_responder(uint32_t id, uint32_t mask, microseconds delay, Responder responder);
  int add_responder(uint32_t id, uint32_t mask, microseconds delay, const sQRXCANMessage& reply);
  void remove_responder(int responder_id);
  std::vector<SentFrame> sent_frames() const;
  std::vector<SentFrame> sent_frames(uint32_t id) const;
  void clear_sent_frames();
  std::vector<PeriodicSend> periodic_sends() const;
  std::vector<ReceiveStreamInfo> receive_streams() const;

  // --- Faults ---
  // The next `times` calls fail with `code` (kAlways: until cleared).
  void fail_next(Call call, int code, int times = 1);
  // The next `times` calls throw std::runtime_error(what).
  void throw_next(Call call, const std::string& what, int times = 1);
  void clear_faults();

  // --- Channels and resources ---
  static constexpr QRXChannelIndex kChannelCount = 28;
  uint32_t channel_capabilities(QRXChannelIndex channel) const;
  void set_channel_capabilities(QRXChannelIndex channel, uint32_t capabilities);
  std::vector<ResourceInfo> resources() const;
  std::optional<ResourceInfo> resource(QRXResourceHandle handle) const;

  // --- Digital pins and interrupts ---
  // Drives an input pin. A change of level is an edge: active interrupts on
  // the channel whose edge setting matches get it on the interrupt thread.
  void set_digital_input(QRXChannelIndex channel, bool level);
  // Level driven by the active digital output on the channel, if any.
  std::optional<bool> digital_output(QRXChannelIndex channel) const;
  std::vector<Pulse> pulses() const;
  // Waits until every queued interrupt has been handled; false on time-out.
  bool drain_interrupts(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Id of the interrupt thread (default id until the first interrupt resource).
  std::thread::id interrupt_thread_id() const;

  // --- PWM, encoders, captures, analog ---
  std::optional<PwmOutput> pwm_output(QRXChannelIndex channel) const;
  void set_encoder(QRXChannelIndex channel_a, int count, QRXIO::EncoderDirection direction);
  void set_capture_counts(QRXChannelIndex channel, uint32_t channel_a_count,
                          uint32_t channel_b_count);
  void set_capture_count(QRXChannelIndex channel, int count);
  // Readings are clamped to 0..full scale, as the converter does.
  void set_analog_voltage(QRXChannelIndex channel, float volts);
  void set_full_scale_voltage(float volts);

  // --- I2C ---
  void add_i2c_device(uint8_t address, I2CDevice device);
  void remove_i2c_device(uint8_t address);
  std::vector<I2CTransaction> i2c_transactions() const;

  // --- Attitude unit ---
  void set_ahrs(const AhrsReadings& readings);
  AhrsReadings ahrs() const;
  AhrsActivity ahrs_activity() const;
  // Fills the unit's register bank; the next BlockOnNewCurrentRegisterData returns these.
  void set_ahrs_registers(uint8_t first_register, const std::vector<uint8_t>& bytes);
  // Hands the current sample to every registered subscriber on the calling thread.
  void publish_ahrs_update();

  struct Impl;

 private:
  friend class ::QRXPi;
  friend class ::QRXCAN;
  friend class ::QRXIO;
  friend class ::QRXTime;
  friend class ::qrx::AHRS;
  Board(bool open, bool realtime, uint8_t ahrs_update_rate_hz);
  // Applies the construction hooks; throws when a throw was asked for.
  static std::shared_ptr<Board> create(bool realtime, uint8_t ahrs_update_rate_hz);
  void shutdown();
  std::shared_ptr<Impl> impl_;
};

// The simulated board behind a board object; shared by everything that holds that object.
std::shared_ptr<Board> board_of(QRXPi& pi);

// Process-wide hooks for the next QRXPi construction.
void throw_on_next_construction(const std::string& what);
void not_open_on_next_construction();
// The board of the most recently constructed QRXPi; it outlives its QRXPi while
// anyone holds it (null once nobody does).
std::shared_ptr<Board> last_constructed_board();

}  // namespace sim
}  // namespace qrx
