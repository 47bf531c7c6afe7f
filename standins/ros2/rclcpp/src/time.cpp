/*
 * Implements durations, time points and clocks over signed 64-bit nanosecond counts. Conversions
 * to messages split the count into seconds and nanoseconds, and sums and differences are
 * range-checked before they are computed, throwing instead of wrapping. Two time points can be
 * compared or subtracted only if they carry the same clock type. A ROS clock reads the system
 * clock until its override is switched on, and from then the stored value. Setting or switching
 * the override calls the jump handlers concerned before and after the change and then wakes the
 * registered contexts, with no state lock held during the callbacks.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "rclcpp/clock.hpp"
#include "rclcpp/detail/standin_access.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{

// ---- Duration --------------------------------------------------------------------------------

Duration::Duration() {rcl_duration_.nanoseconds = 0;}

Duration::Duration(int32_t seconds, uint32_t nanoseconds)
{
  rcl_duration_.nanoseconds = RCL_S_TO_NS(static_cast<int64_t>(seconds)) +
    static_cast<int64_t>(nanoseconds);
}

Duration::Duration(std::chrono::nanoseconds nanoseconds)
{
  rcl_duration_.nanoseconds = nanoseconds.count();
}

Duration::Duration(const builtin_interfaces::msg::Duration & duration_msg)
{
  rcl_duration_.nanoseconds = RCL_S_TO_NS(static_cast<int64_t>(duration_msg.sec)) +
    static_cast<int64_t>(duration_msg.nanosec);
}

Duration::Duration(const rcl_duration_t & duration)
: rcl_duration_(duration) {}

Duration::operator builtin_interfaces::msg::Duration() const
{
  builtin_interfaces::msg::Duration msg;
  constexpr int64_t kNs = 1000000000LL;
  int64_t sec = rcl_duration_.nanoseconds / kNs;
  int64_t rem = rcl_duration_.nanoseconds % kNs;
  // Division rounds toward zero, but the message's nanoseconds are unsigned. For -1 ns, sec is 0
  // and rem is -1, which become -1 and 999999999.
  if (rem < 0) {
    rem += kNs;
    --sec;
  }
  // The message holds 32-bit seconds, while 64-bit nanoseconds reach about 9.2 billion seconds
  // either way, so values out of range are pinned to the ends instead of wrapping.
  if (sec > std::numeric_limits<int32_t>::max()) {
    msg.sec = std::numeric_limits<int32_t>::max();
    msg.nanosec = std::numeric_limits<uint32_t>::max();
  } else if (sec < std::numeric_limits<int32_t>::min()) {
    msg.sec = std::numeric_limits<int32_t>::min();
    msg.nanosec = 0;
  } else {
    msg.sec = static_cast<int32_t>(sec);
    msg.nanosec = static_cast<uint32_t>(rem);
  }
  return msg;
}

Duration & Duration::operator=(const builtin_interfaces::msg::Duration & duration_msg)
{
  *this = Duration(duration_msg);
  return *this;
}

namespace
{
// Tests whether the sum fits without computing it, since signed overflow is undefined. Each limit
// is moved by rhsns on the side where that cannot itself overflow: with rhsns = 5, any lhsns above
// max - 5 throws.
void bounds_check_duration_sum(int64_t lhsns, int64_t rhsns, const char * what)
{
  if (rhsns > 0 && lhsns > std::numeric_limits<int64_t>::max() - rhsns) {
    throw std::overflow_error(std::string(what) + " leads to int64_t overflow");
  }
  if (rhsns < 0 && lhsns < std::numeric_limits<int64_t>::min() - rhsns) {
    throw std::underflow_error(std::string(what) + " leads to int64_t underflow");
  }
}
}  // namespace

Duration Duration::operator+(const Duration & rhs) const
{
  bounds_check_duration_sum(nanoseconds(), rhs.nanoseconds(), "addition");
  return Duration::from_nanoseconds(nanoseconds() + rhs.nanoseconds());
}

Duration & Duration::operator+=(const Duration & rhs)
{
  *this = *this + rhs;
  return *this;
}

Duration Duration::operator-(const Duration & rhs) const
{
  // The smallest int64_t has no positive counterpart, so negating it for the check below would
  // itself overflow. It is refused whatever the left side is.
  if (rhs.nanoseconds() == std::numeric_limits<int64_t>::min()) {
    throw std::overflow_error("duration subtraction leads to int64_t overflow");
  }
  bounds_check_duration_sum(nanoseconds(), -rhs.nanoseconds(), "duration subtraction");
  return Duration::from_nanoseconds(nanoseconds() - rhs.nanoseconds());
}

Duration & Duration::operator-=(const Duration & rhs)
{
  *this = *this - rhs;
  return *this;
}

Duration Duration::operator*(double scale) const
{
  // NaN must be caught here: both range comparisons below are false for it, and it would reach the
  // integer cast.
  if (!std::isfinite(scale)) {
    throw std::runtime_error("abnormal scale in rclcpp::Duration");
  }
  long double scaled = static_cast<long double>(nanoseconds()) * scale;
  if (scaled > static_cast<long double>(std::numeric_limits<int64_t>::max())) {
    throw std::overflow_error("duration scaling leads to int64_t overflow");
  }
  if (scaled < static_cast<long double>(std::numeric_limits<int64_t>::min())) {
    throw std::underflow_error("duration scaling leads to int64_t underflow");
  }
  // The cast drops the fraction toward zero: 3 ns times 0.5 is 1.5 and gives 1 ns, and -3 ns gives
  // -1 ns.
  return Duration::from_nanoseconds(static_cast<int64_t>(scaled));
}

Duration & Duration::operator*=(double scale)
{
  *this = *this * scale;
  return *this;
}

Duration Duration::max() {return Duration(std::numeric_limits<int32_t>::max(), 999999999);}

double Duration::seconds() const
{
  return std::chrono::duration<double>(std::chrono::nanoseconds(nanoseconds())).count();
}

Duration Duration::from_seconds(double seconds)
{
  Duration d;
  d.rcl_duration_.nanoseconds = static_cast<int64_t>(RCL_S_TO_NS(seconds));
  return d;
}

Duration Duration::from_nanoseconds(rcl_duration_value_t nanoseconds)
{
  Duration d;
  d.rcl_duration_.nanoseconds = nanoseconds;
  return d;
}

Duration Duration::from_rmw_time(rmw_time_t duration)
{
  Duration d;
  constexpr uint64_t limit_ns = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  constexpr uint64_t limit_sec = RCL_NS_TO_S(limit_ns);
  // limit_sec is 9223372036, the whole seconds that fit in int64_t nanoseconds. Checking it first
  // keeps the multiplication below in range; larger input is pinned to the maximum.
  if (duration.sec > limit_sec || duration.nsec > limit_ns) {
    d.rcl_duration_.nanoseconds = static_cast<int64_t>(limit_ns);
  } else {
    uint64_t total_ns = RCL_S_TO_NS(duration.sec);
    // Compares with the room left rather than adding first. At 9223372036 s the room is 854775807
    // ns, so a larger nsec gives the maximum.
    if (duration.nsec > limit_ns - total_ns) {
      total_ns = limit_ns;
    } else {
      total_ns += duration.nsec;
    }
    d.rcl_duration_.nanoseconds = static_cast<int64_t>(total_ns);
  }
  return d;
}

rmw_time_t Duration::to_rmw_time() const
{
  if (rcl_duration_.nanoseconds < 0) {
    throw std::runtime_error("rmw_time_t cannot be negative");
  }
  rmw_time_t result;
  result.sec = static_cast<uint64_t>(RCL_NS_TO_S(rcl_duration_.nanoseconds));
  result.nsec = static_cast<uint64_t>(rcl_duration_.nanoseconds % 1000000000LL);
  return result;
}

// ---- Time ------------------------------------------------------------------------------------

Time::Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type)
{
  if (seconds < 0) {
    throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
  }
  rcl_time_.clock_type = clock_type;
  rcl_time_.nanoseconds = RCL_S_TO_NS(static_cast<int64_t>(seconds)) +
    static_cast<int64_t>(nanoseconds);
}

// Negative nanoseconds are a valid time point (before the epoch, or simulated time before the
// first /clock minus a duration); only the (seconds, nanoseconds) form refuses them.
Time::Time(int64_t nanoseconds, rcl_clock_type_t clock_type)
{
  rcl_time_.nanoseconds = nanoseconds;
  rcl_time_.clock_type = clock_type;
}

Time::Time(const builtin_interfaces::msg::Time & time_msg, rcl_clock_type_t clock_type)
{
  if (time_msg.sec < 0) {
    throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
  }
  rcl_time_.clock_type = clock_type;
  rcl_time_.nanoseconds = RCL_S_TO_NS(static_cast<int64_t>(time_msg.sec)) +
    static_cast<int64_t>(time_msg.nanosec);
}

Time::Time(const rcl_time_point_t & time_point)
: rcl_time_(time_point) {}

Time::operator builtin_interfaces::msg::Time() const
{
  // Whole seconds rounded down, so the nanoseconds stay in [0, 1e9) for negative times too.
  builtin_interfaces::msg::Time msg;
  constexpr int64_t kNs = 1000000000LL;
  int64_t sec = rcl_time_.nanoseconds / kNs;
  int64_t rem = rcl_time_.nanoseconds % kNs;
  if (rem < 0) {
    rem += kNs;
    --sec;
  }
  msg.sec = static_cast<int32_t>(sec);
  msg.nanosec = static_cast<uint32_t>(rem);
  return msg;
}

// Builds a whole new Time, so the clock type becomes the constructor's default rather than staying
// as it was. A message with negative seconds throws before this object changes.
Time & Time::operator=(const builtin_interfaces::msg::Time & time_msg)
{
  *this = Time(time_msg);
  return *this;
}

namespace
{
// Readings of different clocks may count from different origins, so their order would mean
// nothing; every comparison operator goes through this check, != by way of ==.
void check_same_clock(const Time & a, const Time & b)
{
  if (a.get_clock_type() != b.get_clock_type()) {
    throw std::runtime_error("can't compare times with different time sources");
  }
}
}  // namespace

bool Time::operator==(const rclcpp::Time & rhs) const
{
  check_same_clock(*this, rhs);
  return rcl_time_.nanoseconds == rhs.rcl_time_.nanoseconds;
}
bool Time::operator!=(const rclcpp::Time & rhs) const {return !(*this == rhs);}
bool Time::operator<(const rclcpp::Time & rhs) const
{
  check_same_clock(*this, rhs);
  return rcl_time_.nanoseconds < rhs.rcl_time_.nanoseconds;
}
bool Time::operator<=(const rclcpp::Time & rhs) const
{
  check_same_clock(*this, rhs);
  return rcl_time_.nanoseconds <= rhs.rcl_time_.nanoseconds;
}
bool Time::operator>=(const rclcpp::Time & rhs) const
{
  check_same_clock(*this, rhs);
  return rcl_time_.nanoseconds >= rhs.rcl_time_.nanoseconds;
}
bool Time::operator>(const rclcpp::Time & rhs) const
{
  check_same_clock(*this, rhs);
  return rcl_time_.nanoseconds > rhs.rcl_time_.nanoseconds;
}

Time Time::operator+(const rclcpp::Duration & rhs) const
{
  bounds_check_duration_sum(nanoseconds(), rhs.nanoseconds(), "addition");
  return Time(nanoseconds() + rhs.nanoseconds(), get_clock_type());
}

Duration Time::operator-(const rclcpp::Time & rhs) const
{
  if (rcl_time_.clock_type != rhs.rcl_time_.clock_type) {
    throw std::runtime_error("can't subtract times with different time sources");
  }
  // The smallest int64_t cannot be negated for the usual check. Subtracting it adds 2^63, which
  // fits only for a negative left side: -1 gives exactly the int64_t maximum, 0 throws.
  if (rhs.nanoseconds() == std::numeric_limits<int64_t>::min()) {
    if (nanoseconds() >= 0) {
      throw std::overflow_error("time subtraction leads to int64_t overflow");
    }
  } else {
    bounds_check_duration_sum(nanoseconds(), -rhs.nanoseconds(), "time subtraction");
  }
  return Duration::from_nanoseconds(nanoseconds() - rhs.nanoseconds());
}

Time Time::operator-(const rclcpp::Duration & rhs) const
{
  if (rhs.nanoseconds() == std::numeric_limits<int64_t>::min()) {
    if (nanoseconds() >= 0) {
      throw std::overflow_error("time subtraction leads to int64_t overflow");
    }
    return Time(nanoseconds() - rhs.nanoseconds(), get_clock_type());
  }
  bounds_check_duration_sum(nanoseconds(), -rhs.nanoseconds(), "time subtraction");
  return Time(nanoseconds() - rhs.nanoseconds(), get_clock_type());
}

Time & Time::operator+=(const rclcpp::Duration & rhs)
{
  *this = *this + rhs;
  return *this;
}

Time & Time::operator-=(const rclcpp::Duration & rhs)
{
  *this = *this - rhs;
  return *this;
}

Time Time::max() {return Time(std::numeric_limits<int32_t>::max(), 999999999);}

double Time::seconds() const
{
  return std::chrono::duration<double>(std::chrono::nanoseconds(rcl_time_.nanoseconds)).count();
}

Time operator+(const rclcpp::Duration & lhs, const rclcpp::Time & rhs) {return rhs + lhs;}

// ---- Clock -----------------------------------------------------------------------------------

struct Clock::Impl
{
  rcl_clock_type_t type;
  // Only handed out through get_clock_mutex(); the clock's own methods do not lock it.
  std::mutex clock_mutex;
  // Guards the fields below. It is not recursive and now() takes it on a ROS clock, so it must be
  // free when a callback runs that may read the clock.
  std::mutex state_mutex;
  bool ros_time_active{false};
  int64_t ros_time_ns{0};
  // Weak, so whoever asked for the callback keeps it alive; once that owner lets go, the entry is
  // skipped.
  std::vector<std::weak_ptr<JumpHandler>> jump_handlers;
  std::vector<std::weak_ptr<Context>> wake_contexts;
};

Clock::Clock(rcl_clock_type_t clock_type)
: impl_(std::make_shared<Impl>())
{
  // now() treats every type other than steady and ROS as system time, so other values must be
  // stopped here.
  if (clock_type != RCL_ROS_TIME && clock_type != RCL_SYSTEM_TIME &&
    clock_type != RCL_STEADY_TIME)
  {
    throw std::invalid_argument("clock type must be RCL_ROS_TIME, RCL_SYSTEM_TIME or RCL_STEADY_TIME");
  }
  impl_->type = clock_type;
}

Clock::~Clock() = default;

Time Clock::now()
{
  int64_t ns = 0;
  switch (impl_->type) {
    case RCL_STEADY_TIME:
      ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
      break;
    case RCL_ROS_TIME: {
        std::lock_guard<std::mutex> lock(impl_->state_mutex);
        if (impl_->ros_time_active) {
          ns = impl_->ros_time_ns;
          break;
        }
      }
      [[fallthrough]];
    default:
      ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
      break;
  }
  return Time(ns, impl_->type);
}

// Returns true once the clock reaches until, and false if the context shuts down or ROS time is
// switched on or off meanwhile. A wrong clock type or an invalid context throws before any
// waiting.
bool Clock::sleep_until(Time until, Context::SharedPtr context)
{
  if (!context || !context->is_valid()) {
    throw std::runtime_error("context cannot be slept with because it's invalid");
  }
  if (until.get_clock_type() != impl_->type) {
    throw std::runtime_error("until's clock type does not match this clock's type");
  }
  bool started_active = ros_time_is_active();
  while (context->is_valid()) {
    Time current = now();
    // Tested before the switch of time source, so a target already reached counts as success even
    // if the source has just changed.
    if (current >= until) {
      return true;
    }
    if (impl_->type == RCL_ROS_TIME && ros_time_is_active() != started_active) {
      return false;
    }
    if (impl_->type == RCL_ROS_TIME && started_active) {
      // Simulated time moves only when /clock does: wait for the context to be woken.
      auto seen = ::rclcpp::detail::StandinAccess::wake_signal(*context).generation();
      ::rclcpp::detail::StandinAccess::wake_signal(*context).wait_until(
        seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    } else {
      auto remaining = std::chrono::nanoseconds((until - current).nanoseconds());
      // Sleeps in slices of at most 50 ms and reads the clock again, because system time can be
      // set and a ROS override can start meanwhile: 120 ms left means about 50, 50 and 20.
      context->sleep_for(std::min<std::chrono::nanoseconds>(remaining, std::chrono::milliseconds(50)));
    }
  }
  return false;
}

bool Clock::sleep_for(Duration rel_time, Context::SharedPtr context)
{
  // The end point is fixed once from the current reading, so with a valid context a zero or
  // negative rel_time returns true at the first check.
  return sleep_until(now() + rel_time, context);
}

bool Clock::ros_time_is_active()
{
  if (impl_->type != RCL_ROS_TIME) {
    return false;
  }
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  return impl_->ros_time_active;
}

rcl_clock_type_t Clock::get_clock_type() const noexcept {return impl_->type;}

std::mutex & Clock::get_clock_mutex() noexcept {return impl_->clock_mutex;}

JumpHandler::SharedPtr Clock::create_jump_callback(
  JumpHandler::pre_callback_t pre_callback,
  JumpHandler::post_callback_t post_callback,
  const rcl_jump_threshold_t & threshold)
{
  auto handler = std::make_shared<JumpHandler>(pre_callback, post_callback, threshold);
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  impl_->jump_handlers.push_back(handler);
  // The caller must keep this pointer: the clock holds only a weak one, so dropping it ends the
  // callbacks.
  return handler;
}

namespace
{
void wake_all(std::vector<std::weak_ptr<Context>> contexts)
{
  for (const auto & weak : contexts) {
    if (auto context = weak.lock()) {
      ::rclcpp::detail::StandinAccess::wake_signal(*context).notify();
    }
  }
}

// The handlers a jump of `delta` (or a switch of ROS time on or off) passes the threshold of.
std::vector<std::shared_ptr<JumpHandler>> handlers_for(
  const std::vector<std::weak_ptr<JumpHandler>> & registered, bool clock_change, int64_t delta)
{
  std::vector<std::shared_ptr<JumpHandler>> handlers;
  for (const auto & weak : registered) {
    // Locking gives shared ownership, so a chosen handler lives until both its callbacks have run.
    if (auto h = weak.lock()) {
      const auto & t = h->notice_threshold;
      // A threshold of 0 turns its direction off. With 1 and -1, a step of +5 passes the first, -5
      // the second, and 0 neither.
      const bool forward = t.min_forward.nanoseconds > 0 && delta >= t.min_forward.nanoseconds;
      const bool backward = t.min_backward.nanoseconds < 0 && delta <= t.min_backward.nanoseconds;
      if (clock_change ? t.on_clock_change : (forward || backward)) {
        handlers.push_back(h);
      }
    }
  }
  return handlers;
}
}  // namespace

// As in rcl, the pre-jump callbacks run before the time (or its base) changes, so they read
// the time of before the jump, and the post-jump callbacks once it has changed.

void Clock::set_ros_time_override_active(bool active)
{
  if (impl_->type != RCL_ROS_TIME) {
    throw std::runtime_error("ROS time can only be overridden on a ROS time clock");
  }
  std::vector<std::shared_ptr<JumpHandler>> handlers;
  {
    std::lock_guard<std::mutex> lock(impl_->state_mutex);
    if (impl_->ros_time_active == active) {
      return;
    }
    // The handlers are picked once, so the same ones get the pre- and post-callback. They run
    // between the two locked blocks because now() takes this mutex and would deadlock under it.
    handlers = handlers_for(impl_->jump_handlers, true, 0);
  }
  for (const auto & h : handlers) {
    if (h->pre_callback) {
      h->pre_callback();
    }
  }
  std::vector<std::weak_ptr<Context>> contexts;
  {
    std::lock_guard<std::mutex> lock(impl_->state_mutex);
    impl_->ros_time_active = active;
    contexts = impl_->wake_contexts;
  }
  rcl_time_jump_t jump{};
  jump.clock_change = active ? RCL_ROS_TIME_ACTIVATED : RCL_ROS_TIME_DEACTIVATED;
  for (const auto & h : handlers) {
    if (h->post_callback) {
      h->post_callback(jump);
    }
  }
  wake_all(contexts);
}

void Clock::set_ros_time_override(rcl_time_point_value_t nanoseconds)
{
  std::vector<std::shared_ptr<JumpHandler>> handlers;
  rcl_time_jump_t jump{};
  jump.clock_change = RCL_ROS_TIME_NO_CHANGE;
  {
    std::lock_guard<std::mutex> lock(impl_->state_mutex);
    // Measured from the stored value, so the first value set counts as a step from 0. Going from 5
    // s to 3 s gives -2000000000, which reaches handlers with a backward threshold of -1.
    jump.delta.nanoseconds = nanoseconds - impl_->ros_time_ns;
    // While the override is off, the value is stored for a later switch but now() does not show
    // it, so no handler is told.
    if (impl_->ros_time_active) {
      handlers = handlers_for(impl_->jump_handlers, false, jump.delta.nanoseconds);
    }
  }
  for (const auto & h : handlers) {
    if (h->pre_callback) {
      h->pre_callback();
    }
  }
  std::vector<std::weak_ptr<Context>> contexts;
  {
    std::lock_guard<std::mutex> lock(impl_->state_mutex);
    impl_->ros_time_ns = nanoseconds;
    contexts = impl_->wake_contexts;
  }
  for (const auto & h : handlers) {
    if (h->post_callback) {
      h->post_callback(jump);
    }
  }
  // Woken last, so a thread waiting in sleep_until() finds the new time already stored.
  wake_all(contexts);
}

void Clock::add_wake_context(const std::weak_ptr<Context> & context)
{
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  impl_->wake_contexts.push_back(context);
}

}  // namespace rclcpp
