#pragma once

// ROS 2 node of one Kestro multi-zone time-of-flight distance sensor, on CAN or USB.
//
// The outside control_server calls Kestro::initialize with its own node and the shared board;
// the factory reads kestro.sensors and each sensor's keys and returns one working node per
// name. Each node publishes the latest zone frame as zones, a 16-bit grid image, a point cloud
// and the nearest valid distance, and serves <name>/kestro_cmd. The registered component
// class, made from node options alone, is an idle node named "kestro" without hardware.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvane_control/msg/kestro_zone_msg.hpp"
#include "korvane_control/srv/set_data.hpp"
#include "korvane_driver/kestro.hpp"
#include "korvane_driver/kestro_usb.hpp"
#include "qrxpi_hal/QRXPi.h"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "sensor_msgs/msg/point_cloud2.hpp"
#include "sensor_msgs/msg/range.hpp"

namespace korvane_control {

enum class KestroTransport : uint8_t { CAN = 0, USB = 1 };

struct KestroOutputs
{
  bool zones = false;
  bool grid = false;
  bool pointcloud = false;
};

class Kestro : public rclcpp::Node
{
public:
  using SetData = korvane_control::srv::SetData;
  static constexpr int kMaxZones = 64;

  static std::vector<std::shared_ptr<rclcpp::Node>> initialize(
    rclcpp::Node * node, std::shared_ptr<QRXPi> board);

  // The idle node of the component registration.
  explicit Kestro(const rclcpp::NodeOptions & options);

  Kestro(
    std::shared_ptr<QRXPi> board, const std::string & name, KestroTransport transport,
    uint8_t can_id, const std::string & serial_port, const std::string & frame_id,
    int publish_rate_hz, const std::vector<std::string> & publish_outputs, int resolution,
    const std::string & zone_mask);

  ~Kestro() override;

  // --- Settings rules ---
  // "usb" or "serial" in any letter case select USB; anything else CAN.
  static KestroTransport parse_transport(const std::string & text);
  // Lower-cased entries: zones, grid, pointcloud/points/cloud; grid alone when none matches.
  static KestroOutputs parse_publish_outputs(const std::vector<std::string> & outputs);
  // Base-16 text as the standard unsigned conversion reads it, consumed whole.
  static bool parse_hex_mask(const std::string & text, uint64_t & mask);
  // Text of a CAN parameter write status.
  static std::string can_status_text(int status);

  // --- Message builders (pure functions of one frame, in kestro_messages.cpp) ---
  static bool is_valid_distance_mm(int16_t distance);
  static int find_min_valid_distance(const int16_t * distances, int count);
  static int resolution_zone_count(uint8_t reported_count);
  static void grid_size_from_zones(int zone_count, unsigned & width, unsigned & height);
  static sensor_msgs::msg::Image build_grid_image(
    const rclcpp::Time & stamp, const std::string & frame_id, const int16_t * distances,
    int zone_count);
  static sensor_msgs::msg::PointCloud2 build_point_cloud(
    const rclcpp::Time & stamp, const std::string & frame_id, const int16_t * distances,
    int zone_count);
  static korvane_control::msg::KestroZoneMsg build_zones(
    const rclcpp::Time & stamp, const std::string & frame_id, uint8_t seq,
    const int16_t * distances, int zone_count);
  // read_count: the distances actually read this tick.
  static sensor_msgs::msg::Range build_range(
    const rclcpp::Time & stamp, const std::string & frame_id, const int16_t * distances,
    int read_count);

  // --- Periodic work ---
  void publish_zones();
  bool read_fdist(uint8_t & seq, uint8_t & zone_count, int16_t * distances, int capacity, int & count);

  // --- Start-up and shared settings operations ---
  void apply_usb_settings(int resolution, const std::string & zone_mask);
  void apply_can_settings(int resolution, const std::string & zone_mask);
  bool can_set_param(
    uint8_t param, int value, const std::string & label, bool check_first, std::string * reply,
    unsigned timeout_ms);
  bool can_set_resolution(int resolution, std::string * reply);
  bool can_set_zone_mask(uint64_t mask, std::string * reply);
  bool usb_set_resolution(int resolution, korvane_driver::KestroUsbConfig * config, std::string * reply);
  bool usb_set_zone_mask(uint64_t mask, korvane_driver::KestroUsbConfig * config, std::string * reply);

  // --- Command service ---
  void cmd_callback(
    const std::shared_ptr<SetData::Request> request,
    std::shared_ptr<SetData::Response> response);
  void cmd(
    const std::string & op, const SetData::Request & request,
    std::shared_ptr<SetData::Response> response);
  bool settings_cmd(
    const std::string & op, const SetData::Request & request,
    std::shared_ptr<SetData::Response> response);
  void can_set_cmd(
    const std::string & op, const SetData::Request & request,
    std::shared_ptr<SetData::Response> response);
  std::string can_config_summary(const uint8_t * cfg);

  // Read access for tests and tools.
  KestroTransport transport() const { return transport_; }
  int publish_rate_hz() const { return publish_rate_hz_; }
  const KestroOutputs & outputs() const { return outputs_; }
  // 0 before the timer exists.
  int64_t publish_period_ms() const { return publish_period_ms_; }

private:
  void wait_ms(uint32_t ms);

  KestroTransport transport_ = KestroTransport::CAN;
  std::shared_ptr<korvane_driver::Kestro> can_;
  std::shared_ptr<korvane_driver::KestroUsb> usb_;
  std::shared_ptr<QRXPi> board_;
  std::string frame_id_;
  std::string last_usb_config_;
  int publish_rate_hz_ = 15;
  KestroOutputs outputs_{};
  std::array<int16_t, kMaxZones> last_distances_{};
  uint8_t last_count_ = 0;
  int64_t publish_period_ms_ = 0;
  rclcpp::Publisher<korvane_control::msg::KestroZoneMsg>::SharedPtr zones_pub_;
  rclcpp::Publisher<sensor_msgs::msg::Image>::SharedPtr grid_pub_;
  rclcpp::Publisher<sensor_msgs::msg::PointCloud2>::SharedPtr cloud_pub_;
  rclcpp::Publisher<sensor_msgs::msg::Range>::SharedPtr range_pub_;
  rclcpp::Service<SetData>::SharedPtr command_service_;
  rclcpp::TimerBase::SharedPtr publish_timer_;
};

}  // namespace korvane_control
