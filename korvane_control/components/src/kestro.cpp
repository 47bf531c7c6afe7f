/*
 * Runs one node per listed distance sensor and reaches the sensor over CAN or USB, whichever its
 * settings chose. The transport is fixed at construction and decides which of the two driver
 * pointers is set, so every later path branches on it first. A wall timer polls for the newest
 * frame, caches it and publishes it in the selected forms; the command service answers distance
 * questions from that cache and sends setting changes to the sensor. Timer and service share the
 * node's default callback group, which is mutually exclusive, so the cache and drivers carry no
 * lock, and a command that waits for the sensor holds up publishing.
 */
#include "korvane_components/kestro.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "component_support.hpp"
#include "device_settings.hpp"
#include "rclcpp_components/register_node_macro.hpp"

namespace korvane_control {

namespace {

using component_support::join;
using component_support::lower;

// Stands in for any configured rate below 1, which also keeps the period calculation from dividing
// by zero.
constexpr int kDefaultRateHz = 15;
constexpr int kUsbBaud = 115200;
// Pause between sending a configuration request over CAN and reading the answer, as sending and
// reading are separate calls there.
constexpr uint32_t kConfigWaitMs = 50;

// Short names for the driver's parameter numbers, so that the values passed to GetParam and
// SetParam are defined in one place, the driver class.
constexpr uint8_t kParamFrequency = korvane_driver::Kestro::kParamFrequencyHz;
constexpr uint8_t kParamResolution = korvane_driver::Kestro::kParamResolution;
constexpr uint8_t kParamSharpen = korvane_driver::Kestro::kParamSharpen;
constexpr uint8_t kParamSmoothK = korvane_driver::Kestro::kParamSmoothK;
constexpr uint8_t kParamCanId = korvane_driver::Kestro::kParamCanId;

// Always writes 16 digits: FFFF becomes 0x000000000000FFFF. That is 18 characters plus the
// terminator, well within the buffer. The cast gives the argument the exact type that the format's
// llX expects.
std::string mask_text(uint64_t mask)
{
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "0x%016llX", static_cast<unsigned long long>(mask));
  return buffer;
}

// Bits 16 to 63, the zones that do not exist at resolution 16. ANDed with a mask it tells whether
// the mask needs the finer resolution: FFFF gives 0, 1FFFF does not.
constexpr uint64_t kZonesAbove15 = ~static_cast<uint64_t>(0xFFFF);

// Begins with the closing quote of the command word; cmd writes the opening one and the word in
// front of it.
const char kUnknownCommand[] =
  "' — use get_config, get_zone_distance, get_min_distance, set_frequency, set_resolution, "
  "set_sharpen, set_smooth_k, set_zone_mask, set_can_id (USB also: identify, usb_cmd)";
const char kNeedsHexMask[] = "set_zone_mask needs a hex mask in 'command', e.g. FFFF";

// Lists the changes that both transports offer; identify and usb_cmd are left out because only USB
// has them. A word added here also needs a branch in can_set_cmd and in the USB part of
// settings_cmd, or it ends as a failure with an empty message.
bool is_setting_word(const std::string & op)
{
  return op == "set_frequency" || op == "set_resolution" || op == "set_sharpen" ||
         op == "set_smooth_k" || op == "set_can_id" || op == "set_zone_mask";
}

}  // namespace

// --- Settings rules ---

KestroTransport Kestro::parse_transport(const std::string & text)
{
  const std::string word = lower(text);
  return word == "usb" || word == "serial" ? KestroTransport::USB : KestroTransport::CAN;
}

// Entries add up, so their order and repeats do not matter, and unknown words are ignored:
// {"Cloud", "grid", "foo"} turns on the point cloud and the grid.
KestroOutputs Kestro::parse_publish_outputs(const std::vector<std::string> & outputs)
{
  KestroOutputs on;
  for (const std::string & entry : outputs) {
    const std::string word = lower(entry);
    if (word == "zones") {
      on.zones = true;
    } else if (word == "grid") {
      on.grid = true;
    } else if (word == "pointcloud" || word == "points" || word == "cloud") {
      on.pointcloud = true;
    }
  }
  // Covers an empty list as well as one made only of unknown words, so a node always has at least
  // one full-frame output.
  if (!on.zones && !on.grid && !on.pointcloud) {
    on.grid = true;
  }
  return on;
}

// The mask is written only on success, so a caller's value survives a bad text. The whole text
// must be used up: "FFFF" gives 65535, while "FFFG" stops after three characters and is refused.
// An 0x prefix is accepted by stoull.
bool Kestro::parse_hex_mask(const std::string & text, uint64_t & mask)
{
  if (text.empty()) {
    return false;
  }
  // stoull throws when there is no digit at all or when the value needs more than 64 bits; both
  // become a plain false.
  try {
    size_t used = 0;
    const unsigned long long value = std::stoull(text, &used, 16);
    if (used == 0 || used != text.size()) {
      return false;
    }
    mask = static_cast<uint64_t>(value);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

// Words for the status that the driver's SetParam and SetZoneMask return. Only 0 counts as success
// for the callers; any value outside 0 to 4 is reported as a missing reply.
std::string Kestro::can_status_text(int status)
{
  switch (status) {
    case 0: return "ok";
    case 1: return "not supported by this Kestro firmware";
    case 2: return "out of range, not changed";
    case 3: return "rejected by sensor";
    case 4: return "applied but EEPROM write failed (lost on reboot)";
    default: return "no reply (Kestro firmware without CAN settings support, or wrong CAN ID)";
  }
}

// --- Factory ---

std::vector<std::shared_ptr<rclcpp::Node>> Kestro::initialize(
  rclcpp::Node * node, std::shared_ptr<QRXPi> board)
{
  std::vector<std::shared_ptr<rclcpp::Node>> nodes;
  // Every sensor's settings are declared and checked before the first one is started.
  for (const device_settings::KestroSettings & s :
    device_settings::declare_kestro_settings(*node))
  {
    // These references point into the settings vector, which the range-for keeps alive for the
    // whole loop; the node's constructor takes its own copies of what it stores.
    const device_settings::SensorSettings & keys = s.sensor;
    const std::string & name = keys.name;
    const std::string & serial_port = keys.serial_port;
    const std::string & frame_id = keys.frame_id;
    // A rate of 3000000000 becomes 2147483647 here, and the constructor then settles on its
    // shortest period of 1 ms. A plain cast could have turned it negative and so into the default
    // rate.
    const int rate = component_support::pinned_int(keys.publish_rate_hz);
    const std::vector<std::string> & outputs = keys.publish_outputs;
    const int resolution = component_support::pinned_int(s.resolution);
    const std::string & zone_mask = s.zone_mask;

    const KestroTransport transport = parse_transport(keys.transport);
    // Only the low 8 bits reach the driver: 300 becomes 44, -1 becomes 255.
    const auto id = static_cast<uint8_t>(keys.can_id);
    const bool usb = transport == KestroTransport::USB;
    RCLCPP_INFO(
      node->get_logger(), "%s -> transport: %s, frame_id: %s, publish_rate_hz: %d, publish_outputs: [%s]",
      name.c_str(), usb ? "usb" : "can", frame_id.c_str(), rate,
      join(outputs, ", ").c_str());
    if (usb) {
      RCLCPP_INFO(
        node->get_logger(), "%s -> serial_port: %s, resolution: %d, zone_mask: '%s'", name.c_str(),
        serial_port.c_str(), resolution, zone_mask.c_str());
    } else {
      RCLCPP_INFO(
        node->get_logger(), "%s -> can_id: %u, resolution: %d, zone_mask: '%s'", name.c_str(),
        static_cast<unsigned>(id), resolution, zone_mask.c_str());
      // Only logged: the node is still built, so its topics and command service exist and the
      // other sensors start as usual.
      if (id > korvane_driver::Kestro::kMaxCanId) {
        // The driver's own line does not say which sensor it is.
        RCLCPP_ERROR(
          node->get_logger(), "%s -> can_id %u is out of range (0..%u): nothing is sent to it",
          name.c_str(), static_cast<unsigned>(id),
          static_cast<unsigned>(korvane_driver::Kestro::kMaxCanId));
      }
    }
    // All nodes share the one board object, USB sensors included. The result keeps the order of
    // the configured list.
    nodes.push_back(
      std::make_shared<Kestro>(
        board, name, transport, id, serial_port, frame_id, rate, outputs, resolution,
        zone_mask));
  }
  return nodes;
}

// --- Construction ---

Kestro::Kestro(const rclcpp::NodeOptions & options)
: rclcpp::Node("kestro", options)
{
}

// Sets the sensor up in an order that depends on the transport. USB is opened, configured and
// queried before any topic exists, since a failed open ends construction. CAN creates its driver
// first, then the topics, and queries and configures the sensor last.
Kestro::Kestro(
  std::shared_ptr<QRXPi> board, const std::string & name, KestroTransport transport,
  uint8_t can_id, const std::string & serial_port, const std::string & frame_id,
  int publish_rate_hz, const std::vector<std::string> & publish_outputs, int resolution,
  const std::string & zone_mask)
: rclcpp::Node(name, rclcpp::NodeOptions()),
  transport_(transport),
  board_(std::move(board)),
  frame_id_(frame_id),
  publish_rate_hz_(publish_rate_hz < 1 ? kDefaultRateHz : publish_rate_hz),
  outputs_(parse_publish_outputs(publish_outputs))
{
  // False means that neither setting was given, and then nothing beyond the streaming set-up and
  // the configuration query is sent.
  const bool settings = resolution != 0 || !zone_mask.empty();
  if (transport_ == KestroTransport::USB) {
    usb_ = std::make_shared<korvane_driver::KestroUsb>(serial_port, kUsbBaud);
    // Returning here leaves a node without publishers, timer or command service. It stays in the
    // factory's list but does no work, and the port is not tried again.
    if (!usb_->isOpen()) {
      RCLCPP_ERROR(get_logger(), "Kestro USB failed to open %s", serial_port.c_str());
      return;
    }
    // A failure is only a warning: the port is open, so the node still applies its settings and
    // polls for frames.
    if (!usb_->ConfigureStreaming(publish_rate_hz_, false)) {
      RCLCPP_WARN(get_logger(), "Kestro USB streaming config failed on %s", serial_port.c_str());
    }
    // Comes before the configuration query so that the line logged and kept below is read after
    // these changes.
    if (settings) {
      apply_usb_settings(resolution, zone_mask);
    }
    if (usb_->RequestConfig(&last_usb_config_)) {
      RCLCPP_INFO(
        get_logger(), "Kestro USB ready on %s: %s", serial_port.c_str(), last_usb_config_.c_str());
    } else {
      RCLCPP_WARN(
        get_logger(), "Kestro USB opened %s but GETCONFIG not received yet", serial_port.c_str());
    }
  } else {
    can_ = std::make_shared<korvane_driver::Kestro>(can_id, board_);
  }

  const rclcpp::QoS qos(10);
  std::string topics;
  if (outputs_.zones) {
    zones_pub_ = create_publisher<korvane_control::msg::KestroZoneMsg>(name + "/zones", qos);
    topics += "/" + name + "/zones ";
  }
  if (outputs_.grid) {
    grid_pub_ = create_publisher<sensor_msgs::msg::Image>(name + "/grid", qos);
    topics += "/" + name + "/grid ";
  }
  if (outputs_.pointcloud) {
    cloud_pub_ = create_publisher<sensor_msgs::msg::PointCloud2>(name + "/pointcloud", qos);
    topics += "/" + name + "/pointcloud ";
  }
  // Created whatever outputs were chosen, so publish_zones can use it without the null check that
  // the optional publishers need.
  range_pub_ = create_publisher<sensor_msgs::msg::Range>(name + "/min_range", qos);
  topics += "/" + name + "/min_range";
  command_service_ = create_service<SetData>(
    name + "/kestro_cmd",
    [this](const std::shared_ptr<SetData::Request> request,
    std::shared_ptr<SetData::Response> response) {cmd_callback(request, response);});
  // Whole-number division rounds the period down: 15 Hz gives 66 ms. Rates above 1000 would give
  // 0, so the period is held at 1 ms or more.
  publish_period_ms_ = std::max(1, 1000 / publish_rate_hz_);
  // The callback cannot run during the rest of the constructor, because timers fire only once an
  // executor spins the node.
  publish_timer_ = create_wall_timer(
    std::chrono::milliseconds(publish_period_ms_), [this]() {publish_zones();});

  if (transport_ == KestroTransport::CAN) {
    if (can_->RequestConfig()) {
      wait_ms(kConfigWaitMs);
      uint8_t cfg[64] = {};
      // The first byte is logged as the firmware version, and 0 there is treated like a missing
      // answer. Either way construction goes on.
      if (can_->GetConfigResponse(cfg, sizeof(cfg)) && cfg[0] != 0) {
        RCLCPP_INFO(
          get_logger(), "Kestro ready on CAN ID %u (fw version %u, reported_id %u)",
          static_cast<unsigned>(can_id), static_cast<unsigned>(cfg[0]),
          static_cast<unsigned>(cfg[4]));
      } else {
        RCLCPP_WARN(
          get_logger(), "Kestro started on CAN ID %u but GETCONFIG response not received yet",
          static_cast<unsigned>(can_id));
      }
    }
    // Tried even when the configuration query went unanswered; each setting then logs its own
    // outcome.
    if (settings) {
      apply_can_settings(resolution, zone_mask);
    }
  }
  RCLCPP_INFO(get_logger(), "Kestro topics:%s at %d Hz", topics.c_str(), publish_rate_hz_);
}

// Members go in reverse order of declaration; nothing is sent to the sensor.
Kestro::~Kestro() = default;

// Does nothing without a board, in which case the caller reads the answer at once.
void Kestro::wait_ms(uint32_t ms)
{
  if (board_) {
    board_->time.DelayMilliseconds(ms);
  }
}

// --- Periodic work ---

bool Kestro::read_fdist(
  uint8_t & seq, uint8_t & zone_count, int16_t * distances, int capacity, int & count)
{
  // Cleared first so that a missing driver leaves the count at 0 and not at whatever the caller
  // passed in.
  count = 0;
  if (transport_ == KestroTransport::USB) {
    if (!usb_) {
      return false;
    }
    count = usb_->ReadLatestFdist(&seq, &zone_count, distances, capacity);
  } else {
    if (!can_) {
      return false;
    }
    count = can_->ReadDataStreamCAN2(&seq, &zone_count, distances, capacity);
  }
  // A count below 1 means there is no frame to use, and the caller skips the tick.
  return count >= 1;
}

// Without a frame it returns before touching the cache, so the distance commands keep answering
// from the last good frame, however old that is.
void Kestro::publish_zones()
{
  // Starts as all zeros on each tick, so a short frame cannot leave distances of an earlier one
  // behind it.
  std::array<int16_t, kMaxZones> distances{};
  uint8_t seq = 0;
  uint8_t reported = 0;
  int n = 0;
  if (!read_fdist(seq, reported, distances.data(), kMaxZones, n)) {
    return;
  }
  // Keeps the count within the array before it is stored, since get_zone_distance uses it as its
  // index limit.
  n = std::min(n, kMaxZones);
  last_distances_ = distances;
  last_count_ = static_cast<uint8_t>(n);
  // The zone, grid and cloud messages are sized from the zone count that the frame reports, but
  // min_range gets n, the number of distances received, so the zero padding is not passed to it.
  const int zone_count = resolution_zone_count(reported);
  // One time for all messages, so that subscribers can match the forms of the same frame.
  const rclcpp::Time stamp = now();
  // A null publisher is how an output that was not selected is skipped.
  if (zones_pub_) {
    zones_pub_->publish(build_zones(stamp, frame_id_, seq, distances.data(), zone_count));
  }
  if (grid_pub_) {
    grid_pub_->publish(build_grid_image(stamp, frame_id_, distances.data(), zone_count));
  }
  if (cloud_pub_) {
    cloud_pub_->publish(build_point_cloud(stamp, frame_id_, distances.data(), zone_count));
  }
  range_pub_->publish(build_range(stamp, frame_id_, distances.data(), n));
}

// --- Start-up settings ---

void Kestro::apply_usb_settings(int resolution, const std::string & zone_mask)
{
  // Both changes are checked against this record, and without it neither is sent. The command
  // service is less strict and sends unchecked in that case.
  korvane_driver::KestroUsbConfig record;
  if (!usb_->GetConfig(&record)) {
    RCLCPP_WARN(get_logger(), "Kestro USB: GETCONFIG failed, resolution/zone_mask params not applied");
    return;
  }
  std::string reply;
  // Goes before the mask on purpose: a successful change also updates the record, so a step from
  // 16 to 64 followed by a mask with zones above 15 passes the check. In the other order that mask
  // would be refused.
  if (resolution != 0) {
    if (usb_set_resolution(resolution, &record, &reply)) {
      RCLCPP_INFO(get_logger(), "Kestro USB resolution: %s", reply.c_str());
    } else {
      RCLCPP_WARN(get_logger(), "Kestro USB resolution %d not applied: %s", resolution, reply.c_str());
    }
  }
  if (!zone_mask.empty()) {
    uint64_t mask = 0;
    if (!parse_hex_mask(zone_mask, mask)) {
      RCLCPP_WARN(get_logger(), "Kestro USB zone_mask '%s' is not a hex value", zone_mask.c_str());
    } else if (usb_set_zone_mask(mask, &record, &reply)) {
      RCLCPP_INFO(get_logger(), "Kestro USB zone mask: %s", reply.c_str());
    } else {
      RCLCPP_WARN(get_logger(), "Kestro USB zone_mask not applied: %s", reply.c_str());
    }
  }
}

// Keeps no record as the USB version does, because the CAN operations ask the sensor for its
// current values themselves. The resolution goes first here too, since the mask check reads it
// back.
void Kestro::apply_can_settings(int resolution, const std::string & zone_mask)
{
  std::string reply;
  if (resolution != 0) {
    if (can_set_resolution(resolution, &reply)) {
      RCLCPP_INFO(get_logger(), "Kestro CAN %s", reply.c_str());
    } else {
      RCLCPP_WARN(get_logger(), "Kestro CAN resolution %d not applied: %s", resolution, reply.c_str());
    }
  }
  if (!zone_mask.empty()) {
    uint64_t mask = 0;
    if (!parse_hex_mask(zone_mask, mask)) {
      RCLCPP_WARN(get_logger(), "Kestro CAN zone_mask '%s' is not a hex value", zone_mask.c_str());
    } else if (can_set_zone_mask(mask, &reply)) {
      RCLCPP_INFO(get_logger(), "Kestro CAN %s", reply.c_str());
    } else {
      RCLCPP_WARN(get_logger(), "Kestro CAN zone_mask not applied: %s", reply.c_str());
    }
  }
}

// --- Settings operations ---

bool Kestro::can_set_param(
  uint8_t param, int value, const std::string & label, bool check_first, std::string * reply,
  unsigned timeout_ms)
{
  std::string text;
  bool ok = false;
  uint32_t current = 0;
  // With check_first a value that already matches is not written again. A failed read is no
  // obstacle: it falls through to the write, whose status then decides.
  if (check_first && can_->GetParam(param, &current, 100) == 0 &&
    static_cast<int>(current) == value)
  {
    text = label + " already set";
    ok = true;
  } else {
    const int status = can_->SetParam(param, static_cast<uint32_t>(value), nullptr, timeout_ms);
    text = label + ": " + can_status_text(status);
    // Status 4 took effect but will not survive a reboot: not counted as applied.
    ok = status == 0;
  }
  // Callers may pass null when they do not want the text, so it is built locally and copied only
  // at the end.
  if (reply) {
    *reply = text;
  }
  return ok;
}

bool Kestro::can_set_resolution(int resolution, std::string * reply)
{
  std::string text;
  const bool ok = can_set_param(
    kParamResolution, resolution, "resolution " + std::to_string(resolution), true, &text, 1000);
  // After a success the frequency is read back and added to the reply, so the caller sees the rate
  // in force at the new resolution. If that read fails the note is left out and the result stays a
  // success.
  uint32_t frequency = 0;
  if (ok && can_->GetParam(kParamFrequency, &frequency, 100) == 0) {
    text += " (frequency " + std::to_string(frequency) + " Hz)";
  }
  if (reply) {
    *reply = text;
  }
  return ok;
}

bool Kestro::can_set_zone_mask(uint64_t mask, std::string * reply)
{
  const std::string label = "zone mask " + mask_text(mask);
  std::string text;
  bool ok = false;
  uint32_t resolution = 0;
  uint64_t current = 0;
  // The resolution is queried only when the mask needs more than 16 zones. Mask 1FFFF at
  // resolution 16 is refused without a write, while FFFF skips the question. If the resolution
  // cannot be read, the mask goes on to the next step.
  if ((mask & kZonesAbove15) != 0 && can_->GetParam(kParamResolution, &resolution, 100) == 0 &&
    resolution == 16)
  {
    text = label + " enables zones above 15 but resolution is 16; set resolution to 64 first";
  } else if (can_->GetZoneMask(&current) == 0 && current == mask) {
    text = label + " already set";
    ok = true;
  } else {
    const int status = can_->SetZoneMask(mask);
    text = label + ": " + can_status_text(status);
    ok = status == 0;
  }
  if (reply) {
    *reply = text;
  }
  return ok;
}

// config is the caller's last reading of the sensor and may be null; the change is then sent
// without comparing.
bool Kestro::usb_set_resolution(
  int resolution, korvane_driver::KestroUsbConfig * config, std::string * reply)
{
  if (config && config->sr == resolution) {
    if (reply) {
      *reply = "resolution " + std::to_string(resolution) + " already set";
    }
    return true;
  }
  const bool ok = usb_->SetResolution(resolution, reply);
  // Keeps the caller's record in step with the sensor, which matters when a zone mask is checked
  // against it next.
  if (ok && config) {
    config->sr = resolution;
  }
  return ok;
}

// Refuses a mask with zones above 15 before it looks for an equal one, as the CAN version does.
// With a null config both tests are skipped and the driver's answer decides.
bool Kestro::usb_set_zone_mask(
  uint64_t mask, korvane_driver::KestroUsbConfig * config, std::string * reply)
{
  if (config && config->sr == 16 && (mask & kZonesAbove15) != 0) {
    if (reply) {
      *reply = "zone mask " + mask_text(mask) +
        " enables zones above 15 but resolution is 16; set resolution to 64 first";
    }
    return false;
  }
  if (config && config->zoneMask == mask) {
    if (reply) {
      *reply = "zone mask " + mask_text(mask) + " already set";
    }
    return true;
  }
  const bool ok = usb_->SetZoneMask(mask, reply);
  if (ok && config) {
    config->zoneMask = mask;
  }
  return ok;
}

// --- Command service ---

void Kestro::cmd_callback(
  const std::shared_ptr<SetData::Request> request, std::shared_ptr<SetData::Response> response)
{
  cmd(request->operation, *request, response);
}

void Kestro::cmd(
  const std::string & op, const SetData::Request & request,
  std::shared_ptr<SetData::Response> response)
{
  // Failure is the starting point, so every early return below only has to set a message.
  response->success = false;
  if (op == "get_config") {
    if (transport_ == KestroTransport::USB) {
      if (!usb_) {
        response->message = "USB driver not initialized";
        return;
      }
      std::string line;
      if (usb_->RequestConfig(&line)) {
        // The stored line is replaced only by a complete answer; a failed request keeps the
        // earlier one.
        last_usb_config_ = line;
        response->success = true;
        response->message = line;
      } else {
        response->message = "no GETCONFIG response";
      }
      return;
    }
    if (!can_) {
      response->message = "CAN driver not initialized";
      return;
    }
    if (!can_->RequestConfig()) {
      response->message = "failed to send GETCONFIG";
      return;
    }
    wait_ms(kConfigWaitMs);
    uint8_t cfg[64] = {};
    // Reads the response by its address to learn how many bytes arrived. Fewer than 8 count as no
    // answer, so the summary never shows bytes that are merely the zeros of this buffer.
    const uint32_t got = can_->Read(
      can_->GetAddress(korvane_driver::Kestro::kApiConfigResponse), cfg, sizeof(cfg));
    if (got < 8) {
      response->message = "no GETCONFIG response";
      return;
    }
    response->success = true;
    response->message = can_config_summary(cfg);
    return;
  }
  if (op == "get_zone_distance") {
    // The port field of the request carries the zone index here. With 16 distances cached, 0 to 15
    // are valid; before the first frame the count is 0 and every index is refused.
    const int32_t zone = request.port;
    if (zone < 0 || zone >= static_cast<int32_t>(last_count_)) {
      response->message = "invalid zone " + std::to_string(zone);
      return;
    }
    response->success = true;
    response->message = std::to_string(last_distances_[static_cast<size_t>(zone)]);
    return;
  }
  if (op == "get_min_distance") {
    // A negative result stands for no usable distance, which includes the time before the first
    // frame.
    const int nearest = find_min_valid_distance(last_distances_.data(), last_count_);
    if (nearest < 0) {
      response->message = "no valid zones";
      return;
    }
    response->success = true;
    response->message = std::to_string(nearest);
    return;
  }
  // False means only that the word is unknown. A known command that failed has already filled in
  // its own message.
  if (!settings_cmd(op, request, response)) {
    response->success = false;
    response->message = "unknown command '" + op + kUnknownCommand;
  }
}

// The return value says whether the word belongs here, not whether it worked; that is in
// response->success.
bool Kestro::settings_cmd(
  const std::string & op, const SetData::Request & request,
  std::shared_ptr<SetData::Response> response)
{
  const bool setting = is_setting_word(op);
  if (!setting && op != "identify" && op != "usb_cmd") {
    return false;
  }
  response->success = false;
  if (setting && transport_ == KestroTransport::CAN) {
    can_set_cmd(op, request, response);
    return true;
  }
  // On CAN only identify and usb_cmd get this far, as the shared settings were handled above.
  if (transport_ != KestroTransport::USB || !usb_) {
    response->message = "'" + op + "' is only available with transport: usb";
    return true;
  }

  const int v = request.int_value;
  std::string reply;
  if (op == "identify") {
    response->success = usb_->Identify(&reply);
    response->message = reply;
    return true;
  }
  if (op == "usb_cmd") {
    // One call is one command line: an embedded line feed would make the sensor run two.
    if (korvane_driver::usb_text::hasControlCharacter(
        korvane_driver::usb_text::trimCopy(request.command)))
    {
      response->message = "usb_cmd refuses a command with a control character (line feed, "
        "carriage return, tab, ...); nothing sent";
      return true;
    }
    std::vector<std::string> lines;
    // A command that succeeds without returning a line is still answered as "no reply", so a
    // success always carries text.
    if (usb_->Command(request.command, &lines, 1000, 200) && !lines.empty()) {
      response->success = true;
      response->message = join(lines, "\n");
    } else {
      response->message = "no reply to '" + request.command + "'";
    }
    return true;
  }
  // Handled before the configuration is read, so the frequency is written even when it seems
  // unchanged, as on CAN.
  if (op == "set_frequency") {
    response->success = usb_->SetFrequency(v, &reply);
    response->message = reply;
    return true;
  }

  // Every other change is checked against the sensor's current configuration when it can
  // be read; without it the change is sent unchecked.
  korvane_driver::KestroUsbConfig record;
  const bool have_record = usb_->GetConfig(&record);
  // A null pointer marks the missing record and switches off the "already set" tests below and
  // those inside the two helpers.
  korvane_driver::KestroUsbConfig * checked = have_record ? &record : nullptr;
  if (op == "set_resolution") {
    response->success = usb_set_resolution(v, checked, &reply);
    response->message = reply;
  } else if (op == "set_zone_mask") {
    uint64_t mask = 0;
    // success is still false from the start of the function, so only the message is needed.
    if (!parse_hex_mask(request.command, mask)) {
      response->message = kNeedsHexMask;
      return true;
    }
    response->success = usb_set_zone_mask(mask, checked, &reply);
    response->message = reply;
  } else if (op == "set_sharpen") {
    if (checked && record.ssp == v) {
      response->success = true;
      response->message = "sharpen " + std::to_string(v) + "% already set";
    } else {
      response->success = usb_->SetSharpen(v, &reply);
      response->message = reply;
    }
  } else if (op == "set_smooth_k") {
    if (checked && record.ssk == v) {
      response->success = true;
      response->message = "smoothing K " + std::to_string(v) + " already set";
    } else {
      response->success = usb_->SetSmoothKQ8(v, &reply);
      response->message = reply;
    }
  } else if (op == "set_can_id") {
    if (checked && record.canId == v) {
      response->success = true;
      response->message = "CAN ID " + std::to_string(v) + " already set";
    } else {
      response->success = usb_->SetCanId(v, &reply);
      response->message = reply;
    }
  }
  return true;
}

// CAN counterpart of the USB chain in settings_cmd. Each branch leaves its outcome in ok and
// reply, and the two are copied to the response once at the end.
void Kestro::can_set_cmd(
  const std::string & op, const SetData::Request & request,
  std::shared_ptr<SetData::Response> response)
{
  response->success = false;
  if (!can_) {
    response->message = "CAN driver not initialized";
    return;
  }
  const int v = request.int_value;
  // Used only in the labels; the number sent is v. A negative v is cast to unsigned on its way
  // out, so -1 goes out as 4294967295 and the status that comes back tells what became of it.
  const std::string value = std::to_string(v);
  std::string reply;
  bool ok = false;
  if (op == "set_frequency") {
    // Always written: the sensor may have been changed behind the node's back.
    ok = can_set_param(kParamFrequency, v, "frequency " + value + " Hz", false, &reply, 500);
  } else if (op == "set_resolution") {
    ok = can_set_resolution(v, &reply);
  } else if (op == "set_sharpen") {
    ok = can_set_param(kParamSharpen, v, "sharpen " + value + "%", true, &reply, 500);
  } else if (op == "set_smooth_k") {
    ok = can_set_param(kParamSmoothK, v, "smoothing K " + value, true, &reply, 500);
  } else if (op == "set_can_id") {
    ok = can_set_param(kParamCanId, v, "CAN ID " + value, true, &reply, 500);
  } else if (op == "set_zone_mask") {
    uint64_t mask = 0;
    if (!parse_hex_mask(request.command, mask)) {
      response->message = kNeedsHexMask;
      return;
    }
    ok = can_set_zone_mask(mask, &reply);
  }
  response->success = ok;
  response->message = reply;
}

// Combines bytes of the configuration response with values asked for one by one. cfg must hold at
// least five bytes, which the caller's length check ensures.
std::string Kestro::can_config_summary(const uint8_t * cfg)
{
  std::string text = "version=" + std::to_string(cfg[0]) + ", fdist_en=" + std::to_string(cfg[1]) +
    ", can_id=" + std::to_string(cfg[4]);
  const std::pair<uint8_t, const char *> params[] = {
    {kParamResolution, "resolution"}, {kParamFrequency, "frequency_hz"},
    {kParamSharpen, "sharpen"}, {kParamSmoothK, "smooth_k"}};
  for (const auto & param : params) {
    uint32_t value = 0;
    // The first parameter that cannot be read ends the summary with what has been gathered, so a
    // sensor that does not answer is not asked for the rest. The reply still counts as a success.
    if (can_->GetParam(param.first, &value, 100) != 0) {
      return text;
    }
    text += std::string(", ") + param.second + "=" + std::to_string(value);
  }
  uint64_t mask = 0;
  // A mask that cannot be read is left out of the text instead of being shown as zero.
  if (can_->GetZoneMask(&mask) == 0) {
    text += ", zone_mask=" + mask_text(mask);
  }
  return text;
}

}  // namespace korvane_control

// Lets a component container load the class by name. That path uses the constructor taking
// NodeOptions, which creates no driver, publisher, timer or service; working nodes come from
// initialize.
RCLCPP_COMPONENTS_REGISTER_NODE(korvane_control::Kestro)
