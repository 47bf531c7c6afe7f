// The device lists the components read from the control server's parameter file: the input
// is the file, given to a node named control_server as the robot starts it. Each kind's table
// is declared as the component factories declare it: the list, then every listed device's
// rows. A bad file or value ends with the errors rclcpp documents for it or with the one-line
// refusal of a value out of range; the settings that come out are in range, floating-point
// ones finite.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "device_settings.hpp"
#include "fuzz_support.hpp"
#include "korvane_common/errors.hpp"
#include "rclcpp/rclcpp.hpp"

namespace ds = korvane_control::device_settings;

namespace
{

void check_refusal(const korvane_common::ValueError & error)
{
  const std::string line = error.what();
  FUZZ_CHECK(!line.empty() && line.find('\n') == std::string::npos,
    "a refusal is not one line: " + line);
  FUZZ_CHECK(line.find(" must be ") != std::string::npos && line.find(", got ") != std::string::npos,
    "a refusal names no range and value: " + line);
}

void declare_kind(rclcpp::Node & node, const std::string & kind)
{
  if (kind == "vardo") {
    for (const ds::VardoSettings & s : ds::declare_vardo_settings(node)) {
      FUZZ_CHECK(std::isfinite(s.autotune_distance_m), s.name + ": autotune distance not finite");
      for (const ds::VardoMotorSettings & motor : s.motors) {
        FUZZ_CHECK(std::isfinite(motor.dist_per_tick), s.name + ": distance per tick not finite");
      }
      FUZZ_CHECK(s.can_id >= -1 && s.motor_freq >= -1, s.name + ": id or frequency below -1");
      FUZZ_CHECK(s.encoder_rate_hz >= 0 && s.motor_update_rate_hz >= 0, s.name + ": negative rate");
    }
  } else if (kind == "kestro") {
    for (const ds::KestroSettings & s : ds::declare_kestro_settings(node)) {
      FUZZ_CHECK(s.sensor.can_id >= -1, s.sensor.name + ": CAN id below -1");
    }
  } else if (kind == "vantel") {
    (void)ds::declare_vantel_settings(node);
  } else {
    (void)ds::declare_imu_settings(node);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  rclcpp::init(0, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string path = korvane_fuzz::write_scratch("params.yaml",
      korvane_fuzz::as_text(data, size));
  rclcpp::NodeOptions options;
  options.arguments({"--ros-args", "--params-file", path});
  std::shared_ptr<rclcpp::Node> node;
  try {
    node = std::make_shared<rclcpp::Node>("control_server", options);
  } catch (const rclcpp::exceptions::RCLInvalidROSArgsError &) {
    return 0;  // a file rcl refuses
  } catch (const rclcpp::exceptions::InvalidParameterValueException &) {
    return 0;  // an empty list for this node
  } catch (const rclcpp::exceptions::InvalidParameterTypeException &) {
    return 0;  // use_sim_time that is no bool
  }
  for (const char * kind : {"kestro", "vantel", "vardo", "imu"}) {
    try {
      declare_kind(*node, kind);
    } catch (const korvane_common::ValueError & error) {
      check_refusal(error);
    } catch (const rclcpp::exceptions::InvalidParameterTypeException &) {
      // A value of another type than the key's.
    } catch (const rclcpp::exceptions::ParameterAlreadyDeclaredException &) {
      // A device listed twice.
    } catch (const rclcpp::exceptions::UninitializedStaticallyTypedParameterException &) {
      // An IMU without its name or topic.
    }
  }
  return 0;
}
