/*
 * Wraps the rmw QoS profile in a class with chainable setters and typed enums, and decides whether
 * two profiles can exchange messages. A QoS starts from a complete profile, whose history and
 * depth are then replaced by those of a QoSInitialization; the named profiles at the end differ
 * only in their starting profile, default history and adjustments. The detail functions work on
 * the raw profile, so they see whatever the setters left there.
 */
#ifndef RCLCPP__QOS_HPP_
#define RCLCPP__QOS_HPP_

#include <cstddef>
#include <string>

#include "rmw/qos_profiles.h"
#include "rmw/types.h"

namespace rclcpp
{

// The enumerators of this and the following policy enums equal the rmw constants, which is what
// lets QoS translate between them with a plain static_cast.
enum class HistoryPolicy
{
  KeepLast = RMW_QOS_POLICY_HISTORY_KEEP_LAST,
  KeepAll = RMW_QOS_POLICY_HISTORY_KEEP_ALL,
  SystemDefault = RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT,
  Unknown = RMW_QOS_POLICY_HISTORY_UNKNOWN,
};

enum class ReliabilityPolicy
{
  BestEffort = RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT,
  Reliable = RMW_QOS_POLICY_RELIABILITY_RELIABLE,
  SystemDefault = RMW_QOS_POLICY_RELIABILITY_SYSTEM_DEFAULT,
  Unknown = RMW_QOS_POLICY_RELIABILITY_UNKNOWN,
};

enum class DurabilityPolicy
{
  Volatile = RMW_QOS_POLICY_DURABILITY_VOLATILE,
  TransientLocal = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL,
  SystemDefault = RMW_QOS_POLICY_DURABILITY_SYSTEM_DEFAULT,
  Unknown = RMW_QOS_POLICY_DURABILITY_UNKNOWN,
};

enum class LivelinessPolicy
{
  Automatic = RMW_QOS_POLICY_LIVELINESS_AUTOMATIC,
  ManualByTopic = RMW_QOS_POLICY_LIVELINESS_MANUAL_BY_TOPIC,
  SystemDefault = RMW_QOS_POLICY_LIVELINESS_SYSTEM_DEFAULT,
  Unknown = RMW_QOS_POLICY_LIVELINESS_UNKNOWN,
};

struct QoSInitialization
{
  rmw_qos_history_policy_t history_policy;
  size_t depth;

  QoSInitialization(rmw_qos_history_policy_t history_policy_arg, size_t depth_arg)
  : history_policy(history_policy_arg), depth(depth_arg) {}

  // Takes only history and depth from the profile; the other policies are dropped here and must be
  // passed to QoS separately, as the named profiles below do.
  static QoSInitialization from_rmw(const rmw_qos_profile_t & rmw_qos)
  {
    return QoSInitialization(rmw_qos.history, rmw_qos.depth);
  }
};

struct KeepAll : public QoSInitialization
{
  // Depth carries no limit under keep-all, so it is set to 0, the same value QoS::keep_all()
  // writes.
  KeepAll()
  : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_ALL, 0) {}
};

struct KeepLast : public QoSInitialization
{
  explicit KeepLast(size_t depth)
  : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_LAST, depth) {}
};

class QoS
{
public:
  explicit QoS(
    const QoSInitialization & qos_initialization,
    const rmw_qos_profile_t & initial_profile = rmw_qos_profile_default)
  : rmw_qos_profile_(initial_profile)
  {
    // These two lines override the initial profile. SensorDataQoS(KeepLast(20)) thus has depth 20
    // but keeps the sensor profile's other policies.
    rmw_qos_profile_.history = qos_initialization.history_policy;
    rmw_qos_profile_.depth = qos_initialization.depth;
  }

  // Implicit on purpose, as in ROS 2: `create_publisher<T>("topic", 10)`.
  QoS(size_t history_depth)  // NOLINT(runtime/explicit)
  : QoS(KeepLast(history_depth)) {}

  // Writes through this reference change the QoS directly, and nothing keeps history and depth
  // consistent with each other.
  rmw_qos_profile_t & get_rmw_qos_profile() {return rmw_qos_profile_;}
  const rmw_qos_profile_t & get_rmw_qos_profile() const {return rmw_qos_profile_;}

  // Changes the policy alone and leaves depth as it was; keep_last() and keep_all() set both. Like
  // the other setters it returns this object, so the result of a chain on a temporary must be
  // copied within the same expression.
  QoS & history(rmw_qos_history_policy_t history)
  {
    rmw_qos_profile_.history = history;
    return *this;
  }
  QoS & history(HistoryPolicy history)
  {
    // The parameter hides the method of the same name, so this-> is required. The cast then
    // selects the rmw overload, not this one again.
    return this->history(static_cast<rmw_qos_history_policy_t>(history));
  }
  QoS & keep_last(size_t depth)
  {
    rmw_qos_profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
    rmw_qos_profile_.depth = depth;
    return *this;
  }
  QoS & keep_all()
  {
    rmw_qos_profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
    rmw_qos_profile_.depth = 0;
    return *this;
  }
  QoS & reliability(rmw_qos_reliability_policy_t reliability)
  {
    rmw_qos_profile_.reliability = reliability;
    return *this;
  }
  QoS & reliability(ReliabilityPolicy reliability)
  {
    return this->reliability(static_cast<rmw_qos_reliability_policy_t>(reliability));
  }
  QoS & reliable() {return reliability(RMW_QOS_POLICY_RELIABILITY_RELIABLE);}
  QoS & best_effort() {return reliability(RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT);}
  QoS & durability(rmw_qos_durability_policy_t durability)
  {
    rmw_qos_profile_.durability = durability;
    return *this;
  }
  QoS & durability(DurabilityPolicy durability)
  {
    return this->durability(static_cast<rmw_qos_durability_policy_t>(durability));
  }
  QoS & durability_volatile() {return durability(RMW_QOS_POLICY_DURABILITY_VOLATILE);}
  QoS & transient_local() {return durability(RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL);}
  QoS & avoid_ros_namespace_conventions(bool avoid)
  {
    rmw_qos_profile_.avoid_ros_namespace_conventions = avoid;
    return *this;
  }

  HistoryPolicy history() const {return static_cast<HistoryPolicy>(rmw_qos_profile_.history);}
  size_t depth() const {return rmw_qos_profile_.depth;}
  ReliabilityPolicy reliability() const
  {
    return static_cast<ReliabilityPolicy>(rmw_qos_profile_.reliability);
  }
  DurabilityPolicy durability() const
  {
    return static_cast<DurabilityPolicy>(rmw_qos_profile_.durability);
  }
  bool avoid_ros_namespace_conventions() const
  {
    return rmw_qos_profile_.avoid_ros_namespace_conventions;
  }

private:
  rmw_qos_profile_t rmw_qos_profile_;
};

// Compares only the five policies listed; profiles that differ in any other field still count as
// equal.
inline bool operator==(const QoS & left, const QoS & right)
{
  const auto & l = left.get_rmw_qos_profile();
  const auto & r = right.get_rmw_qos_profile();
  return l.history == r.history && l.depth == r.depth && l.reliability == r.reliability &&
         l.durability == r.durability &&
         l.avoid_ros_namespace_conventions == r.avoid_ros_namespace_conventions;
}
inline bool operator!=(const QoS & left, const QoS & right) {return !(left == right);}

class ClockQoS : public QoS
{
public:
  // Best effort is applied after the base is built, so it holds whatever history the caller
  // passes.
  explicit ClockQoS(const QoSInitialization & qos_initialization = KeepLast(1))
  : QoS(qos_initialization, rmw_qos_profile_default) {best_effort();}
};

class SensorDataQoS : public QoS
{
public:
  explicit SensorDataQoS(
    const QoSInitialization & qos_initialization = QoSInitialization::from_rmw(
      rmw_qos_profile_sensor_data))
  : QoS(qos_initialization, rmw_qos_profile_sensor_data) {}
};

class ParametersQoS : public QoS
{
public:
  explicit ParametersQoS(
    const QoSInitialization & qos_initialization = QoSInitialization::from_rmw(
      rmw_qos_profile_parameters))
  : QoS(qos_initialization, rmw_qos_profile_parameters) {}
};

class ServicesQoS : public QoS
{
public:
  explicit ServicesQoS(
    const QoSInitialization & qos_initialization = QoSInitialization::from_rmw(
      rmw_qos_profile_services_default))
  : QoS(qos_initialization, rmw_qos_profile_services_default) {}
};

class ParameterEventsQoS : public QoS
{
public:
  explicit ParameterEventsQoS(
    const QoSInitialization & qos_initialization = QoSInitialization::from_rmw(
      rmw_qos_profile_parameter_events))
  : QoS(qos_initialization, rmw_qos_profile_parameter_events) {}
};

class RosoutQoS : public QoS
{
public:
  // Transient local is set on top of the default profile, also when the caller supplies another
  // history or depth.
  explicit RosoutQoS(const QoSInitialization & rosout_qos_initialization = KeepLast(1000))
  : QoS(rosout_qos_initialization, rmw_qos_profile_default) {transient_local();}
};

class SystemDefaultsQoS : public QoS
{
public:
  explicit SystemDefaultsQoS(
    const QoSInitialization & qos_initialization = QoSInitialization::from_rmw(
      rmw_qos_profile_system_default))
  : QoS(qos_initialization, rmw_qos_profile_system_default) {}
};

namespace detail
{

/// Whether a publisher and a subscription with these profiles exchange messages. System
/// defaults resolve as the usual DDS defaults do: reliable and volatile.
inline bool qos_compatible(const rmw_qos_profile_t & pub, const rmw_qos_profile_t & sub)
{
  // Anything but best effort counts as reliable, including system default and unknown.
  auto reliable = [](rmw_qos_reliability_policy_t r) {
      return r != RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
    };
  // The reverse choice: only an explicit transient local counts, so system default and unknown are
  // treated as volatile.
  auto transient = [](rmw_qos_durability_policy_t d) {
      return d == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
    };
  // A subscription may ask for less than the publisher offers but not for more: a reliable
  // publisher matches a best-effort subscription, while a best-effort publisher does not match a
  // reliable one.
  if (reliable(sub.reliability) && !reliable(pub.reliability)) {
    return false;
  }
  // The same rule for durability: a volatile subscription accepts either kind of publisher.
  // History and depth play no part in matching.
  if (transient(sub.durability) && !transient(pub.durability)) {
    return false;
  }
  return true;
}

/// Keep-last depth of a profile; 0 means unbounded (keep all).
inline size_t qos_history_depth(const rmw_qos_profile_t & qos)
{
  // Tested first, so a depth left over from an earlier keep_last() is ignored: keep-all with depth
  // 10 still gives 0.
  if (qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL) {
    return 0;
  }
  if (qos.history == RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT ||
    qos.depth == RMW_QOS_POLICY_DEPTH_SYSTEM_DEFAULT)
  {
    // A zero depth becomes 1, because callers would read 0 as unbounded. System-default history
    // with depth 0 gives 1, and with depth 5 gives 5.
    return qos.depth == 0 ? 1 : qos.depth;
  }
  return qos.depth;
}

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__QOS_HPP_
