// The device lists the components read from the control server's parameter file: the input
// is the file, given to a node named control_server as the robot starts it. Each kind's list
// and the listed devices' shared keys are declared as the components declare them. A bad
// file or value ends with the errors rclcpp documents for it; floating-point settings come
// out finite.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "component_support.hpp"
#include "fuzz_support.hpp"
#include "rclcpp/rclcpp.hpp"

namespace cs = korvane_control::component_support;

namespace
{

// The keys the distance and colour sensors share; the motor controller's floating-point one.
void declare_devices(rclcpp::Node & node, const std::string & kind)
{
  for (const std::string & name : cs::declare_device_names(node, kind)) {
    const std::string prefix = cs::device_key_prefix(kind, name);
    if (kind == "vardo") {
      const double value = cs::declare_finite(node, prefix + "autotune_distance_m", 1.0);
      FUZZ_CHECK(std::isfinite(value), prefix + "autotune_distance_m not finite");
    } else {
      (void)cs::declare_sensor_keys(node, prefix, name, 10, {"grid"});
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  rclcpp::init(0, nullptr);
  // The ERROR lines of non-finite settings are expected; they would only slow the run.
  rclcpp::get_logger("control_server").set_level(rclcpp::Logger::Level::Fatal);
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
  for (const char * kind : {"kestro", "vantel", "vardo"}) {
    try {
      declare_devices(*node, kind);
    } catch (const rclcpp::exceptions::InvalidParameterTypeException &) {
      // A value of another type than the key's.
    } catch (const rclcpp::exceptions::ParameterAlreadyDeclaredException &) {
      // A device listed twice.
    }
  }
  return 0;
}
