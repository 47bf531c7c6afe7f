// The controller manager of the gamepad bridge: owns SDL, keeps up to two controller slots as
// controllers come and go, and offers per-slot light bar, rumble, power, MAC address and sysfs
// device look-ups, falling back to the kernel's LED and power-supply classes where SDL cannot
// help. Single-threaded: every call, and so every SDL call, comes from the daemon's one thread.
// No operation throws; failures come back as false, empty text or an error text.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace korvane_padbridge
{

/// One connected (or free) controller. A free slot holds null handles, empty texts, 0.0 in
/// every touch value and colour 0, 0, 0.
struct ControllerSlot
{
  SDL_GameController * controller = nullptr;  // owned; null when the slot is free
  SDL_Joystick * joystick = nullptr;  // the controller's joystick, borrowed from it
  SDL_Haptic * haptic = nullptr;  // owned; null when the device has none
  std::string name;
  std::string sysfs_path;  // canonical HID device folder; a cache checked on every use
  std::string mac;  // the device's `uniq` text in lower case
  std::array<float, 4> touch{0.0f, 0.0f, 0.0f, 0.0f};  // finger 0 x, y, finger 1 x, y
  std::uint8_t led_r = 0;
  std::uint8_t led_g = 0;
  std::uint8_t led_b = 0;
};

/// The slot count never grows beyond this.
constexpr std::size_t kMaxSlots = 2;

/// Level name and approximate percent of an SDL joystick power level.
const char * power_level_name(int level);
std::int32_t battery_approx_percent(int level);

/// The brightness text for `value` (0..255) scaled to the LED's `max_brightness`, read from
/// `led_folder`; a maximum that is unreadable, 0 or less counts as 255.
std::string scaled_brightness(const std::string & led_folder, int value);

class ControllerManager
{
public:
  /// `sysfs_root` is where the kernel's sysfs is mounted; progress and problems go to `out`,
  /// one flushed line each.
  explicit ControllerManager(std::string sysfs_root = "/sys", std::ostream & out = std::cout);
  /// Closes what close_all would, when init_sdl ran and close_all did not.
  ~ControllerManager();
  ControllerManager(const ControllerManager &) = delete;
  ControllerManager & operator=(const ControllerManager &) = delete;

  /// Sets SDL's hints, starts its game-controller, haptic and audio subsystems and loads the
  /// mapping file. On failure prints the reason and leaves sdl_ready() false.
  void init_sdl();
  /// Handles every queued SDL event; does nothing before init_sdl succeeded.
  void pump_events();
  /// The slot whose joystick has this instance id, or -1.
  int find_slot_by_instance(SDL_JoystickID instance_id) const;

  bool set_led(std::uint8_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b,
    std::string & error);
  bool start_rumble(std::uint8_t index, std::uint16_t low, std::uint16_t high,
    std::uint32_t duration_ms, std::string & error);
  void power_report(int index, std::string & level_name, std::int32_t & percent);
  std::string mac_of(int index);
  bool locate_sysfs_device(int index);
  bool battery_from_sysfs(int index, std::int32_t & percent, std::string & status);
  bool set_led_via_kernel(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b);
  /// Closes every slot's haptic and controller, empties the slot list and quits SDL.
  void close_all();

  const std::vector<ControllerSlot> & slots() const {return slots_;}
  bool sdl_ready() const {return sdl_ready_;}

private:
  void device_added(int device_index);
  void device_removed(SDL_JoystickID instance_id);
  void touchpad_motion(SDL_JoystickID instance_id);
  void enable_sensor(ControllerSlot & slot, SDL_SensorType type, const char * has,
    const char * has_not);
  void print_line(const std::string & line);
  bool valid_index(int index) const;

  std::string sysfs_root_;
  std::ostream & out_;
  std::vector<ControllerSlot> slots_;
  bool sdl_ready_ = false;
  bool sdl_started_ = false;  // init_sdl ran and close_all has not
};

}  // namespace korvane_padbridge
