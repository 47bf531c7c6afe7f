/*
 * Builds the parameter rows of each device kind and copies the declared values into plain structs.
 * One rows function per listed kind feeds both its whole table and its declaration, so the two
 * cannot drift apart. Declaring a listed kind takes two steps, first the name list and then the
 * rows of the names in it, because the row keys contain those names. The values are then looked up
 * under the same prefix-plus-key strings, so a key renamed in a rows function must be renamed in
 * its reader too. No state is kept between calls.
 */
#include "device_settings.hpp"

#include <utility>

namespace korvane_control::device_settings {

namespace {

using korvane_common::any_finite;
using korvane_common::at_least;
using korvane_common::flag_row;
using korvane_common::integer_list_row;
using korvane_common::integer_row;
using korvane_common::number_row;
using korvane_common::required_text_row;
using korvane_common::text_list_row;
using korvane_common::text_row;

// The key has no device name in it, so it can be declared before the names are known: "kestro"
// gives "kestro.sensors".
std::string list_key(const std::string & kind) { return kind + ".sensors"; }

// The result ends in a dot so that callers append the bare key: kind "kestro" and name "front"
// give "kestro.front.", and with "can_id" the full key "kestro.front.can_id".
std::string prefix_of(const std::string & kind, const std::string & name)
{
  return kind + "." + name + ".";
}

// Motor keys sit one level below their device: name "base" and motor 2 give "vardo.base.m_2.". The
// index is the one used for VardoSettings::motors, so it counts from 0.
std::string motor_prefix(const std::string & name, std::size_t motor)
{
  return prefix_of("vardo", name) + "m_" + std::to_string(motor) + ".";
}

// The six keys the distance and colour sensors share, in their declaration order.
std::vector<SettingRow> sensor_rows(
  const std::string & kind, const std::string & name, const std::string & transport_rule,
  const std::string & default_frame_id, std::int64_t default_rate_hz,
  const std::string & rate_rule, const std::vector<std::string> & default_outputs,
  const std::string & outputs_rule)
{
  const std::string p = prefix_of(kind, name);
  return {
    text_row(p + "transport", "can", transport_rule),
    // An id is no count: the kinds read it by their own rules (low bits, a skipped sensor).
    kind == "kestro" ?
    integer_row(p + "can_id", 0, "",
      "CAN id; its low 8 bits are used (-1 gives 255); above the sensor's range nothing is sent",
      at_least(-1)) :
    integer_row(p + "can_id", 0, "",
      "CAN id, 0 to 31 (CAN only); a sensor with another id is skipped with an ERROR"),
    text_row(p + "serial_port", "/dev/ttyACM0", "serial device of the USB transport"),
    text_row(p + "frame_id", default_frame_id, "frame_id of the published messages"),
    integer_row(p + "publish_rate_hz", default_rate_hz, "Hz", rate_rule),
    text_list_row(p + "publish_outputs", default_outputs, outputs_rule),
  };
}

// Counterpart of sensor_rows: it looks up the six shared keys by the same strings. The values
// passed in must already hold this device's rows, so it runs after declare_devices. Numbers stay
// 64 bits wide here; narrowing them is left to the factory.
SensorSettings read_sensor(
  const korvane_common::DeclaredSettings & values, const std::string & kind,
  const std::string & name)
{
  const std::string p = prefix_of(kind, name);
  SensorSettings s;
  s.name = name;
  s.transport = values.text(p + "transport");
  s.can_id = values.integer(p + "can_id");
  s.serial_port = values.text(p + "serial_port");
  s.frame_id = values.text(p + "frame_id");
  s.publish_rate_hz = values.integer(p + "publish_rate_hz");
  s.publish_outputs = values.texts(p + "publish_outputs");
  return s;
}

// Declares the list row alone and returns its value. It has to come before declare_devices, which
// needs the names to form its keys.
std::vector<std::string> declare_names(rclcpp::Node & node, const std::string & kind)
{
  return korvane_common::declare_settings(node, {device_list_row(kind)}).texts(list_key(kind));
}

// Each listed device's rows, in list order.
template<typename RowsOf>
std::vector<SettingRow> device_rows(const std::vector<std::string> & names, RowsOf rows_of)
{
  std::vector<SettingRow> rows;
  for (const std::string & name : names) {
    // rows_of returns a fresh vector that the loop keeps alive until it ends, so moving each row
    // out of it is fine and saves copying the strings.
    for (SettingRow & row : rows_of(name)) {
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Puts the list row in front of the device rows, matching the order in which the declare functions
// go through them. With an empty name list the table is the list row alone.
template<typename RowsOf>
std::vector<SettingRow> table_of(
  const std::string & kind, const std::vector<std::string> & names, RowsOf rows_of)
{
  std::vector<SettingRow> rows = device_rows(names, rows_of);
  rows.insert(rows.begin(), device_list_row(kind));
  return rows;
}

// Every listed device's rows are declared in one go, so that a refused value stops the
// factory before its first device is built.
template<typename RowsOf>
korvane_common::DeclaredSettings declare_devices(
  rclcpp::Node & node, const std::vector<std::string> & names, RowsOf rows_of)
{
  return korvane_common::declare_settings(node, device_rows(names, rows_of));
}

}  // namespace

// The default is an empty list, so a parameter file that does not mention a kind yields no devices
// of it rather than an error.
SettingRow device_list_row(const std::string & kind)
{
  return text_list_row(list_key(kind), {}, "names of the devices, one node each, in list order");
}

// Gives 35 rows per device: 11 for the controller itself, then 6 for each of the 4 motors. The
// motor rows exist whether or not a motor is enabled, so declare_vardo_settings can read all four
// without checking.
std::vector<SettingRow> vardo_rows(const std::string & name)
{
  const std::string p = prefix_of("vardo", name);
  std::vector<SettingRow> rows = {
    // -1 is "not set": the device number 255, which the driver reports out of range.
    integer_row(p + "can_id", -1, "",
      "CAN device number; its low 8 bits are used (1 to 63 are valid)", at_least(-1)),
    // -1 is "not set": 65535, above 20000, so the controller keeps its own frequency.
    integer_row(p + "motor_freq", -1, "Hz",
      "PWM frequency; its low 16 bits are used; above 20000 the controller keeps its own",
      at_least(-1)),
    integer_row(p + "encoder_rate_hz", 20, "Hz",
      "telemetry rate; 0 or above 1000 gives the shortest period, 1 ms", at_least(0)),
    integer_row(p + "motor_update_rate_hz", 50, "Hz",
      "speed re-send rate; 0 or above 1000 gives the shortest period, 1 ms", at_least(0)),
    flag_row(p + "limit_switches", false, "create and publish the limit switch topics"),
    flag_row(p + "enable_freshness", false,
      "publish only new telemetry frames and count the stale cycles"),
    flag_row(p + "enforce_active_ports", false,
      "take the active motors from active_ports instead of m_<i>.enabled"),
    integer_list_row(p + "active_ports", {},
      "ports 0 to 3 that are active when enforced; other entries are skipped with a WARN"),
    integer_row(p + "default_pid_type", 0, "", "PID type sent at start (low 8 bits)"),
    integer_row(p + "scurve_profile", 0, "", "ramp profile sent at start (low 8 bits)"),
    // The driver clamps it to 0.5 to 5 m.
    number_row(p + "autotune_distance_m", 1.0, "m", "autotune distance sent at start",
      any_finite()),
  };
  // Keys run from m_0 to m_3. The bound is the same constant that sizes VardoSettings::motors, so
  // the rows and the array the values land in grow together.
  for (std::size_t i = 0; i < kVardoMotorCount; ++i) {
    const std::string m = motor_prefix(name, i);
    const std::string motor = "motor " + std::to_string(i);
    rows.push_back(flag_row(m + "enabled", false, motor + " is active"));
    rows.push_back(text_row(m + "encoder_mode", "quadrature",
      "exactly \"absolute\" for an absolute encoder of " + motor + "; any other text is quadrature"));
    // A negative scale counts the other way; 0 reads every distance as 0.
    rows.push_back(number_row(m + "dist_per_tick", 1.0, "distance per count",
      "scale of the encoder distance of " + motor, any_finite()));
    rows.push_back(flag_row(m + "invert_motor", false, "invert the direction of " + motor));
    rows.push_back(flag_row(m + "invert_encoder", false,
      "invert the encoder direction of " + motor));
    rows.push_back(flag_row(m + "invert_rpm", false,
      "invert the sign of the speed reading of " + motor));
  }
  return rows;
}

// Adds two start-up settings to the six shared rows. The frame_id defaults to the device name
// itself, so "front" publishes in frame "front" unless told otherwise.
std::vector<SettingRow> kestro_rows(const std::string & name)
{
  const std::string p = prefix_of("kestro", name);
  std::vector<SettingRow> rows = sensor_rows(
    "kestro", name, "\"usb\" or \"serial\" in any letter case selects USB; anything else CAN",
    name, 15, "publishing rate; below 1 gives 15", {"grid"},
    "any of \"zones\", \"grid\", \"pointcloud\" (\"points\", \"cloud\"), any letter case; "
    "none of them gives grid");
  // 0 and the empty mask below mean "leave the sensor as it is"; when both have these values the
  // Kestro node skips its start-up settings step entirely.
  rows.push_back(integer_row(p + "resolution", 0, "zones",
    "resolution applied at start (16 or 64); 0 keeps the sensor's"));
  rows.push_back(text_row(p + "zone_mask", "",
    "hexadecimal zone mask applied at start; empty keeps the sensor's"));
  return rows;
}

// Adds four rows to the six shared ones. Here the default frame_id is the name plus "_link", so
// "arm" gives "arm_link", unlike the Kestro rows, which use the bare name.
std::vector<SettingRow> vantel_rows(const std::string & name)
{
  const std::string p = prefix_of("vantel", name);
  // The rate, sample time and brightness are clamped into the sensor's ranges at start, with
  // a WARN for the rate.
  std::vector<SettingRow> rows = sensor_rows(
    "vantel", name, "exactly \"usb\" selects USB; anything else CAN", name + "_link", 20,
    "publishing rate, clamped to 1 to 50", {"xyz"},
    "any of \"xyz\", \"color\", \"hex\", \"distance\" (exact)");
  rows.push_back(text_row(p + "color_format", "xyz", "the sensor's colour format"));
  rows.push_back(integer_row(p + "sample_time_ms", 50, "ms", "sample time, clamped to 20 to 2000"));
  rows.push_back(integer_row(p + "brightness_percent", 100, "%",
    "illumination, clamped to 10 to 100"));
  rows.push_back(text_list_row(p + "learned_colors", {},
    "learned colours restored at start, each \"name|x|y\" (CIE xy chromaticity)"));
  return rows;
}

// Passes the same rows function that declare_vardo_settings uses, so a row added there shows up in
// both places.
std::vector<SettingRow> vardo_table(const std::vector<std::string> & names)
{
  return table_of("vardo", names, vardo_rows);
}

std::vector<SettingRow> kestro_table(const std::vector<std::string> & names)
{
  return table_of("kestro", names, kestro_rows);
}

std::vector<SettingRow> vantel_table(const std::vector<std::string> & names)
{
  return table_of("vantel", names, vantel_rows);
}

// The keys are fixed text without a device name, because the node's name is itself one of the
// settings.
std::vector<SettingRow> imu_table()
{
  return {
    required_text_row("imu.name", "node name of the IMU node, and prefix of its service"),
    required_text_row("imu.topic", "topic of the IMU messages"),
    text_row("imu.frame_id", "imu_link", "frame_id of every message"),
  };
}

std::vector<VardoSettings> declare_vardo_settings(rclcpp::Node & node)
{
  // Each listed name becomes part of the keys below and the name field of the struct, so the
  // lookups must use it exactly as the list gave it.
  const std::vector<std::string> names = declare_names(node, "vardo");
  const auto values = declare_devices(node, names, vardo_rows);
  // An empty list leaves this vector empty, and the caller then has nothing to build.
  std::vector<VardoSettings> devices;
  for (const std::string & name : names) {
    const std::string p = prefix_of("vardo", name);
    VardoSettings s;
    s.name = name;
    // Ids, rates and types are passed on as declared, including -1 for "not set"; none of them is
    // clamped or cut to its low bits here.
    s.can_id = values.integer(p + "can_id");
    s.motor_freq = values.integer(p + "motor_freq");
    s.encoder_rate_hz = values.integer(p + "encoder_rate_hz");
    s.motor_update_rate_hz = values.integer(p + "motor_update_rate_hz");
    s.limit_switches = values.flag(p + "limit_switches");
    s.enable_freshness = values.flag(p + "enable_freshness");
    s.enforce_active_ports = values.flag(p + "enforce_active_ports");
    s.active_ports = values.integers(p + "active_ports");
    s.default_pid_type = values.integer(p + "default_pid_type");
    s.scurve_profile = values.integer(p + "scurve_profile");
    s.autotune_distance_m = values.number(p + "autotune_distance_m");
    for (std::size_t i = 0; i < kVardoMotorCount; ++i) {
      // The same index picks the keys and the array slot, so the m_2 rows fill s.motors[2].
      const std::string m = motor_prefix(name, i);
      VardoMotorSettings & motor = s.motors[i];
      motor.enabled = values.flag(m + "enabled");
      motor.encoder_mode = values.text(m + "encoder_mode");
      motor.dist_per_tick = values.number(m + "dist_per_tick");
      motor.invert_motor = values.flag(m + "invert_motor");
      motor.invert_encoder = values.flag(m + "invert_encoder");
      motor.invert_rpm = values.flag(m + "invert_rpm");
    }
    devices.push_back(std::move(s));
  }
  return devices;
}

std::vector<KestroSettings> declare_kestro_settings(rclcpp::Node & node)
{
  const std::vector<std::string> names = declare_names(node, "kestro");
  const auto values = declare_devices(node, names, kestro_rows);
  std::vector<KestroSettings> devices;
  for (const std::string & name : names) {
    const std::string p = prefix_of("kestro", name);
    KestroSettings s;
    // The shared keys go into the nested sensor struct; the two lines below read what kestro_rows
    // adds on top of them.
    s.sensor = read_sensor(values, "kestro", name);
    s.resolution = values.integer(p + "resolution");
    s.zone_mask = values.text(p + "zone_mask");
    devices.push_back(std::move(s));
  }
  return devices;
}

// Same course as for the Kestro sensors: names, then all rows, then one struct per name. The
// learned colours stay raw "name|x|y" strings; they are not split or checked here.
std::vector<VantelSettings> declare_vantel_settings(rclcpp::Node & node)
{
  const std::vector<std::string> names = declare_names(node, "vantel");
  const auto values = declare_devices(node, names, vantel_rows);
  std::vector<VantelSettings> devices;
  for (const std::string & name : names) {
    const std::string p = prefix_of("vantel", name);
    VantelSettings s;
    s.sensor = read_sensor(values, "vantel", name);
    s.color_format = values.text(p + "color_format");
    s.sample_time_ms = values.integer(p + "sample_time_ms");
    s.brightness_percent = values.integer(p + "brightness_percent");
    s.learned_colors = values.texts(p + "learned_colors");
    devices.push_back(std::move(s));
  }
  return devices;
}

// One declaration is enough, as no key depends on a value read earlier.
ImuSettings declare_imu_settings(rclcpp::Node & node)
{
  const auto values = korvane_common::declare_settings(node, imu_table());
  // The struct is filled by position and all its members are strings, so reordering the fields of
  // ImuSettings would swap the values without a compile error.
  return ImuSettings{values.text("imu.name"), values.text("imu.topic"), values.text("imu.frame_id")};
}

}  // namespace korvane_control::device_settings
