// The bird's-eye view node: each compressed camera frame warped onto the floor plane and
// published as JPEG.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "korvane_common/node_settings.hpp"
#include "korvane_overhead_view/calibration.hpp"
#include "korvane_overhead_view/floor_geometry.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/compressed_image.hpp"

namespace korvane_control
{

/// The value of the environment variable `name` read as a floating-point number (blanks
/// around it, inf and nan allowed), else `default_value`. Logs nothing.
double _env_float(const char * name, double default_value);

class OverheadViewNode : public rclcpp::Node
{
public:
  /// Reads the six geometry parameters (defaults from the TARVOS_BIRDSEYE_ variables), the
  /// calibration named by TARVOS_CAMERA_CALIBRATION_FILE, and starts the topics. A calibration
  /// that the camera nodes' calibration rule refuses is dropped with one WARN naming the value,
  /// and the field-of-view defaults apply. Throws the client library's parameter-type error for
  /// an override that is not a double, and korvane_common::ValueError naming the parameter for a
  /// value outside its row's range.
  explicit OverheadViewNode(const rclcpp::NodeOptions & options = rclcpp::NodeOptions());

  /// The node's parameters, in their order of declaration, with the defaults the environment
  /// gives now.
  static std::vector<korvane_common::SettingRow> settings_table();

  /// One camera frame: a JPEG or PNG whose header does not read or states more than 4096 x
  /// 4096 pixels, or a JPEG of more scans than its components allow (2 + 4 x components) or
  /// whose data ends before its end of image, is dropped with a WARN at most every 5 s, before
  /// it is decoded; other bytes that do not decode are dropped silently.
  void _on_image(const sensor_msgs::msg::CompressedImage & msg);

  /// The calibration's intrinsics when one was loaded, else the field-of-view defaults of a
  /// w_img x h_img frame.
  Intrinsics _get_intrinsics(int w_img, int h_img) const;

  /// Builds the tables for a frame size; on failure logs why and leaves no tables (the output
  /// size of the last good build stays). When the calibration does not describe a frame of this
  /// size (frame_size_problem) or its tables take no output pixel from inside it, frames of
  /// this size are dropped (with a WARN at most every 5 s naming why) and the calibration stays
  /// for every other size.
  void _build(int w_img, int h_img);

  const OverheadGeometry & geometry() const {return geometry_;}
  const std::optional<CameraCalibration> & calibration() const {return calibration_;}
  int out_w() const {return _out_w;}
  int out_h() const {return _out_h;}
  /// The tables of the current frame size; nothing before the first build and after a failed
  /// one.
  const std::optional<RemapTables> & tables() const {return tables_;}
  /// (height, width) of the frame the tables were last requested for.
  const std::optional<std::pair<int, int>> & last_img_shape() const {return _last_img_shape;}

private:
  /// Drops frames of w_img x h_img from now on, with the throttled WARN that the calibration
  /// `reason` ("has an unusable cx=700 for a 640x480 frame").
  void _drop_size(int w_img, int h_img, const std::string & reason);
  /// The throttled WARN of a frame of the dropped size.
  void _warn_dropped_size();

  OverheadGeometry geometry_;
  std::optional<CameraCalibration> calibration_;
  std::string calibration_path_;
  std::optional<std::vector<double>> _dist_coeffs;
  int _out_w = 0;
  int _out_h = 0;
  std::optional<RemapTables> tables_;
  std::optional<std::pair<int, int>> _last_img_shape;
  /// (height, width) of the last frame size the calibration does not serve, and why.
  std::optional<std::pair<int, int>> _dropped_shape;
  std::string _dropped_reason;
  rclcpp::Publisher<sensor_msgs::msg::CompressedImage>::SharedPtr _pub;
  rclcpp::Subscription<sensor_msgs::msg::CompressedImage>::SharedPtr _sub;
};

}  // namespace korvane_control
