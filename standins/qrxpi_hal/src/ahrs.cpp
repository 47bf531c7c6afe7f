// Attitude unit of the simulated board.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "board_impl.hpp"

using qrx::sim::Board;
using Impl = qrx::sim::Board::Impl;

namespace {

// Wraps degrees into [-180, 180).
float wrap_degrees(float deg) {
  // std::fmod keeps the sign of its first argument, so a negative remainder is lifted by one turn
  // before the shift back. For -190 the sum is -10, which becomes 350 and returns 170. The upper
  // bound is excluded: 180 gives a remainder of 0 and returns -180.
  float w = std::fmod(deg + 180.0f, 360.0f);
  if (w < 0.0f) {
    w += 360.0f;
  }
  return w - 180.0f;
}

struct Quat {
  float w, x, y, z;
};

// The raw orientation turned back by the yaw zero (a rotation about +z).
Quat zeroed_quaternion(const qrx::sim::AhrsReadings& r, float yaw_zero_deg) {
  constexpr double kPi = 3.14159265358979323846;
  // Half the zero angle in radians, negated because the rotation undoes the zero. Degrees times pi
  // / 180 and then halved gives the divisor 360; a zero of 90 degrees yields -pi/4.
  double half = -static_cast<double>(yaw_zero_deg) * kPi / 360.0;
  double cw = std::cos(half);
  double cz = std::sin(half);
  Quat q;
  // Product of the turn (cw, 0, 0, cz) on the left and the raw quaternion on the right. With a
  // zero of 90 degrees and a raw orientation of 90 degrees about z, about (0.707, 0, 0, 0.707), w
  // becomes 0.5 + 0.5 = 1 and z becomes 0.5 - 0.5 = 0, so no rotation is left. The result is not
  // normalised; its length is that of the raw values.
  q.w = static_cast<float>(cw * r.quat_w - cz * r.quat_z);
  q.x = static_cast<float>(cw * r.quat_x - cz * r.quat_y);
  q.y = static_cast<float>(cw * r.quat_y + cz * r.quat_x);
  q.z = static_cast<float>(cw * r.quat_z + cz * r.quat_w);
  return q;
}

}  // namespace

namespace qrx {
namespace sim {

// Replaces the whole sample but leaves the yaw and angle zeros alone: after a zero taken at 30
// degrees, a new raw yaw of 50 reads as 20. Subscribers hear of the new sample only through
// publish_ahrs_update().
void Board::set_ahrs(const AhrsReadings& readings) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->ahrs = readings;
}

// Returns the raw sample, without the yaw or angle zero applied, so its yaw can differ from
// GetYaw().
AhrsReadings Board::ahrs() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->ahrs;
}

AhrsActivity Board::ahrs_activity() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->activity;
}

void Board::set_ahrs_registers(uint8_t first_register, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Clips the block to the end of the 256-byte bank: 10 bytes starting at register 250 leave n =
  // 6, and the other 4 are ignored.
  size_t n = std::min<size_t>(bytes.size(), 256u - first_register);
  std::memcpy(impl_->ahrs_registers + first_register, bytes.data(), n);
  // Marks one pending block for BlockOnNewCurrentRegisterData(). Blocks are not queued: a second
  // call before the first is read replaces it there, while the bank keeps the bytes of both.
  impl_->ahrs_new_data = true;
  impl_->ahrs_new_first = first_register;
  impl_->ahrs_new_bytes.assign(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

// Copies the subscriber list and builds the update under the lock, then calls out after releasing
// it, so a subscriber can call back into the attitude unit without deadlocking on the mutex. The
// list is a snapshot: registrations changed from within a callback count from the next
// publication.
void Board::publish_ahrs_update() {
  std::vector<std::pair<IQRXTimestampedAHRSDataSubscriber*, void*>> subs;
  QRXAHRSUpdate u;
  long now = 0;
  long sensor = 0;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    const Impl& b = *impl_;
    if (!b.ahrs_live()) {
      return;
    }
    subs = b.subscribers;
    const AhrsReadings& r = b.ahrs;
    // The quaternion and the yaw use the same zero, so the two agree with each other and with what
    // the getters return for this sample.
    Quat q = zeroed_quaternion(r, b.yaw_zero);
    u.yaw = wrap_degrees(r.yaw - b.yaw_zero);
    u.pitch = r.pitch;
    u.roll = r.roll;
    u.compass_heading = r.compass_heading;
    u.fused_heading = r.fused_heading;
    u.altitude = r.altitude;
    u.linear_accel_x = r.world_linear_accel_x;
    u.linear_accel_y = r.world_linear_accel_y;
    u.linear_accel_z = r.world_linear_accel_z;
    u.quat_w = q.w;
    u.quat_x = q.x;
    u.quat_y = q.y;
    u.quat_z = q.z;
    u.moving = r.moving;
    u.rotating = r.rotating;
    // Subscribers get two times: the board's virtual clock in microseconds, and the sensor
    // timestamp exactly as the sample carries it.
    now = static_cast<long>(b.now_us);
    sensor = r.last_sensor_timestamp;
  }
  for (auto& [sub, ctx] : subs) {
    sub->timestampedDataReceived(now, sensor, u, ctx);
  }
}

}  // namespace sim
}  // namespace qrx

namespace qrx {

// Every reading: the unit's value, or 0 on a board that is not open.
#define QRX_AHRS_READ(type, expr)                        \
  Impl& b = *board_->impl_;                              \
  std::lock_guard<std::mutex> lock(b.mu);                \
  b.ahrs_enter();                                        \
  if (!b.open) {                                         \
    return type{};                                       \
  }                                                      \
  const sim::AhrsReadings& r = b.ahrs;                   \
  (void)r;                                               \
  return expr;

// In this and the following getters the macro supplies the whole body, so the expression may use
// both r (the sample) and b (the board state). It is evaluated while the lock is held, and
// ahrs_enter() runs ahead of the open check, so it also runs on a board that is not open.
float AHRS::GetPitch() { QRX_AHRS_READ(float, r.pitch) }
// Wrapping comes after the subtraction so that a turn across the seam stays small: a zero at 170
// and a raw yaw of -170 differ by -340, which reads as 20.
float AHRS::GetYaw() { QRX_AHRS_READ(float, wrap_degrees(r.yaw - b.yaw_zero)) }
float AHRS::GetRoll() { QRX_AHRS_READ(float, r.roll) }
float AHRS::GetCompassHeading() { QRX_AHRS_READ(float, r.compass_heading) }
bool AHRS::IsCalibrating() { QRX_AHRS_READ(bool, r.calibrating) }
// Asks ahrs_live(), the same test that gates publishing and register reads, instead of returning
// the sample's connected field directly.
bool AHRS::IsConnected() { QRX_AHRS_READ(bool, b.ahrs_live()) }
double AHRS::GetByteCount() { QRX_AHRS_READ(double, r.byte_count) }
double AHRS::GetUpdateCount() { QRX_AHRS_READ(double, r.update_count) }
long AHRS::GetLastSensorTimestamp() { QRX_AHRS_READ(long, r.last_sensor_timestamp) }
float AHRS::GetWorldLinearAccelX() { QRX_AHRS_READ(float, r.world_linear_accel_x) }
float AHRS::GetWorldLinearAccelY() { QRX_AHRS_READ(float, r.world_linear_accel_y) }
float AHRS::GetWorldLinearAccelZ() { QRX_AHRS_READ(float, r.world_linear_accel_z) }
bool AHRS::IsMoving() { QRX_AHRS_READ(bool, r.moving) }
bool AHRS::IsRotating() { QRX_AHRS_READ(bool, r.rotating) }
float AHRS::GetBarometricPressure() { QRX_AHRS_READ(float, r.barometric_pressure) }
float AHRS::GetAltitude() { QRX_AHRS_READ(float, r.altitude) }
bool AHRS::IsAltitudeValid() { QRX_AHRS_READ(bool, r.altitude_valid) }
float AHRS::GetFusedHeading() { QRX_AHRS_READ(float, r.fused_heading) }
bool AHRS::IsMagneticDisturbance() { QRX_AHRS_READ(bool, r.magnetic_disturbance) }
bool AHRS::IsMagnetometerCalibrated() { QRX_AHRS_READ(bool, r.magnetometer_calibrated) }
// Each component getter rotates the full quaternion again under its own lock. Four separate calls
// can therefore straddle a new sample or a ZeroYaw(); a published update carries all four from one
// moment.
float AHRS::GetQuaternionW() { QRX_AHRS_READ(float, zeroed_quaternion(r, b.yaw_zero).w) }
float AHRS::GetQuaternionX() { QRX_AHRS_READ(float, zeroed_quaternion(r, b.yaw_zero).x) }
float AHRS::GetQuaternionY() { QRX_AHRS_READ(float, zeroed_quaternion(r, b.yaw_zero).y) }
float AHRS::GetQuaternionZ() { QRX_AHRS_READ(float, zeroed_quaternion(r, b.yaw_zero).z) }
float AHRS::GetVelocityX() { QRX_AHRS_READ(float, r.velocity_x) }
float AHRS::GetVelocityY() { QRX_AHRS_READ(float, r.velocity_y) }
float AHRS::GetVelocityZ() { QRX_AHRS_READ(float, r.velocity_z) }
float AHRS::GetDisplacementX() { QRX_AHRS_READ(float, r.displacement_x) }
float AHRS::GetDisplacementY() { QRX_AHRS_READ(float, r.displacement_y) }
float AHRS::GetDisplacementZ() { QRX_AHRS_READ(float, r.displacement_z) }
// Unlike the yaw, the angle is not wrapped, so full turns add up: a raw 725 with a zero of 5 reads
// 720.
double AHRS::GetAngle() { QRX_AHRS_READ(double, r.angle - b.angle_zero) }
double AHRS::GetRate() { QRX_AHRS_READ(double, r.rate) }
float AHRS::GetRawGyroX() { QRX_AHRS_READ(float, r.raw_gyro_x) }
float AHRS::GetRawGyroY() { QRX_AHRS_READ(float, r.raw_gyro_y) }
float AHRS::GetRawGyroZ() { QRX_AHRS_READ(float, r.raw_gyro_z) }
float AHRS::GetRawAccelX() { QRX_AHRS_READ(float, r.raw_accel_x) }
float AHRS::GetRawAccelY() { QRX_AHRS_READ(float, r.raw_accel_y) }
float AHRS::GetRawAccelZ() { QRX_AHRS_READ(float, r.raw_accel_z) }
float AHRS::GetRawMagX() { QRX_AHRS_READ(float, r.raw_mag_x) }
float AHRS::GetRawMagY() { QRX_AHRS_READ(float, r.raw_mag_y) }
float AHRS::GetRawMagZ() { QRX_AHRS_READ(float, r.raw_mag_z) }
float AHRS::GetPressure() { QRX_AHRS_READ(float, r.pressure) }
float AHRS::GetTempC() { QRX_AHRS_READ(float, r.temp_c) }
AHRS::BoardYawAxis AHRS::GetBoardYawAxis() { QRX_AHRS_READ(BoardYawAxis, r.yaw_axis) }
std::string AHRS::GetFirmwareVersion() { QRX_AHRS_READ(std::string, r.firmware_version) }
int AHRS::GetRequestedUpdateRate() { QRX_AHRS_READ(int, static_cast<int>(b.ahrs_rate)) }
// An actual rate of 0 in the sample stands for the rate requested at construction: with 50
// requested, 0 reports 50 and 40 reports 40.
int AHRS::GetActualUpdateRate() {
  QRX_AHRS_READ(int, r.actual_update_rate != 0 ? r.actual_update_rate : static_cast<int>(b.ahrs_rate))
}

#undef QRX_AHRS_READ

// Takes the current raw yaw and angle as the new zeros and leaves the sample untouched. A repeated
// call replaces the zeros instead of adding to them, since it reads the raw values.
void AHRS::ZeroYaw() {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  b.ahrs_enter();
  // Counted before the open check, so tests see the call even on a board that is not open.
  ++b.activity.zero_yaw_calls;
  if (b.open) {
    b.yaw_zero = b.ahrs.yaw;
    b.angle_zero = b.ahrs.angle;
  }
}

// Takes the same zeros as ZeroYaw() but has its own counter. Velocity and displacement keep their
// values; ResetDisplacement() clears those.
void AHRS::Reset() {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  b.ahrs_enter();
  ++b.activity.reset_calls;
  if (b.open) {
    b.yaw_zero = b.ahrs.yaw;
    b.angle_zero = b.ahrs.angle;
  }
}

void AHRS::ResetDisplacement() {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  b.ahrs_enter();
  ++b.activity.reset_displacement_calls;
  // Clears the values in the sample itself, not through an offset as for yaw. The next set_ahrs()
  // therefore brings back whatever velocity and displacement it carries.
  b.ahrs.velocity_x = b.ahrs.velocity_y = b.ahrs.velocity_z = 0;
  b.ahrs.displacement_x = b.ahrs.displacement_y = b.ahrs.displacement_z = 0;
}

// Keeps only the arguments of the latest call and a count. Nothing is integrated, so the
// displacement getters go on returning the sample's values.
void AHRS::UpdateDisplacement(float accel_x_g, float accel_y_g, int update_rate_hz,
                              bool is_moving) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  b.ahrs_enter();
  ++b.activity.displacement_updates;
  b.activity.last_update_accel_x_g = accel_x_g;
  b.activity.last_update_accel_y_g = accel_y_g;
  b.activity.last_update_rate_hz = update_rate_hz;
  b.activity.last_update_moving = is_moving;
}

bool AHRS::RegisterCallback(IQRXTimestampedAHRSDataSubscriber* subscriber, void* context) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  b.ahrs_enter();
  // A null subscriber is refused, and so is a fifth one.
  if (subscriber == nullptr || b.subscribers.size() >= 4) {
    return false;
  }
  // Only the pointer is compared, so registering the same subscriber with another context is
  // refused as well. The list holds bare pointers: a subscriber must stay alive until it is
  // deregistered and no publication is still using it.
  for (const auto& s : b.subscribers) {
    if (s.first == subscriber) {
      return false;
    }
  }
  b.subscribers.emplace_back(subscriber, context);
  return true;
}

bool AHRS::DeregisterCallback(IQRXTimestampedAHRSDataSubscriber* subscriber) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  b.ahrs_enter();
  auto it = std::find_if(b.subscribers.begin(), b.subscribers.end(),
                         [subscriber](const auto& s) { return s.first == subscriber; });
  if (it == b.subscribers.end()) {
    return false;
  }
  b.subscribers.erase(it);
  return true;
}

// Hands over a pending block at once, or else lets the timeout pass on the board's clock and
// returns false. It does not look again after the wait, so a block set meanwhile stays for the
// next call.
bool AHRS::BlockOnNewCurrentRegisterData(uint32_t timeout_ms, uint8_t* first_reg_addr_out,
                                         uint8_t* data_out, uint8_t requested_len,
                                         uint8_t* len_out) {
  Impl& b = *board_->impl_;
  uint64_t deadline_us;
  {
    std::lock_guard<std::mutex> lock(b.mu);
    b.ahrs_enter();
    // With a null data_out the pending block is kept and the call takes the timeout path.
    if (b.ahrs_live() && b.ahrs_new_data && data_out != nullptr) {
      // A block is delivered once, even if only in part: asking for 4 of 10 pending bytes copies
      // 4, and the other 6 can then be had only from the register bank.
      b.ahrs_new_data = false;
      size_t n = std::min<size_t>(requested_len, b.ahrs_new_bytes.size());
      std::memcpy(data_out, b.ahrs_new_bytes.data(), n);
      if (first_reg_addr_out != nullptr) {
        *first_reg_addr_out = b.ahrs_new_first;
      }
      if (len_out != nullptr) {
        *len_out = static_cast<uint8_t>(n);
      }
      return true;
    }
    // The timeout is widened before the multiplication, because 5,000,000 ms is 5,000,000,000 us
    // and exceeds 32 bits. The lock ends with this block, as advance_to() takes the same mutex.
    deadline_us = b.reserve_wait_locked(static_cast<uint64_t>(timeout_ms) * 1000u);
  }
  // Nothing new: the wait runs out on the board's clock.
  b.advance_to(deadline_us);
  return false;
}

bool AHRS::ReadConfigurationData(uint8_t first_reg, uint8_t* data_out, uint8_t requested_len) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  b.ahrs_enter();
  // The range must fit the bank entirely, otherwise nothing is copied: register 250 with length 6
  // ends at 256 and passes, length 7 fails. The sum is formed as unsigned int, so it cannot wrap
  // at 256.
  if (!b.ahrs_live() || data_out == nullptr ||
      static_cast<unsigned>(first_reg) + requested_len > 256u) {
    return false;
  }
  // Reads the bank directly and leaves the new-data mark as it is, so a pending block can still be
  // delivered afterwards.
  std::memcpy(data_out, b.ahrs_registers + first_reg, requested_len);
  return true;
}

void AHRS::Stop() {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  b.ahrs_enter();
  ++b.activity.stop_calls;
  b.activity.stopped = true;
}

}  // namespace qrx
