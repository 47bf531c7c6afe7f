/*
 * Runs motor controllers as ROS nodes: speeds come in by topic or command service, and encoder,
 * rpm and limit switch readings go out on topics. The factory turns settings into one node per
 * controller, and each constructor sets its controller up before enabling it. Topic speeds are
 * only stored in commanded_speeds_, which a timer sends again and again; service commands reach
 * the driver directly and update the same store where they set or stop a speed. enabled_ gates the
 * topics and both timers, so it is raised last during start-up and dropped first during shutdown.
 */
#include "korvane_components/vardo.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "component_support.hpp"
#include "device_settings.hpp"
#include "rclcpp_components/register_node_macro.hpp"

namespace korvane_control {

namespace {

// Wait between the set-up calls and the enable. The constructor blocks for it, so starting two
// controllers one after the other takes at least about 2 s.
constexpr uint32_t kEnableWaitMs = 1000;

using component_support::fixed;
using component_support::sent_text;

// Takes the port as the caller gave it, before any narrowing, so a refused request for port -1
// reads "motor -1" in the reply.
std::string motor_text(int32_t port) { return "motor " + std::to_string(port); }

std::string encoder_text(int32_t port) { return "encoder " + std::to_string(port); }

using Driver = korvane_driver::Vardo;
using Request = Vardo::SetData::Request;

// Checks the request fields whose number reaches the controller, by command word: a NaN or
// infinite value, or an integer outside the frame field it fills, is refused with the reply
// naming the rule, and nothing is sent. Without the check an infinite speed would drive the
// motor at full speed and an integer or a current limit would be cut to the field's low bits,
// while the reply showed the value as it was asked for.
bool arguments_fit(const std::string & operation, const Request & request, std::string & reply)
{
  // The member pointer picks which float of the request to test, since configure_encoder takes its
  // number from second_value and the others from value. The words must match the command tables
  // further down: a word absent from both maps passes unchecked.
  static const std::map<std::string, std::pair<const char *, float Request::*>> finite = {
    {"set_speed", {"value", &Request::value}},
    {"set_speed_all", {"value", &Request::value}},
    {"set_target_velocity", {"value", &Request::value}},
    {"set_target_angle", {"value", &Request::value}},
    {"set_current_limit", {"value", &Request::value}},
    {"configure_encoder", {"second_value", &Request::second_value}},
  };
  // Ranges for commands that use int_value, taken from the driver so that the limits stay with the
  // frame layout. Both pid type commands share one range. The narrowing casts in the command rows
  // for these words rely on this check having run first.
  static const std::map<std::string, Driver::FieldRange> int_value_fields = {
    {"set_target_distance", Driver::kTargetDistanceField},
    {"set_sensitivity", Driver::kSensitivityField},
    {"set_motor_pid_type", Driver::kPidTypeField},
    {"set_encoder_resolution", Driver::kEncoderResolutionField},
    {"set_current_limit_mode", Driver::kCurrentLimitModeField},
    {"set_motor_stop_mode", Driver::kStopModeField},
    {"set_pid_type", Driver::kPidTypeField},
  };
  const auto number = finite.find(operation);
  // Finiteness is tested ahead of the current limit's range, so a NaN gets the reply about finite
  // numbers and never reaches the range comparison.
  if (number != finite.end() &&
    !component_support::finite_or_reply(
      number->second.first, request.*(number->second.second), reply))
  {
    return false;
  }
  // The 16 bits of hundredths would carry 700 A as 44.64 A and 655.36 A as none.
  if (operation == "set_current_limit" &&
    !component_support::within_or_reply(
      "value", request.value, 0.0, Driver::kMaxCurrentLimitAmperes, reply))
  {
    return false;
  }
  const auto field = int_value_fields.find(operation);
  // A command without an integer range passes here. That includes unknown words, which are left
  // for the command lookup to reject with its own reply.
  return field == int_value_fields.end() ||
         component_support::in_range_or_reply(
    "int_value", request.int_value, field->second.min, field->second.max, reply);
}

}  // namespace

// Turns a rate into a whole timer period by integer division, so the real rate can be slightly
// higher than the one asked for: 60 Hz gives 16 ms, which is 62.5 Hz. Rates of 0 and above 1000
// give 1 ms. A negative rate stays negative: -50 gives -20, and -2000 gives -1 where plain
// division would give 0.
int64_t timer_period_ms(int rate_hz)
{
  // A 0 ms timer would send a speed frame per motor as fast as the executor turns, on the
  // shared CAN bus; 1 ms is the shortest period, as for the distance sensor.
  if (rate_hz == 0 || rate_hz > 1000) {
    // Zero has to leave here, because the divisions below would otherwise divide by it.
    return 1;
  }
  if (rate_hz < 0) {
    // Integer division would give 0 below -1000 and hide the bad setting; keep it negative
    // so the timer's own check refuses it.
    return std::min<int64_t>(-1, 1000 / rate_hz);
  }
  return 1000 / rate_hz;
}

// --- Factory ---

std::vector<std::shared_ptr<rclcpp::Node>> Vardo::initialize(
  rclcpp::Node * node, std::shared_ptr<QRXPi> board)
{
  // The caller has to add these nodes to an executor, or their timers, subscriptions and services
  // never run. It also has to keep them: when the last reference to a node goes, its destructor
  // stops the motors and disables the controller.
  std::vector<std::shared_ptr<rclcpp::Node>> nodes;
  // Every controller's settings are declared and checked before the first one is started.
  for (const device_settings::VardoSettings & s : device_settings::declare_vardo_settings(*node)) {
    const std::string & name = s.name;
    std::array<MotorConfig, kMotorCount> motors{};
    for (size_t i = 0; i < kMotorCount; ++i) {
      const device_settings::VardoMotorSettings & m = s.motors[i];
      // Any text other than "absolute" selects quadrature, so a misspelt mode is not reported at
      // this point.
      motors[i].encoder_mode =
        m.encoder_mode == "absolute" ? EncoderMode::Absolute : EncoderMode::Quadrature;
      motors[i].dist_per_tick = m.dist_per_tick;
      motors[i].invert_motor = m.invert_motor;
      motors[i].invert_encoder = m.invert_encoder;
      motors[i].invert_rpm = m.invert_rpm;
    }

    // Starts with every port refused. With enforce_active_ports set, the list alone decides: an
    // entry listed twice has no further effect, and an empty list leaves all motors inactive.
    std::array<bool, kMotorCount> allowed{};
    if (s.enforce_active_ports) {
      for (const int64_t entry : s.active_ports) {
        // As an unsigned value, so negative entries are out of range too.
        const auto port = static_cast<uint64_t>(entry);
        if (port < kMotorCount) {
          allowed[port] = true;
        } else {
          RCLCPP_WARN(
            node->get_logger(), "%s -> ignoring invalid active Vardo port: %ld", name.c_str(),
            static_cast<long>(entry));
        }
      }
    }
    std::string ports;
    for (size_t i = 0; i < kMotorCount; ++i) {
      // The port list replaces the motor's own enabled setting rather than adding to it. With
      // active ports 0, 2 and 9, port 9 is warned about and the summary shows "0,2", even if motor
      // 1 is enabled in its own settings.
      motors[i].enabled = s.enforce_active_ports ? allowed[i] : s.motors[i].enabled;
      if (motors[i].enabled) {
        ports += (ports.empty() ? "" : ",") + std::to_string(i);
      }
    }

    // Only the low bits reach the controller; the summary shows what is used.
    const auto device_number = static_cast<unsigned char>(s.can_id);
    const auto frequency = static_cast<unsigned short>(s.motor_freq);
    const int encoder_rate = component_support::pinned_int(s.encoder_rate_hz);
    const int update_rate = component_support::pinned_int(s.motor_update_rate_hz);
    RCLCPP_INFO(
      node->get_logger(),
      "%s -> can_id: %d, motor_freq: %d hz, encoder: %dHz, resend: %dHz, active ports: [%s]",
      name.c_str(), static_cast<int>(device_number), static_cast<int>(frequency), encoder_rate,
      update_rate, ports.c_str());

    // Each construction runs the whole start-up, including the wait before the enable, so the
    // controllers come up one after another in settings order.
    nodes.push_back(
      std::make_shared<Vardo>(
        board, name, device_number, frequency, motors, encoder_rate, update_rate,
        s.limit_switches, s.enable_freshness, static_cast<int>(s.default_pid_type),
        static_cast<int>(s.scurve_profile), s.autotune_distance_m));
  }
  return nodes;
}

// --- Construction and destruction ---

Vardo::Vardo(const rclcpp::NodeOptions & options)
: rclcpp::Node("vardo_", options)
{
}

// Brings one controller up in a fixed order: driver, ROS interfaces, timers, motor set-up, wait,
// enable. enabled_ is raised only at the end, so speeds from topics are not stored and the timers
// do nothing until the controller has been set up.
Vardo::Vardo(
  std::shared_ptr<QRXPi> board, const std::string & name, const unsigned char & device_number,
  const unsigned short & motor_frequency, const std::array<MotorConfig, kMotorCount> & motors,
  int encoder_rate_hz, int motor_update_rate_hz, bool limit_switches, bool freshness,
  int default_pid_type, int ramp_profile, double autotune_distance_m)
: rclcpp::Node(name, rclcpp::NodeOptions()),
  board_(std::move(board)),
  device_number_(device_number),
  motor_frequency_(motor_frequency),
  motors_(motors),
  limit_switches_(limit_switches),
  freshness_(freshness)
{
  driver_ = std::make_shared<korvane_driver::Vardo>(device_number_, motor_frequency_, 1.0f, board_);

  // The service, subscriptions and timers are created without a callback group, so they share the
  // node's default one, which runs one callback at a time. The stored speeds and the flag are used
  // without a lock on that basis; moving a callback to another group would need one. It also means
  // that a slow command holds back the re-send timer.
  command_service_ = create_service<SetData>(
    name + "/vardo_cmd",
    [this](const std::shared_ptr<SetData::Request> request,
    std::shared_ptr<SetData::Response> response) {cmd_callback(request, response);});

  for (size_t i = 0; i < kMotorCount; ++i) {
    const int motor = static_cast<int>(i);
    // An inactive motor gets no subscription and no publishers, so its pointers stay empty.
    // publish_encoders must test motor_active before it uses any of them.
    if (!motors_[i].enabled) {
      RCLCPP_INFO(get_logger(), "  m_%d: inactive", motor);
      continue;
    }
    const std::string base = name + "/m_" + std::to_string(i);
    // A queue depth of 1 keeps just the newest speed when messages arrive faster than they are
    // handled; older ones would be out of date anyway.
    cmd_subs_[i] = create_subscription<std_msgs::msg::Float64>(
      base + "/cmd", rclcpp::QoS(1), [this, i](const std_msgs::msg::Float64 & message) {
        // Only stored: the re-send timer sends it, and the driver clamps it.
        if (enabled_) {
          // Speeds that arrive while the controller is disabled are dropped, not kept for later,
          // so a following enable does not act on them.
          commanded_speeds_[i] = message.data;
        }
      });
    rpm_pubs_[i] = create_publisher<std_msgs::msg::Float64>(base + "/rpm", rclcpp::QoS(10));
    // Each active motor has either an angle or an encoder publisher, never both. publish_encoders
    // chooses by the same encoder_mode, and the two places must agree or it would publish through
    // an empty pointer.
    if (motors_[i].encoder_mode == EncoderMode::Absolute) {
      angle_pubs_[i] = create_publisher<std_msgs::msg::Float64>(base + "/angle", rclcpp::QoS(10));
      RCLCPP_INFO(
        get_logger(), "  m_%d: absolute   -> /%s/angle, /%s/rpm (shaft rpm)", motor, base.c_str(),
        base.c_str());
    } else {
      encoder_pubs_[i] =
        create_publisher<std_msgs::msg::Float64>(base + "/encoder", rclcpp::QoS(10));
      RCLCPP_INFO(
        get_logger(), "  m_%d: quadrature -> /%s/encoder, /%s/rpm", motor, base.c_str(),
        base.c_str());
    }
    if (limit_switches_) {
      limit_fwd_pubs_[i] =
        create_publisher<std_msgs::msg::Bool>(base + "/limit_fwd", rclcpp::QoS(10));
      limit_rev_pubs_[i] =
        create_publisher<std_msgs::msg::Bool>(base + "/limit_rev", rclcpp::QoS(10));
      RCLCPP_INFO(
        get_logger(), "  m_%d: limit switches -> /%s/limit_fwd, /%s/limit_rev", motor,
        base.c_str(), base.c_str());
    }
  }

  // A negative rate is refused when the timer is created, which ends construction before the motor
  // set-up and the enable below. The timers cannot fire during the rest of the constructor, as the
  // node is not yet in an executor.
  telemetry_timer_ = create_wall_timer(
    std::chrono::milliseconds(timer_period_ms(encoder_rate_hz)), [this]() {publish_encoders();});
  resend_timer_ = create_wall_timer(
    std::chrono::milliseconds(timer_period_ms(motor_update_rate_hz)), [this]() {resend_speeds();});

  for (unsigned char i = 0; i < kMotorCount; ++i) {
    const MotorConfig & motor = motors_[i];
    if (!motor.enabled) {
      // Inactive motors are also set to zero and disabled, so a port that this node will not drive
      // does not keep running on an earlier speed.
      driver_->SetSpeed(i, 0.0);
      driver_->DisableMotor(i);
      continue;
    }
    // The stored speed and the controller both start at zero, so the first re-send repeats what
    // the motor was already told.
    commanded_speeds_[i] = 0.0;
    driver_->SetSpeed(i, 0.0);
    // The distance per tick is set before the count is reset, and both come before the enable, so
    // the first readings already use the configured scale.
    driver_->ConfigureEncoder(i, motor.dist_per_tick);
    driver_->ResetEncoder(i);
    if (motor.invert_motor) {
      driver_->InvertMotorDirection(i);
    }
    if (motor.invert_encoder) {
      driver_->InvertEncoderDirection(i);
    }
    if (motor.invert_rpm) {
      driver_->InvertMotorRPM(i);
    }
  }
  // These three settings take no motor index. They apply to the controller as a whole and are sent
  // once, after the loop over the motors.
  driver_->SetPIDType(static_cast<unsigned char>(default_pid_type));
  driver_->SetRampProfile(static_cast<unsigned char>(ramp_profile));
  driver_->SetAutotuneDistance(static_cast<float>(autotune_distance_m));

  // The controller needs a moment after its set-up before it takes the enable. The board's
  // delay is a plain wait on the robot.
  if (board_ != nullptr) {
    board_->time.DelayMilliseconds(kEnableWaitMs);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(kEnableWaitMs));
  }

  driver_->Enable(true);
  // Zero is sent again now that the controller is enabled, so the first speed after the enable is
  // zero and does not depend on the one sent before it.
  for (unsigned char i = 0; i < kMotorCount; ++i) {
    if (motors_[i].enabled) {
      driver_->SetSpeed(i, 0.0);
    }
  }
  // From here on topic speeds are stored and the timers do their work. Raising the flag earlier
  // would let them act on a controller that has not been enabled.
  enabled_ = true;
  RCLCPP_INFO(
    get_logger(), "vardo ready. can_id: %d, freq: %d hz", static_cast<int>(device_number_),
    static_cast<int>(motor_frequency_));
}

Vardo::~Vardo()
{
  // Lowered first so that any callback that still checks it stores and sends nothing more.
  enabled_ = false;
  // A node built from NodeOptions alone has no driver, so there is nothing to stop.
  if (driver_ != nullptr) {
    for (unsigned char i = 0; i < kMotorCount; ++i) {
      commanded_speeds_[i] = 0.0;
      if (motors_[i].enabled) {
        // Each active motor is told zero before the controller is disabled, so the stop does not
        // rest on the disable alone.
        driver_->SetSpeed(i, 0.0);
      }
    }
    driver_->Enable(false);
  }
  // The re-send timer goes first so nothing can send a speed after the stop.
  resend_timer_.reset();
  telemetry_timer_.reset();
  for (size_t i = 0; i < kMotorCount; ++i) {
    encoder_pubs_[i].reset();
    rpm_pubs_[i].reset();
    angle_pubs_[i].reset();
    limit_fwd_pubs_[i].reset();
    limit_rev_pubs_[i].reset();
  }
  for (auto & subscription : cmd_subs_) {
    subscription.reset();
  }
  command_service_.reset();
  driver_.reset();
  board_.reset();
}

// The range test must stay on the left: it keeps motors_ from being indexed with a port that is
// too large, which matters for ports taken straight from a service request.
bool Vardo::motor_active(unsigned long port) const
{
  return port < kMotorCount && motors_[port].enabled;
}

// --- Timers ---

bool Vardo::count_stale(size_t counter)
{
  // True only on the fifth miss in a row, so a long outage gives one warning and not one per timer
  // cycle. A fresh reading sets the counter back to 0, and the next outage can warn again. At a 20
  // ms period the warning comes after about 100 ms.
  ++stale_counters_[counter];
  return stale_counters_[counter] == 5;
}

// Publishes encoder distances, absolute angles, rpm and limit switches in turn. With freshness_
// off, every cycle publishes whatever the driver's getter returns. With it on, a reading goes out
// only if the driver marks it as fresh; otherwise the topic stays silent for that cycle and the
// miss is counted.
void Vardo::publish_encoders()
{
  if (!rclcpp::ok() || !enabled_ || driver_ == nullptr) {
    return;
  }
  auto publish = [](const auto & publisher, double value) {
      std_msgs::msg::Float64 message;
      message.data = value;
      publisher->publish(message);
    };

  for (unsigned char i = 0; i < kMotorCount; ++i) {
    if (!motor_active(i) || motors_[i].encoder_mode != EncoderMode::Quadrature) {
      continue;
    }
    if (!freshness_) {
      publish(encoder_pubs_[i], driver_->GetEncoderDistance(i));
      continue;
    }
    double distance = 0.0;
    bool fresh = false;
    // The call must succeed and the reading must be fresh. A failure of either kind counts as one
    // miss.
    if (driver_->GetEncoderDistanceFresh(i, distance, fresh, nullptr) && fresh) {
      stale_counters_[kEncoderStale + i] = 0;
      publish(encoder_pubs_[i], distance);
    } else if (count_stale(kEncoderStale + i)) {
      RCLCPP_WARN(
        get_logger(), "m_%d: encoder stale for %d consecutive cycles", static_cast<int>(i),
        static_cast<int>(stale_counters_[kEncoderStale + i]));
    }
  }

  if (!freshness_) {
    for (unsigned char i = 0; i < kMotorCount; ++i) {
      if (motor_active(i) && motors_[i].encoder_mode == EncoderMode::Absolute) {
        publish(angle_pubs_[i], driver_->GetOstrelAngle(i));
      }
    }
  } else {
    // One frame carries the angles of all four motors.
    double angles[kMotorCount] = {0.0, 0.0, 0.0, 0.0};
    bool fresh = false;
    // A single call covers all motors, so they share one stale counter, and either all absolute
    // motors are published in this cycle or none is.
    if (driver_->GetOstrelAnglesFresh(angles, fresh, nullptr) && fresh) {
      stale_counters_[kAngleStale] = 0;
      for (size_t i = 0; i < kMotorCount; ++i) {
        if (motor_active(i) && motors_[i].encoder_mode == EncoderMode::Absolute) {
          publish(angle_pubs_[i], angles[i]);
        }
      }
    } else if (count_stale(kAngleStale)) {
      RCLCPP_WARN(
        get_logger(), "ostrel: stale for %d consecutive cycles",
        static_cast<int>(stale_counters_[kAngleStale]));
    }
  }

  // The rpm goes out for every active motor, whatever its encoder mode, and has its own counter
  // per motor: a stale rpm does not affect the encoder count of misses.
  for (unsigned char i = 0; i < kMotorCount; ++i) {
    if (!motor_active(i)) {
      continue;
    }
    if (!freshness_) {
      publish(rpm_pubs_[i], driver_->GetRPM(i));
      continue;
    }
    float rpm = 0.0f;
    bool fresh = false;
    if (driver_->GetRPMFresh(i, rpm, fresh, nullptr) && fresh) {
      stale_counters_[kRpmStale + i] = 0;
      publish(rpm_pubs_[i], rpm);
    } else if (count_stale(kRpmStale + i)) {
      RCLCPP_WARN(
        get_logger(), "m_%d: rpm stale for %d consecutive cycles", static_cast<int>(i),
        static_cast<int>(stale_counters_[kRpmStale + i]));
    }
  }

  // This section has to stay last, because it leaves the method early both here and on a stale
  // reading. Anything placed after it would be skipped in those cases.
  if (!limit_switches_) {
    return;
  }
  bool forward[kMotorCount] = {false, false, false, false};
  bool reverse[kMotorCount] = {false, false, false, false};
  if (!freshness_) {
    for (unsigned char i = 0; i < kMotorCount; ++i) {
      if (motor_active(i)) {
        // The second argument picks the direction: 0 is forward and 1 is reverse.
        forward[i] = driver_->GetLimitSwitch(i, 0);
        reverse[i] = driver_->GetLimitSwitch(i, 1);
      }
    }
  } else {
    bool fresh = false;
    if (!driver_->GetLimitSwitchesFresh(forward, reverse, fresh, nullptr) || !fresh) {
      if (count_stale(kLimitStale)) {
        RCLCPP_WARN(
          get_logger(), "limit switches: stale for %d consecutive cycles",
          static_cast<int>(stale_counters_[kLimitStale]));
      }
      return;
    }
    stale_counters_[kLimitStale] = 0;
  }
  // The topics say "clear to move": true unless the switch byte reads 1.
  for (size_t i = 0; i < kMotorCount; ++i) {
    if (!motor_active(i)) {
      continue;
    }
    std_msgs::msg::Bool message;
    // The value is inverted for the topic: a switch that reads as set publishes false. The
    // get_limit_switch command reports the same state as "triggered".
    message.data = !forward[i];
    limit_fwd_pubs_[i]->publish(message);
    message.data = !reverse[i];
    limit_rev_pubs_[i]->publish(message);
  }
}

// The path by which topic speeds reach the motors. Only the value stored last is sent: with
// messages every 5 ms and a 20 ms timer, about three in four are overwritten unsent. A stored
// speed is repeated until a new one, a stop or a disable replaces it.
void Vardo::resend_speeds()
{
  if (!rclcpp::ok() || !enabled_ || driver_ == nullptr) {
    return;
  }
  for (unsigned char i = 0; i < kMotorCount; ++i) {
    if (motor_active(i)) {
      driver_->SetSpeed(i, commanded_speeds_[i]);
    }
  }
}

// --- Command service ---

void Vardo::cmd_callback(
  const std::shared_ptr<SetData::Request> request, std::shared_ptr<SetData::Response> response)
{
  const std::string operation = request->operation;
  cmd(operation, *request, *response);
}

void Vardo::cmd(
  const std::string & operation, const SetData::Request & request, SetData::Response & response)
{
  // Motor commands are tried first, then controller commands. A true result means the word was
  // recognised and the reply is filled in, even if the request was refused; only when both return
  // false is the command unknown.
  if (driver_ != nullptr &&
    (run_motor_command(operation, request, response) ||
    run_controller_command(operation, request, response)))
  {
    return;
  }
  response.success = false;
  response.message = "unknown command '" + operation + "'";
}

// Looks the word up in a table, then checks the port, then the arguments, and only then runs the
// row. The first check that fails decides the reply, so a bad value for an inactive motor is
// reported as an inactive port.
bool Vardo::run_motor_command(
  const std::string & operation, const SetData::Request & request, SetData::Response & response)
{
  // Each row acts on the motor and returns the reply text.
  using Row = std::function<std::string(Vardo &, unsigned char, int32_t, const Request &)>;
  // Built once and shared by all nodes of this class, which is why the rows capture nothing and
  // get the node as an argument. m is the port narrowed for the driver, p the port for the reply
  // text.
  static const std::map<std::string, Row> rows = {
    {"set_speed", [](Vardo & self, unsigned char m, int32_t p, const Request & r) {
        // The store has to change along with the direct send; otherwise the next re-send would put
        // the old speed back. The reply is built from both the value asked for and the value the
        // frame carries.
        self.commanded_speeds_[m] = r.value;
        self.driver_->SetSpeed(m, r.value);
        return motor_text(p) + " speed set to " +
        sent_text(r.value, Driver::SpeedCarried(r.value));
      }},
    {"stop", [](Vardo & self, unsigned char m, int32_t p, const Request &) {
        // Clearing the stored speed is what makes the stop last: with only the send below, the
        // re-send timer would start the motor again within one period.
        self.commanded_speeds_[m] = 0.0;
        self.driver_->SetSpeed(m, 0.0);
        return motor_text(p) + " stopped";
      }},
    {"disable_motor", [](Vardo & self, unsigned char m, int32_t p, const Request &) {
        self.driver_->DisableMotor(m);
        return motor_text(p) + " disabled";
      }},
    {"set_target_velocity", [](Vardo & self, unsigned char m, int32_t p, const Request & r) {
        self.driver_->SetTargetVelocity(m, r.value);
        // The carried velocity is asked of this node's driver with the motor index, unlike the
        // static helpers used for speed, angle and current.
        return motor_text(p) + " target velocity set to " +
        sent_text(r.value, self.driver_->TargetVelocityCarried(m, r.value)) + " rpm";
      }},
    {"set_target_distance", [](Vardo & self, unsigned char m, int32_t p, const Request & r) {
        self.driver_->SetTargetDistance(m, r.int_value);
        return motor_text(p) + " target distance set to " + std::to_string(r.int_value) +
        " counts";
      }},
    {"set_target_angle", [](Vardo & self, unsigned char m, int32_t p, const Request & r) {
        self.driver_->SetTargetAngle(m, r.value);
        return motor_text(p) + " target angle set to " +
        sent_text(r.value, Driver::TargetAngleCarried(r.value)) + " degrees";
      }},
    {"set_position_hold", [](Vardo & self, unsigned char m, int32_t p, const Request & r) {
        self.driver_->SetPositionHold(m, r.flag);
        return motor_text(p) + " position hold " + (r.flag ? "enabled" : "disabled");
      }},
    {"set_sensitivity", [](Vardo & self, unsigned char m, int32_t p, const Request & r) {
        // The cast loses nothing, since arguments_fit has already held int_value to the driver's
        // range for this field.
        self.driver_->SetSensitivity(m, static_cast<unsigned char>(r.int_value));
        return motor_text(p) + " sensitivity set to " + std::to_string(r.int_value);
      }},
    {"autotune_motor", [](Vardo & self, unsigned char m, int32_t p, const Request &) {
        self.driver_->AutotuneMotor(m);
        return "autotune started on motor " + std::to_string(p);
      }},
    {"set_motor_pid_type", [](Vardo & self, unsigned char m, int32_t p, const Request & r) {
        self.driver_->SetMotorPIDType(m, static_cast<unsigned char>(r.int_value));
        return motor_text(p) + " pid type set to " + std::to_string(r.int_value);
      }},
    {"setup_encoder", [](Vardo & self, unsigned char m, int32_t p, const Request &) {
        self.driver_->SetupEncoder(m);
        return encoder_text(p) + " setup complete";
      }},
    {"configure_encoder", [](Vardo & self, unsigned char m, int32_t p, const Request & r) {
        // The same call the constructor makes with dist_per_tick, so second_value is the distance
        // per tick.
        self.driver_->ConfigureEncoder(m, r.second_value);
        return encoder_text(p) + " configured";
      }},
    {"set_encoder_resolution", [](Vardo & self, unsigned char m, int32_t p, const Request & r) {
        self.driver_->SetEncoderResolution(m, static_cast<unsigned short>(r.int_value));
        return encoder_text(p) + " resolution set to " + std::to_string(r.int_value) + " cpr";
      }},
    {"reset_encoder", [](Vardo & self, unsigned char m, int32_t p, const Request &) {
        self.driver_->ResetEncoder(m);
        return encoder_text(p) + " reset";
      }},
    {"set_current_limit", [](Vardo & self, unsigned char m, int32_t p, const Request & r) {
        self.driver_->SetCurrentLimit(m, r.value);
        return motor_text(p) + " current limit set to " +
        sent_text(r.value, Driver::CurrentLimitCarried(r.value)) + " amps";
      }},
    {"set_current_limit_mode", [](Vardo & self, unsigned char m, int32_t p, const Request & r) {
        self.driver_->SetCurrentLimitMode(m, static_cast<unsigned char>(r.int_value));
        return motor_text(p) + " current limit mode set to " + std::to_string(r.int_value);
      }},
    {"invert_motor", [](Vardo & self, unsigned char m, int32_t p, const Request &) {
        self.driver_->InvertMotor(m);
        return motor_text(p) + " direction inverted";
      }},
    {"invert_motor_direction", [](Vardo & self, unsigned char m, int32_t p, const Request &) {
        // The call the constructor makes for the invert_motor setting. The invert_motor command
        // above goes to a different driver function.
        self.driver_->InvertMotorDirection(m);
        return motor_text(p) + " hardware direction inverted";
      }},
    {"invert_motor_rpm", [](Vardo & self, unsigned char m, int32_t p, const Request &) {
        self.driver_->InvertMotorRPM(m);
        return motor_text(p) + " rpm sign inverted";
      }},
    {"invert_encoder_direction", [](Vardo & self, unsigned char m, int32_t p, const Request &) {
        self.driver_->InvertEncoderDirection(m);
        return motor_text(p) + " encoder direction inverted";
      }},
    {"get_rpm", [](Vardo & self, unsigned char m, int32_t, const Request &) {
        // Replies with what the getter returns, even when freshness_ is on: the check for fresh
        // data applies to the telemetry topics and not to these readings.
        return fixed(self.driver_->GetRPM(m));
      }},
    {"get_encoder_count", [](Vardo & self, unsigned char m, int32_t, const Request &) {
        return std::to_string(self.driver_->GetEncoderCount(m));
      }},
    {"get_encoder_distance", [](Vardo & self, unsigned char m, int32_t, const Request &) {
        return fixed(self.driver_->GetEncoderDistance(m));
      }},
    {"get_ostrel_angle", [](Vardo & self, unsigned char m, int32_t, const Request &) {
        return fixed(self.driver_->GetOstrelAngle(m));
      }},
    {"get_limit_switch", [](Vardo & self, unsigned char m, int32_t, const Request & r) {
        const bool set = self.driver_->GetLimitSwitch(m, static_cast<unsigned char>(r.int_value));
        return std::string(set ? "triggered" : "open");
      }},
  };

  const auto row = rows.find(operation);
  if (row == rows.end()) {
    return false;
  }
  // A negative port converts to a huge unsigned value and counts as inactive.
  if (!motor_active(static_cast<unsigned long>(static_cast<int64_t>(request.port)))) {
    response.success = false;
    response.message = motor_text(request.port) + " is not an active Vardo port";
    return true;
  }
  if (!arguments_fit(operation, request, response.message)) {
    response.success = false;
    return true;
  }
  // Rows return only text, so a command that gets this far is reported as a success. A row that
  // can fail would need another way to say so.
  response.success = true;
  response.message =
    row->second(*this, static_cast<unsigned char>(request.port), request.port, request);
  return true;
}

// Handles the words that concern the whole controller and ignores the request's port. success is
// set ahead of the branches, so each one writes only its message unless it has a failure to
// report.
bool Vardo::run_controller_command(
  const std::string & operation, const SetData::Request & request, SetData::Response & response)
{
  if (!arguments_fit(operation, request, response.message)) {
    response.success = false;
    return true;
  }
  response.success = true;
  if (operation == "enable") {
    driver_->Enable(true);
    enabled_ = true;
    response.message = "vardo enabled";
  } else if (operation == "disable") {
    // The stored speeds are cleared so that a later enable does not bring back the ones held
    // before. The flag drops before the driver is disabled, which ends the re-sends and the
    // storing of topic speeds.
    commanded_speeds_.fill(0.0);
    enabled_ = false;
    driver_->Enable(false);
    response.message = "vardo disabled";
  } else if (operation == "set_speed_all") {
    for (unsigned char m = 0; m < kMotorCount; ++m) {
      if (motor_active(m)) {
        // Stored and sent for each active motor, as in set_speed, so the re-send timer repeats the
        // new value.
        commanded_speeds_[m] = request.value;
        driver_->SetSpeed(m, request.value);
      }
    }
    response.message =
      "all active motors set to " + sent_text(request.value, Driver::SpeedCarried(request.value));
  } else if (operation == "set_motor_stop_mode") {
    driver_->SetMotorStopMode(static_cast<unsigned char>(request.int_value));
    response.message = "stop mode set to " + std::to_string(request.int_value);
  } else if (operation == "set_pid_type") {
    driver_->SetPIDType(static_cast<unsigned char>(request.int_value));
    response.message = "pid type set to " + std::to_string(request.int_value);
  } else if (operation == "autotune") {
    for (unsigned char m = 0; m < kMotorCount; ++m) {
      if (motor_active(m)) {
        driver_->AutotuneMotor(m);
      }
    }
    response.message = "autotune started on active motors";
  } else if (operation == "get_target_rpm") {
    float rpm[kMotorCount] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Here success follows the read itself. The message is built either way, so a caller has to
    // look at success before using the four numbers.
    response.success = driver_->TryGetTargetRPMFromAll(rpm);
    response.message = fixed(rpm[0]) + "," + fixed(rpm[1]) + "," + fixed(rpm[2]) + "," +
      fixed(rpm[3]);
  } else if (operation == "get_controller_temp") {
    response.message = fixed(driver_->GetControllerTemp());
  } else if (operation == "get_firmware_version") {
    response.message = driver_->GetFirmwareVersion();
  } else if (operation == "get_hardware_version") {
    response.message = driver_->GetHardwareVersion();
  } else if (operation == "get_serial_number") {
    response.message = driver_->GetSerialNumber();
  } else if (operation == "get_id") {
    response.message = std::to_string(static_cast<int>(driver_->GetID()));
  } else {
    response.success = false;
    // Tells cmd that the word belongs to neither group, and cmd then writes the reply for an
    // unknown command.
    return false;
  }
  return true;
}

}  // namespace korvane_control

// Registering the class for loading at run time requires the constructor that takes only
// NodeOptions. That constructor creates no driver, timers or service, so nodes that drive a
// controller come from initialize.
RCLCPP_COMPONENTS_REGISTER_NODE(korvane_control::Vardo)
