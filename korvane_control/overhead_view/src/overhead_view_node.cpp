#include "korvane_overhead_view/overhead_view_node.hpp"

#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "korvane_common/calibration_rule.hpp"
#include "korvane_common/conversions.hpp"
#include "korvane_common/frame_header.hpp"
#include "korvane_common/image_codec.hpp"
#include "korvane_common/node_settings.hpp"
#include "korvane_common/number_text.hpp"

namespace korvane_control
{
namespace
{

const char * const kPrefix = "overhead_view_node: ";

rclcpp::QoS image_qos()
{
  return rclcpp::QoS(rclcpp::KeepLast(5)).reliable().durability_volatile();
}

std::string fixed(double value, int decimals)
{
  return korvane_common::format_fixed(value, decimals);
}

}  // namespace

double _env_float(const char * name, double default_value)
{
  const char * text = std::getenv(name);
  if (text == nullptr) {
    return default_value;
  }
  return korvane_common::try_parse_float(text).value_or(default_value);
}

std::vector<korvane_common::SettingRow> OverheadViewNode::settings_table()
{
  using korvane_common::above;
  using korvane_common::number_row;
  // Defaults from the environment; the pitch is clamped to 0..90 afterwards and a range of 0
  // or less means unlimited, so both take any finite number.
  return {
    number_row("camera_height_m", _env_float("TARVOS_BIRDSEYE_HEIGHT_M", 1.5), "m",
      "camera height above the floor", above(0.0)).from_variable("TARVOS_BIRDSEYE_HEIGHT_M"),
    number_row("camera_x_offset_m",
      _env_float("TARVOS_BIRDSEYE_X_OFFSET_M", _env_float("TARVOS_TAG_CAMERA_X", 0.0)), "m",
      "camera position ahead of the robot centre").from_variable("TARVOS_BIRDSEYE_X_OFFSET_M"),
    number_row("camera_y_offset_m",
      _env_float("TARVOS_BIRDSEYE_Y_OFFSET_M", _env_float("TARVOS_TAG_CAMERA_Y", 0.0)), "m",
      "camera position to the right of the robot centre").from_variable("TARVOS_BIRDSEYE_Y_OFFSET_M"),
    number_row("camera_pitch_deg",
      _env_float(
        "TARVOS_BIRDSEYE_CAMERA_PITCH_DEG", _env_float("TARVOS_BIRDSEYE_ANGLE_DEG", 0.0)),
      "degrees",
      "downward mounting angle: 0 looks ahead, 90 straight down; outside 0 to 90 the nearer end")
    .from_variable("TARVOS_BIRDSEYE_CAMERA_PITCH_DEG"),
    number_row("output_pixels_per_metre", _env_float("TARVOS_BIRDSEYE_PPM", 200.0),
      "pixels per m",
      "scale of the output image", above(0.0)).from_variable("TARVOS_BIRDSEYE_PPM"),
    number_row("max_range_m", _env_float("TARVOS_BIRDSEYE_MAX_RANGE_M", 0.0), "m",
      "range limit of the view; 0 or less means unlimited")
    .from_variable("TARVOS_BIRDSEYE_MAX_RANGE_M"),
  };
}

OverheadViewNode::OverheadViewNode(const rclcpp::NodeOptions & options)
: rclcpp::Node("overhead_view_node", options)
{
  const auto p = korvane_common::declare_settings(*this, settings_table());
  geometry_.camera_height = p.number("camera_height_m");
  geometry_.cam_x_offset = p.number("camera_x_offset_m");
  geometry_.cam_y_offset = p.number("camera_y_offset_m");
  geometry_.camera_pitch_deg = p.number("camera_pitch_deg");
  geometry_.output_ppm = p.number("output_pixels_per_metre");
  geometry_.max_range_m = p.number("max_range_m");

  if (geometry_.camera_pitch_deg < 0.0) {
    RCLCPP_WARN(
      get_logger(), "%scamera angle %s deg is not usable; using 0.0 deg.", kPrefix,
      fixed(geometry_.camera_pitch_deg, 1).c_str());
    geometry_.camera_pitch_deg = 0.0;
  } else if (geometry_.camera_pitch_deg > 90.0) {
    RCLCPP_WARN(
      get_logger(), "%scamera angle %s deg is not usable; using 90.0 deg.", kPrefix,
      fixed(geometry_.camera_pitch_deg, 1).c_str());
    geometry_.camera_pitch_deg = 90.0;
  }

  const char * path_text = std::getenv("TARVOS_CAMERA_CALIBRATION_FILE");
  const std::string path = path_text == nullptr ? "" : path_text;
  if (!path.empty()) {
    calibration_ = _load_calibration(path);
    // The vision node's rule: values outside it leave the tables unbuildable or every frame
    // black, so the file is refused as a whole and the defaults apply as without one.
    const std::optional<std::string> problem =
      calibration_ ? calibration_refusal(*calibration_) : std::nullopt;
    if (problem) {
      calibration_.reset();
      RCLCPP_WARN(
        get_logger(), "%scalibration from %s has an unusable %s; using FOV-based defaults.",
        kPrefix, path.c_str(), problem->c_str());
    } else if (calibration_) {
      calibration_path_ = path;
      _dist_coeffs = calibration_->distortion;
      RCLCPP_INFO(
        get_logger(), "%sloaded calibration from %s (fx=%s fy=%s cx=%s cy=%s)", kPrefix,
        path.c_str(), fixed(calibration_->fx, 1).c_str(), fixed(calibration_->fy, 1).c_str(),
        fixed(calibration_->cx, 1).c_str(), fixed(calibration_->cy, 1).c_str());
    } else {
      RCLCPP_WARN(
        get_logger(), "%scould not parse calibration from %s; using FOV-based defaults.",
        kPrefix, path.c_str());
    }
  } else {
    RCLCPP_WARN(
      get_logger(),
      "%sTARVOS_CAMERA_CALIBRATION_FILE not set; using FOV-based defaults (60\u00b0 horizontal "
      "FOV).", kPrefix);
  }

  _pub = create_publisher<sensor_msgs::msg::CompressedImage>(
    "tarvos/birdseye/compressed", image_qos());
  _sub = create_subscription<sensor_msgs::msg::CompressedImage>(
    "camera/color/image_raw/compressed", image_qos(),
    [this](const sensor_msgs::msg::CompressedImage & msg) {_on_image(msg);});

  const std::string range = geometry_.max_range_m > 0 ?
    fixed(geometry_.max_range_m, 1) + "m" : std::string("unlimited");
  RCLCPP_INFO(
    get_logger(),
    "overhead_view_node ready \u2014 height=%sm x_offset=%sm y_offset=%sm physical_angle=%sdeg "
    "max_range=%s ppm=%s",
    fixed(geometry_.camera_height, 2).c_str(), fixed(geometry_.cam_x_offset, 3).c_str(),
    fixed(geometry_.cam_y_offset, 3).c_str(), fixed(geometry_.camera_pitch_deg, 1).c_str(),
    range.c_str(), fixed(geometry_.output_ppm, 0).c_str());
}

Intrinsics OverheadViewNode::_get_intrinsics(int w_img, int h_img) const
{
  if (calibration_) {
    return Intrinsics{calibration_->fx, calibration_->fy, calibration_->cx, calibration_->cy};
  }
  return fov_intrinsics(w_img, h_img);
}

void OverheadViewNode::_build(int w_img, int h_img)
{
  // The build works on its own locals, so a failure at any step leaves the last good size.
  std::string error;
  try {
    const std::string size = std::to_string(w_img) + "x" + std::to_string(h_img);
    if (calibration_) {
      // The vision node's check of its intrinsics on a frame, for the frame this calibration is
      // applied to as written: a principal point beside it, or distortion that folds its edges
      // over, gives a shifted or nearly black view. Frames of this size are dropped; the
      // calibration stays for every other size.
      if (const auto problem = frame_size_problem(*calibration_, w_img, h_img)) {
        _drop_size(w_img, h_img, "has an unusable " + *problem + " for a " + size + " frame");
        return;
      }
    }
    const Intrinsics intrinsics = _get_intrinsics(w_img, h_img);
    if (!calibration_) {
      // The defaults' input, the frame size, passes the rule of every other source; any frame
      // within the frame bound does, so this only guards the arithmetic.
      if (const auto problem = korvane_common::calibration_problem(
          intrinsics.fx, intrinsics.fy, intrinsics.cx, intrinsics.cy,
          {static_cast<double>(w_img), static_cast<double>(h_img)}, {}))
      {
        throw std::runtime_error(
          "the field-of-view defaults of a " + size + " frame have an unusable " +
          korvane_common::describe(*problem));
      }
    }
    auto built = build_remap_tables(geometry_, intrinsics, _dist_coeffs, w_img, h_img);
    if (built && calibration_ && !tables_reach_frame(*built, w_img, h_img)) {
      // A calibration made for another frame size can aim the whole view fan beside the
      // frame: the view would be black. Dropped like a size the check above refuses.
      _drop_size(w_img, h_img, "gives no output pixel inside a " + size + " frame");
      return;
    }
    if (built) {
      _out_w = built->out_w;
      _out_h = built->out_h;
      tables_ = std::move(built);
      return;
    }
  } catch (const std::exception & e) {
    error = e.what();
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) {
      error.pop_back();
    }
    error = " " + error;
  }
  RCLCPP_WARN(get_logger(), "%sremap computation failed.%s", kPrefix, error.c_str());
  tables_.reset();
}

void OverheadViewNode::_drop_size(int w_img, int h_img, const std::string & reason)
{
  _dropped_shape = std::make_pair(h_img, w_img);
  _dropped_reason = reason;
  tables_.reset();
  _warn_dropped_size();
}

void OverheadViewNode::_warn_dropped_size()
{
  // One call site, so that one throttle covers every dropped frame.
  RCLCPP_WARN_THROTTLE(
    get_logger(), *get_clock(), 5000, "%scalibration from %s %s; dropping the frame.", kPrefix,
    calibration_path_.c_str(), _dropped_reason.c_str());
}

void OverheadViewNode::_on_image(const sensor_msgs::msg::CompressedImage & msg)
{
  if (const auto refusal = korvane_common::frame_refusal(korvane_common::frame_header(msg.data))) {
    RCLCPP_WARN_THROTTLE(
      get_logger(), *get_clock(), 5000, "%sdropping %s", kPrefix, refusal->c_str());
    return;
  }
  const cv::Mat frame = korvane_common::decode_jpeg(msg.data);
  if (frame.empty()) {
    return;
  }
  const std::pair<int, int> shape(frame.rows, frame.cols);
  if (_dropped_shape == shape) {
    _warn_dropped_size();
    return;
  }
  if (!tables_ || !_last_img_shape || *_last_img_shape != shape) {
    _last_img_shape = shape;
    _build(frame.cols, frame.rows);
  }
  if (!tables_) {
    return;
  }
  warp_frame(frame, *tables_);
  sensor_msgs::msg::CompressedImage out;
  out.header = msg.header;
  out.header.frame_id = "base_link";
  out.format = "jpeg";
  if (!korvane_common::encode_jpeg(tables_->warped, out.data)) {
    return;
  }
  _pub->publish(out);
}

}  // namespace korvane_control
