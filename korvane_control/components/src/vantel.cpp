/*
 * Runs a colour sensor as a ROS node over USB or CAN, publishing its samples and answering text
 * commands. The factory turns declared settings into nodes, and the constructor limits the values,
 * configures the sensor and then creates publishers, service and timer, in that order. On each
 * timer tick a new sample refreshes a cached chromaticity and goes out on the enabled outputs. The
 * learn and match commands work from that cache rather than reading the sensor, so they need a
 * usable sample first. The output flags, the publishers and the colour format are shared by the
 * timer and the command path, and on USB a format change updates all three.
 */
#include "korvane_components/vantel.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "component_support.hpp"
#include "device_settings.hpp"
#include "korvane_common/leading_number.hpp"
#include "korvane_driver/vantel_color.hpp"
#include "rclcpp_components/register_node_macro.hpp"

namespace korvane_control {

namespace {

using component_support::fixed;
using component_support::join;
using component_support::lower;
using korvane_driver::VantelColorFormat;

constexpr int kUsbBaud = 115200;
// The lower limit also keeps the division that gives the timer period away from zero.
constexpr int kMinRateHz = 1;
constexpr int kMaxRateHz = 50;
// Start-up clamps to these limits while the set_sample_time command refuses values outside them.
// The command's reply spells the numbers out, so change both together; the same goes for the
// brightness limits below.
constexpr int kMinSampleTimeMs = 20;
constexpr int kMaxSampleTimeMs = 2000;
constexpr int kMinBrightness = 10;
constexpr int kMaxBrightness = 100;
// Chromaticity distance at which a learned colour stops matching.
constexpr float kMatchRadius = 0.05f;
constexpr uint8_t kConfigSampleTime = 2;

std::string xy_text(float x, float y) { return "xy=(" + fixed(x) + ", " + fixed(y) + ")"; }

bool starts_with(const std::string & text, const std::string & prefix)
{
  // A text shorter than the prefix compares unequal, so no length check is needed.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A decimal number from the start of text (leading white space skipped, the rest ignored),
// with '.' as the decimal point whatever the process locale.
bool read_float(const std::string & text, float & value)
{
  // strtof also takes hexadecimal forms ("0x0.8p0"); the entries are decimal, so a field
  // that starts with 0x reads as the 0 in front of the x.
  std::string decimal = text;
  size_t at = decimal.find_first_not_of(" \t\n\v\f\r");
  // The sign is stepped over so that a signed hexadecimal form is caught too: "-0x1F" is cut to
  // "-0".
  if (at != std::string::npos && (decimal[at] == '+' || decimal[at] == '-')) {
    ++at;
  }
  // The size test comes first so that looking at the character after the 0 stays inside the
  // string.
  if (at != std::string::npos && at + 1 < decimal.size() && decimal[at] == '0' &&
    (decimal[at + 1] == 'x' || decimal[at + 1] == 'X'))
  {
    decimal.resize(at + 1);
  }
  const korvane_common::LeadingFloat number = korvane_common::leading_float(decimal.c_str());
  // On failure value is left as it was, so callers must check the result before using it.
  if (number.length == 0 || !number.in_range) {
    return false;
  }
  value = number.value;
  return true;
}

// The leading "no " matters: cmd recognises a failed match by that prefix.
const char kNoChromaticity[] =
  "no color chromaticity available; wait for an XYZ, sRGB, or hex sample";

}  // namespace

// --- Name rules ---

VantelTransport Vantel::parse_transport(const std::string & text)
{
  // The match is exact and case-sensitive; any other text, including an empty one, selects CAN.
  return text == "usb" ? VantelTransport::USB : VantelTransport::CAN;
}

// An empty list means XYZ alone. A list holding just unknown words leaves the four flags off here,
// though the constructor then sets the colour outputs again by transport.
VantelOutputs Vantel::parse_publish_outputs(const std::vector<std::string> & outputs)
{
  VantelOutputs on;
  if (outputs.empty()) {
    on.xyz = true;
    return on;
  }
  // The flags are only ever switched on in this loop, so order and duplicates in the list make no
  // difference.
  for (const std::string & entry : outputs) {
    on.xyz = on.xyz || entry == "xyz";
    on.color = on.color || entry == "color";
    on.hex = on.hex || entry == "hex";
    on.distance = on.distance || entry == "distance";
  }
  return on;
}

// Case-sensitive, with XYZ for any unknown name. At USB start-up the name has already passed
// through normalizeColorFormat, so just "srgb", "hex" and "xyz" arrive from there.
VantelColorFormat Vantel::parse_color_format(const std::string & name)
{
  if (name == "srgb") {
    return VantelColorFormat::SRGB;
  }
  if (name == "hex") {
    return VantelColorFormat::HEX;
  }
  if (name == "rgb") {
    return VantelColorFormat::RGB;
  }
  if (name == "raw") {
    return VantelColorFormat::RAW;
  }
  return VantelColorFormat::XYZ;
}

// Reduces any spelling to one of the three names that outputs_from_format compares against. Case
// is ignored, so "Color" gives "srgb", and unknown or empty names give "xyz".
std::string Vantel::normalizeColorFormat(const std::string & name)
{
  const std::string word = lower(name);
  if (word == "rgb" || word == "color" || word == "srgb") {
    return "srgb";
  }
  if (word == "hex") {
    return "hex";
  }
  return "xyz";
}

// Reads an entry of the form name|x|y. The separators are searched from the right, so the name may
// itself contain '|': "a|b|0.3|0.4" gives the name "a|b". The reference is written only when the
// whole entry is accepted.
bool Vantel::parse_learned_color(const std::string & entry, VantelReference & reference)
{
  const size_t last = entry.rfind('|');
  // Refusing position 0 also keeps last - 1 below from wrapping round to a huge index.
  if (last == std::string::npos || last == 0) {
    return false;
  }
  const size_t first = entry.rfind('|', last - 1);
  // A separator at position 0 would mean an empty name, which learn_current_color refuses as well.
  if (first == std::string::npos || first == 0) {
    return false;
  }
  float x = 0.0f;
  float y = 0.0f;
  if (!read_float(entry.substr(first + 1, last - first - 1), x) ||
    !read_float(entry.substr(last + 1), y))
  {
    return false;
  }
  // Written as a negated test so that NaN, which fails each comparison, is refused too. A pair
  // such as 0.7 and 0.4 is refused because the sum passes 1.
  if (!(x >= 0.0f && y >= 0.0f && x + y <= 1.0f)) {
    return false;
  }
  reference = VantelReference{entry.substr(0, first), x, y};
  return true;
}

// Divides X and Y by the sum of the three channels, which removes brightness: 20, 30, 50 gives x =
// 0.2 and y = 0.3. On failure x and y keep their old values.
bool Vantel::xyz_to_xy(float X, float Y, float Z, float & x, float & y)
{
  const float s = X + Y + Z;
  // An infinite channel passes the size test and gives x or y NaN: only finite coordinates
  // make a chromaticity.
  if (!(s > 1e-6f) || !std::isfinite(s)) {
    return false;
  }
  const float cx = X / s;
  const float cy = Y / s;
  if (!std::isfinite(cx) || !std::isfinite(cy)) {
    return false;
  }
  x = cx;
  y = cy;
  return true;
}

bool Vantel::cache_chromaticity(float X, float Y, float Z)
{
  // After a failure the cached coordinates still hold the previous colour, so readers must look at
  // chromaticity_valid_ before using them.
  chromaticity_valid_ = xyz_to_xy(X, Y, Z, cached_x_, cached_y_);
  return chromaticity_valid_;
}

// --- Factory ---

std::vector<std::shared_ptr<rclcpp::Node>> Vantel::initialize(
  rclcpp::Node * node, std::shared_ptr<QRXPi> board)
{
  std::vector<std::shared_ptr<rclcpp::Node>> nodes;
  // Every sensor's settings are declared and checked before the first one is started.
  for (const device_settings::VantelSettings & s :
    device_settings::declare_vantel_settings(*node))
  {
    const device_settings::SensorSettings & keys = s.sensor;
    const std::string & name = keys.name;
    const std::vector<std::string> & outputs = keys.publish_outputs;
    const std::string & color_format = s.color_format;

    const VantelTransport transport = parse_transport(keys.transport);
    uint64_t id = 0;
    // A USB sensor skips the id check and passes 0, which the constructor does not use on that
    // transport.
    if (transport == VantelTransport::CAN) {
      // Negative ids read as huge unsigned values and are refused with the rest.
      id = static_cast<uint64_t>(keys.can_id);
      // The check has to come before the id is narrowed to uint8_t, as the cast alone would turn
      // 256 into 0. A refused sensor is skipped and the remaining ones are still created.
      if (id > korvane_driver::Vantel::kMaxCanId) {
        RCLCPP_ERROR(
          node->get_logger(), "%s: CAN ID must be between 0 and %u", name.c_str(),
          static_cast<unsigned>(korvane_driver::Vantel::kMaxCanId));
        continue;
      }
    }
    RCLCPP_INFO(
      node->get_logger(), "%s -> transport=%s, outputs=[%s], color_format=%s", name.c_str(),
      transport == VantelTransport::USB ? "usb" : "can", join(outputs, ", ").c_str(),
      color_format.c_str());
    // Clamped in the node; values beyond int are pinned first so they clamp the same way.
    using component_support::pinned_int;
    nodes.push_back(
      std::make_shared<Vantel>(
        board, name, transport, static_cast<uint8_t>(id), keys.serial_port, keys.frame_id,
        pinned_int(keys.publish_rate_hz), outputs, color_format, pinned_int(s.sample_time_ms),
        pinned_int(s.brightness_percent), s.learned_colors));
  }
  return nodes;
}

// --- Construction ---

Vantel::Vantel(const rclcpp::NodeOptions & options)
: rclcpp::Node("vantel", options)
{
}

// Builds a running node: settings are limited first, then the sensor is opened and configured, and
// the timer comes last so that no tick can find the node half set up. The board is used for CAN
// only.
Vantel::Vantel(
  std::shared_ptr<QRXPi> board, const std::string & name, VantelTransport transport,
  uint8_t canId, const std::string & serialPort, const std::string & frameId, int publishRateHz,
  const std::vector<std::string> & publishOutputs, const std::string & colorFormat,
  int sampleTimeMs, int brightnessPercent, const std::vector<std::string> & learnedColors)
: rclcpp::Node(name, rclcpp::NodeOptions()),
  transport_(transport),
  board_(std::move(board)),
  frame_id_(frameId),
  name_(name)
{
  // USB chooses its outputs from this name, so it has to be one of the normalised ones. CAN
  // publishes XYZ whatever the name, so the text is kept as given.
  color_format_ = transport_ == VantelTransport::USB ? normalizeColorFormat(colorFormat) : colorFormat;
  publish_rate_hz_ = std::clamp(publishRateHz, kMinRateHz, kMaxRateHz);
  sample_time_ms_ = std::clamp(sampleTimeMs, kMinSampleTimeMs, kMaxSampleTimeMs);
  brightness_percent_ = std::clamp(brightnessPercent, kMinBrightness, kMaxBrightness);
  outputs_ = parse_publish_outputs(publishOutputs);
  if (publish_rate_hz_ != publishRateHz) {
    RCLCPP_WARN(
      get_logger(), "Vantel publish rate %d Hz is outside the supported range; using %d Hz",
      publishRateHz, publish_rate_hz_);
  }

  // An entry that does not parse is left out and the rest are still restored. List order is kept,
  // which decides ties when matching.
  for (const std::string & entry : learnedColors) {
    VantelReference reference;
    if (parse_learned_color(entry, reference)) {
      learned_colors_.push_back(reference);
      RCLCPP_INFO(get_logger(), "Restored learned color %s", reference.name.c_str());
    }
  }

  if (transport_ == VantelTransport::USB) {
    // On USB the colour format replaces the xyz, color and hex choices read from the output list;
    // the distance choice stands.
    outputs_from_format();
    usb_ = std::make_shared<korvane_driver::VantelUsb>(serialPort, kUsbBaud);
    if (!usb_->isOpen()) {
      RCLCPP_ERROR(get_logger(), "Vantel USB failed to open %s", serialPort.c_str());
      // Returning here leaves the node without publishers, service or timer, so it neither
      // publishes nor answers commands.
      return;
    }
    // From here on a refused setting just logs a warning; the node still starts.
    if (!usb_->ConfigureStreaming(parse_color_format(color_format_), sample_time_ms_)) {
      RCLCPP_WARN(get_logger(), "Vantel USB streaming configuration failed on %s", serialPort.c_str());
    }
    if (!usb_->SetBrightness(brightness_percent_, nullptr)) {
      RCLCPP_WARN(get_logger(), "Vantel USB brightness was not acknowledged");
    }
  } else {
    // XYZ is switched on even when the output list left it out, since it is the one output this
    // transport has.
    outputs_.xyz = true;
    if (outputs_.color || outputs_.hex || outputs_.distance) {
      RCLCPP_WARN(
        get_logger(), "Vantel CAN provides XYZ telemetry only; disabling color, hex, and distance outputs");
      outputs_.color = outputs_.hex = outputs_.distance = false;
    }
    can_ = std::make_shared<korvane_driver::Vantel>(canId, board_);
    // The CAN telemetry carries XYZ only, whatever format was configured.
    if (can_->SetColorFormat(VantelColorFormat::XYZ) != 0) {
      RCLCPP_WARN(get_logger(), "Vantel CAN color format was not acknowledged");
    }
    if (can_->SetSampleTimeMs(static_cast<uint16_t>(sample_time_ms_)) != 0) {
      RCLCPP_WARN(get_logger(), "Vantel CAN sample time was not acknowledged");
    }
    if (can_->SetBrightness(static_cast<uint8_t>(brightness_percent_)) != 0) {
      RCLCPP_WARN(get_logger(), "Vantel CAN brightness was not acknowledged");
    }
  }

  // Must follow both branches above, because they settle which outputs are on.
  create_output_publishers();
  command_service_ = create_service<SetData>(
    name + "/vantel_cmd",
    [this](std::shared_ptr<SetData::Request> request, std::shared_ptr<SetData::Response> response) {
      cmd_callback(request, response);
    });
  // Whole milliseconds, rounded down: 50 Hz gives 20 ms and 30 Hz gives 33 ms. The clamped rate
  // keeps the result between 20 and 1000.
  publish_period_ms_ = 1000 / publish_rate_hz_;
  timer_ = create_wall_timer(
    std::chrono::milliseconds(publish_period_ms_), [this]() {publish_sample();});
}

// Members go in reverse order of declaration; nothing is sent to the sensor.
Vantel::~Vantel() = default;

// Turns on exactly one of the three colour outputs and leaves distance alone. Names other than
// "srgb" and "hex" count as XYZ.
void Vantel::outputs_from_format()
{
  outputs_.xyz = color_format_ != "srgb" && color_format_ != "hex";
  outputs_.color = color_format_ == "srgb";
  outputs_.hex = color_format_ == "hex";
}

// Can be called again after a format change: publishers that exist are kept and just the newly
// needed ones are added. One whose output was switched off stays in place, which is why
// publish_sample tests the flag as well as the pointer on USB.
void Vantel::create_output_publishers()
{
  const rclcpp::QoS qos(10);
  if (outputs_.xyz && !xyz_pub_) {
    xyz_pub_ = create_publisher<geometry_msgs::msg::Vector3>(name_ + "/xyz", qos);
  }
  if (outputs_.color && !color_pub_) {
    color_pub_ = create_publisher<std_msgs::msg::ColorRGBA>(name_ + "/color", qos);
  }
  if (outputs_.hex && !hex_pub_) {
    hex_pub_ = create_publisher<std_msgs::msg::String>(name_ + "/hex", qos);
  }
  if (outputs_.distance && !distance_pub_) {
    distance_pub_ = create_publisher<sensor_msgs::msg::Range>(name_ + "/distance", qos);
  }
}

// --- Publishing ---

void Vantel::publish_sample()
{
  if (transport_ == VantelTransport::CAN) {
    korvane_driver::VantelXyz sample;
    // Without a sample the tick ends before the cache is touched, so the last chromaticity remains
    // available to learn and match.
    if (!can_ || !can_->ReadXyz(&sample, nullptr)) {
      return;
    }
    // The cache is refreshed before publishing, and a sample too dark to give a chromaticity marks
    // it invalid while its XYZ values still go out.
    cache_chromaticity(sample.x, sample.y, sample.z);
    if (xyz_pub_) {
      geometry_msgs::msg::Vector3 xyz;
      xyz.x = sample.x;
      xyz.y = sample.y;
      xyz.z = sample.z;
      xyz_pub_->publish(xyz);
    }
    return;
  }

  korvane_driver::VantelUsbSample sample;
  if (!usb_ || !usb_->ReadLatestSample(&sample)) {
    return;
  }
  // Measured XYZ is preferred; sRGB is converted only when XYZ is absent, so learning and matching
  // also work in the srgb and hex formats.
  if (sample.xyzValid) {
    cache_chromaticity(sample.xyz[0], sample.xyz[1], sample.xyz[2]);
  } else if (sample.srgbValid) {
    float X = 0.0f, Y = 0.0f, Z = 0.0f;
    korvane_driver::VantelSrgbToXyz(sample.srgb[0], sample.srgb[1], sample.srgb[2], &X, &Y, &Z);
    cache_chromaticity(X, Y, Z);
  } else {
    // A sample with neither, such as one carrying just a distance, makes the cached colour
    // unusable until a later sample supplies one.
    chromaticity_valid_ = false;
  }
  // Each output needs its flag, its publisher and a valid field in this sample, so one sample may
  // feed several topics or none.
  if (outputs_.xyz && xyz_pub_ && sample.xyzValid) {
    geometry_msgs::msg::Vector3 xyz;
    xyz.x = sample.xyz[0];
    xyz.y = sample.xyz[1];
    xyz.z = sample.xyz[2];
    xyz_pub_->publish(xyz);
  }
  if (outputs_.color && color_pub_ && sample.srgbValid) {
    std_msgs::msg::ColorRGBA color;
    // Scales 0 to 255 onto 0 to 1, so 51 becomes 0.2.
    color.r = sample.srgb[0] / 255.0f;
    color.g = sample.srgb[1] / 255.0f;
    color.b = sample.srgb[2] / 255.0f;
    color.a = 1.0f;
    color_pub_->publish(color);
  }
  if (outputs_.hex && hex_pub_ && sample.srgbValid) {
    char text[16];
    // Two upper-case digits per channel, padded with zero: 255, 128, 0 gives "#FF8000".
    std::snprintf(text, sizeof(text), "#%02X%02X%02X", sample.srgb[0], sample.srgb[1], sample.srgb[2]);
    std_msgs::msg::String hex;
    hex.data = text;
    hex_pub_->publish(hex);
  }
  if (outputs_.distance && distance_pub_ && sample.distValid) {
    sensor_msgs::msg::Range range;
    range.header.stamp = now();
    range.header.frame_id = frame_id_;
    range.radiation_type = sensor_msgs::msg::Range::INFRARED;
    range.field_of_view = 0.0f;
    range.min_range = 0.0f;
    range.max_range = std::numeric_limits<float>::infinity();
    // Millimetres to the metres a Range message uses: 250 becomes 0.25.
    range.range = sample.distance / 1000.0f;
    distance_pub_->publish(range);
  }
}

// --- Commands ---

void Vantel::cmd_callback(
  std::shared_ptr<SetData::Request> request, std::shared_ptr<SetData::Response> response)
{
  cmd(request->operation, *request, response);
}

void Vantel::cmd(
  const std::string & operation, const SetData::Request & request,
  std::shared_ptr<SetData::Response> response)
{
  // The reply starts out as a refusal, so an operation that matches no branch below needs no
  // handling of its own.
  response->success = false;
  response->message = "unsupported command: " + operation;
  const bool usb = transport_ == VantelTransport::USB;

  if (starts_with(operation, "learn_color,")) {
    // 12 is the length of "learn_color,". All that follows is the name, further commas and spaces
    // included.
    response->message = learn_current_color(operation.substr(12));
    // Success is read back from the wording of the reply, so these two prefixes must stay in step
    // with learn_current_color.
    response->success =
      starts_with(response->message, "learned ") || starts_with(response->message, "updated ");
  } else if (operation == "match_color") {
    response->message = match_current_color();
    // An "unknown" reply counts as success: the comparison ran and found nothing close enough.
    response->success = !starts_with(response->message, "no ");
  } else if (operation == "list_learned_colors") {
    std::vector<std::string> names;
    for (const VantelReference & reference : learned_colors_) {
      names.push_back(reference.name);
    }
    response->message = join(names, "\n");
    // Having no learned colours is still a success.
    response->success = true;
  } else if (operation == "set_measmode") {
    response->success = set_measurement_mode(request.mode, request.second_value, response->message);
  } else if (starts_with(operation, "set_measmode,")) {
    // Here the mode follows the 13 characters of "set_measmode,", while the distance still comes
    // from second_value.
    response->success =
      set_measurement_mode(operation.substr(13), request.second_value, response->message);
  } else if (operation == "set_sample_time") {
    const int v = request.int_value;
    if (v < kMinSampleTimeMs || v > kMaxSampleTimeMs) {
      response->message = "sample_time must be between 20 and 2000 ms";
      return;
    }
    // USB calls report success as true and CAN calls as 0, hence the two forms. The range check
    // above makes the narrowing to uint16_t lossless.
    const bool accepted = usb ? (usb_ && usb_->SetSampleTimeMs(v, nullptr)) :
      (can_ && can_->SetSampleTimeMs(static_cast<uint16_t>(v)) == 0);
    if (accepted) {
      // Stored only once the sensor has accepted it, so a refusal leaves the previous value in
      // place.
      sample_time_ms_ = v;
      response->message = "sample time updated";
      response->success = true;
    } else {
      response->message = "sensor rejected sample time";
    }
  } else if (operation == "set_color_format") {
    set_color_format(request.mode, *response);
  } else if (operation == "set_brightness") {
    const int v = request.int_value;
    if (v < kMinBrightness || v > kMaxBrightness) {
      response->message = "brightness must be between 10 and 100";
      return;
    }
    // The configured brightness stays, so reset_brightness can go back to it.
    const bool accepted = usb ? (usb_ && usb_->SetBrightness(v, nullptr)) :
      (can_ && can_->SetBrightness(static_cast<uint8_t>(v)) == 0);
    response->success = accepted;
    response->message = accepted ? "brightness updated" : "sensor rejected brightness";
  } else if (operation == "reset_brightness") {
    // brightness_percent_ was clamped to 10 to 100 at construction, so it fits the uint8_t that
    // CAN takes.
    const bool accepted = usb ? (usb_ && usb_->SetBrightness(brightness_percent_, nullptr)) :
      (can_ && can_->SetBrightness(static_cast<uint8_t>(brightness_percent_)) == 0);
    response->success = accepted;
    response->message = accepted ? "brightness restored to configured value" :
      "sensor rejected configured brightness";
  } else if (operation == "get_config") {
    // USB joins the lines the sensor returns, while CAN asks for the sample time alone. A failure
    // on either transport falls through to the shared message at the end.
    if (usb) {
      std::vector<std::string> lines;
      if (usb_ && usb_->RequestConfig(&lines)) {
        response->success = true;
        response->message = join(lines, ", ");
        return;
      }
    } else {
      uint32_t value = 0;
      if (can_ && can_->GetConfig(kConfigSampleTime, &value) == 0) {
        response->success = true;
        response->message = "sample_time=" + std::to_string(value);
        return;
      }
    }
    response->message = "configuration request failed";
  }
}

void Vantel::set_color_format(const std::string & mode, SetData::Response & response)
{
  const VantelColorFormat format = parse_color_format(mode);
  const bool usb = transport_ == VantelTransport::USB;
  // The sensor is asked first; if it refuses, the stored format, flags and publishers stay as they
  // were.
  const bool accepted = usb ? (usb_ && usb_->SetColorFormat(format, nullptr)) :
    (can_ && can_->SetColorFormat(format) == 0);
  if (!accepted) {
    response.success = false;
    response.message = "sensor rejected color format";
    return;
  }
  if (usb) {
    // The order matters: the flags are worked out from the stored name, and the publishers are
    // created from the flags.
    color_format_ = normalizeColorFormat(mode);
    outputs_from_format();
    create_output_publishers();
  } else {
    color_format_ = mode;
  }
  response.success = true;
  response.message = "color format updated";
}

// The reply is filled in on each path, success or failure. The mode is checked without regard to
// case before anything is sent, so "AUTO" works and a misspelt mode never reaches the sensor.
bool Vantel::set_measurement_mode(const std::string & mode, float zMm, std::string & reply)
{
  const std::string word = lower(mode);
  if (word != "off" && word != "auto" && word != "fixed") {
    reply = "measmode must be off, auto, or fixed";
    return false;
  }
  // The fixed distance goes to the sensor as it is.
  if (word == "fixed" && !component_support::finite_or_reply("second_value", zMm, reply)) {
    return false;
  }
  // Stays false when there is no driver object, which then reads as a rejection.
  bool accepted = false;
  if (transport_ == VantelTransport::USB) {
    if (usb_) {
      accepted = word == "auto" ? usb_->SetMeasureModeAuto(false, nullptr) :
        word == "fixed" ? usb_->SetMeasureModeFixed(zMm, false, nullptr) :
        usb_->SetMeasureModeOff(nullptr);
    }
  } else if (can_) {
    // The brackets make the test against 0 cover whichever of the three calls was chosen.
    accepted = (word == "auto" ? can_->SetMeasureModeAuto(false) :
      word == "fixed" ? can_->SetMeasureModeFixed(zMm, false) :
      can_->SetMeasureModeOff()) == 0;
  }
  reply = accepted ? "measurement mode set to " + word : "sensor rejected measurement mode";
  return accepted;
}

// Stores the cached chromaticity under the given name, in memory only. Names are compared exactly,
// so "Red" and "red" are two entries.
std::string Vantel::learn_current_color(const std::string & name)
{
  if (name.empty()) {
    return "usage: learn_color,<name>";
  }
  if (!chromaticity_valid_) {
    return kNoChromaticity;
  }
  // A known name is overwritten in place and keeps its position in the list, which matters when
  // two colours are equally near.
  for (VantelReference & reference : learned_colors_) {
    if (reference.name == name) {
      reference.x = cached_x_;
      reference.y = cached_y_;
      return "updated " + name + " " + xy_text(cached_x_, cached_y_);
    }
  }
  learned_colors_.push_back(VantelReference{name, cached_x_, cached_y_});
  return "learned " + name + " " + xy_text(cached_x_, cached_y_);
}

// Finds the learned colour at the smallest straight-line distance in x and y. Both early replies
// begin with "no ", the prefix cmd takes as failure.
std::string Vantel::match_current_color() const
{
  if (!chromaticity_valid_) {
    return kNoChromaticity;
  }
  // Past this check the loop runs at least once, so nearest is set by the time it is used below.
  if (learned_colors_.empty()) {
    return "no learned colors";
  }
  const VantelReference * nearest = nullptr;
  float best = 0.0f;
  for (const VantelReference & reference : learned_colors_) {
    const float dx = cached_x_ - reference.x;
    const float dy = cached_y_ - reference.y;
    const float d = std::sqrt(dx * dx + dy * dy);
    // Strictly nearer only: among equal distances the first learned wins.
    if (nearest == nullptr || d < best) {
      nearest = &reference;
      best = d;
    }
  }
  if (best > kMatchRadius) {
    return "unknown " + xy_text(cached_x_, cached_y_);
  }
  // Falls evenly from 1 at an exact match to 0 at the edge of the radius: offsets of 0.012 and
  // 0.016 give a distance of 0.02 and a confidence of 0.6.
  const float confidence = std::max(0.0f, 1.0f - best / kMatchRadius);
  return nearest->name + " confidence=" + fixed(confidence) + " " + xy_text(cached_x_, cached_y_);
}

}  // namespace korvane_control

// A component container builds the class through the constructor taking NodeOptions, which opens
// no sensor; nodes tied to a sensor come from initialize.
RCLCPP_COMPONENTS_REGISTER_NODE(korvane_control::Vantel)
