#pragma once

// ROS 2 node of one Vantel colour sensor, on CAN or USB.
//
// The outside control_server calls Vantel::initialize with its own node and the shared board;
// the factory reads vantel.sensors and each sensor's keys and returns one working node per
// usable name. Each node publishes the newest sample as XYZ, sRGB colour, hex text and
// distance (the outputs that are on), keeps the sample's chromaticity for its learned colours
// and serves <name>/vantel_cmd. The registered component class, made from node options
// alone, is an idle node named "vantel" without hardware.

#include <memory>
#include <string>
#include <vector>

#include "geometry_msgs/msg/vector3.hpp"
#include "korvane_control/srv/set_data.hpp"
#include "korvane_driver/vantel.hpp"
#include "korvane_driver/vantel_color_format.hpp"
#include "korvane_driver/vantel_usb.hpp"
#include "qrxpi_hal/QRXPi.h"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/range.hpp"
#include "std_msgs/msg/color_rgba.hpp"
#include "std_msgs/msg/string.hpp"

namespace korvane_control {

enum class VantelTransport : uint8_t { CAN = 0, USB = 1 };

// One learned colour: its chromaticity in the CIE xy plane.
struct VantelReference
{
  std::string name;
  float x = 0.0f;
  float y = 0.0f;
};

struct VantelOutputs
{
  bool xyz = false;
  bool color = false;
  bool hex = false;
  bool distance = false;
};

class Vantel : public rclcpp::Node
{
public:
  using SetData = korvane_control::srv::SetData;

  static std::vector<std::shared_ptr<rclcpp::Node>> initialize(
    rclcpp::Node * node, std::shared_ptr<QRXPi> board);

  // The idle node of the component registration.
  explicit Vantel(const rclcpp::NodeOptions & options);

  Vantel(
    std::shared_ptr<QRXPi> board, const std::string & name, VantelTransport transport,
    uint8_t canId, const std::string & serialPort, const std::string & frameId,
    int publishRateHz, const std::vector<std::string> & publishOutputs,
    const std::string & colorFormat, int sampleTimeMs, int brightnessPercent,
    const std::vector<std::string> & learnedColors);

  ~Vantel() override;

  // --- Name rules (exact, case-sensitive) ---
  static VantelTransport parse_transport(const std::string & text);
  static VantelOutputs parse_publish_outputs(const std::vector<std::string> & outputs);
  static korvane_driver::VantelColorFormat parse_color_format(const std::string & name);
  // USB only: lower-cased; rgb and color become srgb; srgb, hex, xyz stay; else xyz.
  static std::string normalizeColorFormat(const std::string & name);
  // Parses one "name|x|y" entry; false for entries that are dropped.
  static bool parse_learned_color(const std::string & entry, VantelReference & reference);
  static bool xyz_to_xy(float X, float Y, float Z, float & x, float & y);

  bool cache_chromaticity(float X, float Y, float Z);

  // --- Periodic work ---
  void publish_sample();

  // --- Command service ---
  void cmd_callback(
    std::shared_ptr<SetData::Request> request, std::shared_ptr<SetData::Response> response);
  void cmd(
    const std::string & operation, const SetData::Request & request,
    std::shared_ptr<SetData::Response> response);
  std::string learn_current_color(const std::string & name);
  std::string match_current_color() const;
  bool set_measurement_mode(const std::string & mode, float zMm, std::string & reply);

  // Read access for tests and tools.
  VantelTransport transport() const { return transport_; }
  const std::string & color_format() const { return color_format_; }
  int publish_rate_hz() const { return publish_rate_hz_; }
  int sample_time_ms() const { return sample_time_ms_; }
  int brightness_percent() const { return brightness_percent_; }
  const VantelOutputs & outputs() const { return outputs_; }
  const std::vector<VantelReference> & learned_colors() const { return learned_colors_; }
  bool chromaticity_valid() const { return chromaticity_valid_; }
  float cached_x() const { return cached_x_; }
  float cached_y() const { return cached_y_; }
  // 0 before the timer exists.
  int64_t publish_period_ms() const { return publish_period_ms_; }

private:
  void set_color_format(const std::string & mode, SetData::Response & response);
  // Publishers of the outputs that are on and have none yet.
  void create_output_publishers();
  // USB: the one colour output a format name stands for.
  void outputs_from_format();

  VantelTransport transport_ = VantelTransport::CAN;
  std::shared_ptr<korvane_driver::Vantel> can_;
  std::shared_ptr<korvane_driver::VantelUsb> usb_;
  std::shared_ptr<QRXPi> board_;
  std::string frame_id_;
  std::string color_format_;
  std::string name_;
  int publish_rate_hz_ = 20;
  int sample_time_ms_ = 50;
  int brightness_percent_ = 100;
  VantelOutputs outputs_{true, false, false, false};
  std::vector<VantelReference> learned_colors_;
  float cached_x_ = 0.0f;
  float cached_y_ = 0.0f;
  bool chromaticity_valid_ = false;
  int64_t publish_period_ms_ = 0;
  rclcpp::Publisher<geometry_msgs::msg::Vector3>::SharedPtr xyz_pub_;
  rclcpp::Publisher<std_msgs::msg::ColorRGBA>::SharedPtr color_pub_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr hex_pub_;
  rclcpp::Publisher<sensor_msgs::msg::Range>::SharedPtr distance_pub_;
  rclcpp::Service<SetData>::SharedPtr command_service_;
  rclcpp::TimerBase::SharedPtr timer_;
};

}  // namespace korvane_control
