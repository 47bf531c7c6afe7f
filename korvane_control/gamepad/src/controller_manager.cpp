/*
 * Turns SDL hot-plug events into a table of controller slots, then sets light bars, starts rumble
 * and reports battery for those slots. init_sdl must succeed before pump_events does anything;
 * from then on device_added fills slots and device_removed empties them without shifting the
 * others, so an index keeps meaning the same pad while it stays connected. What SDL does not
 * deliver is sought in sysfs: locate_sysfs_device matches a slot to its kernel device folder and
 * caches the path, which the MAC, LED and battery code build on. Nothing here takes a lock, so
 * calls must not overlap.
 */
#include "korvane_padbridge/controller_manager.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "korvane_common/leading_number.hpp"
#include "korvane_common/text.hpp"
#include "korvane_padbridge/file_text.hpp"
#include "korvane_padbridge/testing/sdl_seam.hpp"

namespace fs = std::filesystem;

namespace korvane_padbridge
{
namespace
{

// The entries of a folder in the order the directory gives them; an unreadable or missing
// folder gives none.
std::vector<fs::path> folder_entries(const std::string & folder)
{
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  const fs::directory_iterator end;
  // An error while opening or stepping ends the walk without an exception, and the entries
  // gathered so far are still returned.
  while (!ec && it != end) {
    entries.push_back(it->path());
    it.increment(ec);
  }
  return entries;
}

// A path that cannot be examined counts as missing.
bool path_exists(const std::string & path)
{
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// Gives the form of the id files in sysfs, four lower-case hex digits with leading zeros: 0x54c
// becomes "054c". locate_sysfs_device compares the two as text, so the padding matters.
std::string hex4(Uint16 value)
{
  char text[8];
  std::snprintf(text, sizeof(text), "%04x", static_cast<unsigned>(value));
  return text;
}

}  // namespace

const char * power_level_name(int level)
{
  switch (level) {
    case SDL_JOYSTICK_POWER_EMPTY: return "EMPTY";
    case SDL_JOYSTICK_POWER_LOW: return "LOW";
    case SDL_JOYSTICK_POWER_MEDIUM: return "MEDIUM";
    case SDL_JOYSTICK_POWER_FULL: return "FULL";
    case SDL_JOYSTICK_POWER_WIRED: return "WIRED";
    case SDL_JOYSTICK_POWER_MAX: return "MAX";
    default: return "UNKNOWN";
  }
}

std::int32_t battery_approx_percent(int level)
{
  switch (level) {
    case SDL_JOYSTICK_POWER_EMPTY: return 0;
    case SDL_JOYSTICK_POWER_LOW: return 20;
    case SDL_JOYSTICK_POWER_MEDIUM: return 50;
    case SDL_JOYSTICK_POWER_FULL: return 90;
    case SDL_JOYSTICK_POWER_MAX: return 100;
    default: return -1;  // unknown and wired say nothing about a battery
  }
}

// Maps a colour value of 0..255 onto the LED's own range, rounded to the nearest step by the 127
// added before dividing. With a maximum of 100, 129 gives (12900 + 127) / 255 = 51. A missing,
// unreadable or non-positive maximum counts as 255, which leaves the value unchanged.
std::string scaled_brightness(const std::string & led_folder, int value)
{
  std::int64_t max =
    korvane_common::leading_int(read_first_line(led_folder + "/max_brightness")).value_or(0);
  if (max <= 0) {
    max = 255;
  }
  // In 64 bits: value * max overflows 32 bits for the largest maxima the kernel allows.
  return std::to_string((static_cast<std::int64_t>(value) * max + 127) / 255);
}

ControllerManager::ControllerManager(std::string sysfs_root, std::ostream & out)
: sysfs_root_(std::move(sysfs_root)), out_(out)
{
}

ControllerManager::~ControllerManager()
{
  if (sdl_started_) {
    close_all();
  }
}

void ControllerManager::print_line(const std::string & line)
{
  out_ << line << '\n';
  out_.flush();
}

void ControllerManager::init_sdl()
{
  // SDL reads these hints while it starts its joystick drivers, so they have to come before
  // SDL_Init. The last one leaves SIGINT and SIGTERM to the process instead of having SDL turn
  // them into quit events.
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS4, "0");
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS4_RUMBLE, "0");
  SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

  // Set before the outcome is known, so that the destructor runs SDL_Quit after a failed start
  // too; sdl_ready_ is the flag that tells of success.
  sdl_started_ = true;
  if (SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_HAPTIC | SDL_INIT_AUDIO) != 0) {
    print_line("Could not initialize SDL");
    print_line(SDL_GetError());
    return;
  }
  sdl_ready_ = true;

  // SDL frees each stream (freerw = 1), also when it could not be opened.
  if (SDL_GameControllerAddMappingsFromRW(SDL_RWFromFile("gamecontrollerdb.txt", "rb"), 1) < 0) {
    // Tried only when the first file failed to load. Both paths are relative to the working
    // directory, and without either SDL keeps its built-in mappings.
    SDL_GameControllerAddMappingsFromRW(SDL_RWFromFile("src/gamecontrollerdb.txt", "rb"), 1);
  }
  SDL_JoystickEventState(SDL_ENABLE);
}

void ControllerManager::pump_events()
{
  if (!sdl_ready_) {
    return;
  }
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_JOYDEVICEADDED:
        // Here `which` is a device index, valid only at this moment; in the removal and touchpad
        // events below it is the instance id, which stays with the device while it is connected.
        // The two must not be mixed.
        device_added(event.jdevice.which);
        break;
      case SDL_JOYDEVICEREMOVED:
        device_removed(event.jdevice.which);
        break;
      case SDL_CONTROLLERTOUCHPADMOTION:
        touchpad_motion(event.ctouchpad.which);
        break;
      default:
        // Buttons and axes are read on demand; sensor readings are never used.
        break;
    }
  }
}

// Opens a newly reported device in the first free slot, and adds a slot only when none is free and
// the table is below kMaxSlots. Reusing slots keeps the table short and the indices of the other
// pads unchanged.
void ControllerManager::device_added(int device_index)
{
  if (!SDL_IsGameController(device_index)) {
    print_line("Controller is not a gamepad!");
    return;
  }
  if (find_slot_by_instance(SDL_JoystickGetDeviceInstanceID(device_index)) != -1) {
    return;  // already served
  }
  auto free_slot = std::find_if(slots_.begin(), slots_.end(),
      [](const ControllerSlot & slot) {return slot.controller == nullptr;});
  if (free_slot == slots_.end()) {
    if (slots_.size() >= kMaxSlots) {
      print_line("Controller limit (" + std::to_string(kMaxSlots) + ") reached; ignoring device " +
        std::to_string(device_index));
      return;
    }
    slots_.emplace_back();
    // Growing the vector may move its storage, which makes the earlier iterator invalid, so it is
    // taken afresh.
    free_slot = slots_.end() - 1;
  }
  const auto index = free_slot - slots_.begin();
  ControllerSlot & slot = *free_slot;

  slot.controller = SDL_GameControllerOpen(device_index);
  // The controller stays null after a failed open, which leaves the slot free for the next device.
  if (slot.controller == nullptr) {
    print_line(std::string("Could not open controller: ") + SDL_GetError());
    return;
  }
  slot.joystick = SDL_GameControllerGetJoystick(slot.controller);
  // Null for a pad without force feedback, hence the null checks before each SDL_HapticClose.
  slot.haptic = SDL_HapticOpenFromJoystick(slot.joystick);

  enable_sensor(slot, SDL_SENSOR_ACCEL, "Has Accelerometer!", "No Accelerometer!");
  enable_sensor(slot, SDL_SENSOR_GYRO, "Has Gyroscope!", "No Gyroscope!");

  if (slot.joystick == nullptr) {
    return;
  }
  const char * name = SDL_JoystickName(slot.joystick);
  slot.name = name != nullptr ? name : "Controller";
  print_line("Controller connected in slot " + std::to_string(index) + ": " + slot.name);
}

void ControllerManager::enable_sensor(
  ControllerSlot & slot, SDL_SensorType type, const char * has, const char * has_not)
{
  const auto & sdl = testing::sdl_calls();
  if (sdl.has_sensor(slot.controller, type)) {
    print_line(has);
    sdl.set_sensor_enabled(slot.controller, type, SDL_TRUE);
  } else {
    print_line(has_not);
  }
}

void ControllerManager::device_removed(SDL_JoystickID instance_id)
{
  const int index = find_slot_by_instance(instance_id);
  if (index == -1) {
    return;
  }
  ControllerSlot & slot = slots_[static_cast<std::size_t>(index)];
  // The haptic handle was opened from the controller's joystick, so it is closed before the
  // controller.
  if (slot.haptic != nullptr) {
    SDL_HapticClose(slot.haptic);
  }
  SDL_GameControllerClose(slot.controller);
  // Resets the whole slot, cached sysfs path, MAC and touch state included, so that the next pad
  // placed here inherits nothing. The slot itself stays in the table to keep later indices in
  // place.
  slot = ControllerSlot{};
  print_line("Controller in slot " + std::to_string(index) + " disconnected");
}

// Uses the event only as a signal that something changed, and reads both fingers of touchpad 0
// anew. The positions lie as x, y per finger, so finger 1 fills elements 2 and 3; -1 in both marks
// a finger that is up or could not be read.
void ControllerManager::touchpad_motion(SDL_JoystickID instance_id)
{
  const int index = find_slot_by_instance(instance_id);
  if (index == -1) {
    return;
  }
  ControllerSlot & slot = slots_[static_cast<std::size_t>(index)];
  if (slot.controller == nullptr) {
    return;
  }
  const auto & sdl = testing::sdl_calls();
  for (int finger = 0; finger < 2; ++finger) {
    Uint8 state = 0;
    float x = 0.0f;
    float y = 0.0f;
    float pressure = 0.0f;
    const bool read = sdl.get_touchpad_finger(slot.controller, 0, finger, &state, &x, &y,
        &pressure) == 0;
    const bool down = read && state != 0;
    slot.touch[static_cast<std::size_t>(2 * finger)] = down ? x : -1.0f;
    slot.touch[static_cast<std::size_t>(2 * finger + 1)] = down ? y : -1.0f;
  }
}

int ControllerManager::find_slot_by_instance(SDL_JoystickID instance_id) const
{
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].joystick != nullptr && SDL_JoystickInstanceID(slots_[i].joystick) == instance_id) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Checks the range only: a slot inside it may be empty, so callers still test its joystick.
// Testing for negatives first keeps the cast from turning -1 into a huge index.
bool ControllerManager::valid_index(int index) const
{
  return index >= 0 && static_cast<std::size_t>(index) < slots_.size();
}

// Finds the kernel device folder of a slot's pad by comparing name, vendor and product with each
// js* entry. On true, sysfs_path names the folder and mac has been read from the same device; the
// other sysfs methods call this first.
bool ControllerManager::locate_sysfs_device(int index)
{
  if (!valid_index(index) || slots_[static_cast<std::size_t>(index)].joystick == nullptr) {
    return false;
  }
  ControllerSlot & slot = slots_[static_cast<std::size_t>(index)];
  // The cached folder is checked on each call, as it disappears when the kernel drops the device;
  // a stale path is cleared and the search starts again.
  if (!slot.sysfs_path.empty()) {
    if (path_exists(slot.sysfs_path)) {
      return true;
    }
    slot.sysfs_path.clear();
  }

  const std::string vendor = hex4(SDL_JoystickGetVendor(slot.joystick));
  const std::string product = hex4(SDL_JoystickGetProduct(slot.joystick));
  for (const fs::path & entry : folder_entries(sysfs_root_ + "/class/input")) {
    if (entry.filename().string().rfind("js", 0) != 0) {
      continue;
    }
    const std::string input_device = entry.string() + "/device";
    if (read_first_line(input_device + "/name") != slot.name ||
      read_first_line(input_device + "/id/vendor") != vendor ||
      read_first_line(input_device + "/id/product") != product)
    {
      continue;
    }
    // Resolving the symbolic links gives one spelling per device folder, which the comparison with
    // other slots' paths below relies on. It is also the folder under which leds and power_supply
    // are looked up.
    std::error_code ec;
    const std::string hid_folder = fs::canonical(input_device + "/device", ec).string();
    if (ec || hid_folder.empty()) {
      continue;
    }
    // Two pads of the same model agree in name, vendor and product. A folder already cached by
    // another slot is passed over, so with slot 0 holding the folder of js0, slot 1 goes on to
    // js1.
    bool held_by_other = false;
    for (std::size_t other = 0; other < slots_.size(); ++other) {
      held_by_other = held_by_other ||
        (other != static_cast<std::size_t>(index) && slots_[other].sysfs_path == hid_folder);
    }
    if (held_by_other) {
      continue;
    }
    slot.sysfs_path = hid_folder;
    slot.mac = korvane_common::ascii_lower(read_first_line(input_device + "/uniq"));
    return true;
  }
  return false;
}

std::string ControllerManager::mac_of(int index)
{
  return locate_sysfs_device(index) ? slots_[static_cast<std::size_t>(index)].mac : std::string();
}

bool ControllerManager::set_led(
  std::uint8_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::string & error)
{
  error.clear();
  if (index >= slots_.size() || slots_[index].controller == nullptr) {
    error = "controller not connected";
    return false;
  }
  ControllerSlot & slot = slots_[index];
  // The kernel route is tried only when SDL refuses. The slot's colour is updated after a success
  // alone, so a failed request leaves the last colour that was set.
  const bool set = SDL_GameControllerSetLED(slot.controller, r, g, b) == 0 ||
    set_led_via_kernel(index, r, g, b);
  if (set) {
    slot.led_r = r;
    slot.led_g = g;
    slot.led_b = b;
    return true;
  }
  error = std::string("light bar not settable (sdl: ") + SDL_GetError() +
    "; kernel leds missing or not writable)";
  print_line("LED not set: " + error);
  return false;
}

// Handles both LED layouts: one LED per colour, or a single multicolour LED. Succeeds only when at
// least one colour LED was found and all colour writes worked; the :global switch affects neither
// condition.
bool ControllerManager::set_led_via_kernel(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
  if (!locate_sysfs_device(index)) {
    return false;
  }
  const std::string & folder = slots_[static_cast<std::size_t>(index)].sysfs_path;
  int count = 0;
  bool ok = true;
  for (const fs::path & entry : folder_entries(folder + "/leds")) {
    const std::string led = entry.string();
    const std::string name = entry.filename().string();
    // -1 means the name is not a single colour's; 0 would not do, as it is a real value that turns
    // a colour off.
    int value = -1;
    if (ends_with(name, ":red")) {
      value = r;
    } else if (ends_with(name, ":green")) {
      value = g;
    } else if (ends_with(name, ":blue")) {
      value = b;
    }
    if (value >= 0) {
      const bool written = write_text(led + "/brightness", scaled_brightness(led, value));
      ok = ok && written;
      ++count;
    } else if (ends_with(name, ":global")) {
      write_text(led + "/brightness", "1");  // switches the colour LEDs on; not a colour
    } else if (ends_with(name, ":rgb:indicator")) {
      const bool intensity = write_text(led + "/multi_intensity",
          std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b));
      // The brightness of a multicolour LED scales all its intensities, so it is set to the
      // maximum to show the colour as requested.
      const bool brightness =
        write_text(led + "/brightness", read_first_line(led + "/max_brightness"));
      ok = ok && intensity && brightness;
      ++count;
    }
  }
  return count >= 1 && ok;
}

bool ControllerManager::start_rumble(
  std::uint8_t index, std::uint16_t low, std::uint16_t high, std::uint32_t duration_ms,
  std::string & error)
{
  if (index < slots_.size()) {
    error.clear();
    if (slots_[index].controller != nullptr) {
      if (SDL_GameControllerRumble(slots_[index].controller, low, high, duration_ms) == 0) {
        return true;
      }
      const std::string sdl_error = SDL_GetError();
      error = sdl_error.empty() ? "unknown SDL error" : sdl_error;
      return false;
    }
  }
  // Reached both for an index beyond the table and for a slot that is empty.
  error = "controller not connected";
  return false;
}

// SDL's level comes first, and sysfs is asked only when that is unknown, replacing both name and
// percentage. A wired pad therefore reports "WIRED" and -1 without a lookup; if sysfs has nothing
// either, the result is "UNKNOWN" and -1.
void ControllerManager::power_report(int index, std::string & level_name, std::int32_t & percent)
{
  int level = SDL_JOYSTICK_POWER_UNKNOWN;
  if (valid_index(index) && slots_[static_cast<std::size_t>(index)].joystick != nullptr) {
    level = testing::sdl_calls().current_power_level(
      slots_[static_cast<std::size_t>(index)].joystick);
  }
  level_name = power_level_name(level);
  percent = battery_approx_percent(level);
  if (level == SDL_JOYSTICK_POWER_UNKNOWN) {
    std::int32_t capacity = 0;
    std::string status;
    if (battery_from_sysfs(index, capacity, status)) {
      percent = capacity;
      level_name = status;
    }
  }
}

// The first supply whose capacity starts with a digit decides; missing or negative capacities are
// skipped. The outputs are written only when such a supply is found.
bool ControllerManager::battery_from_sysfs(int index, std::int32_t & percent, std::string & status)
{
  if (!locate_sysfs_device(index)) {
    return false;
  }
  const std::string & folder = slots_[static_cast<std::size_t>(index)].sysfs_path;
  for (const fs::path & entry : folder_entries(folder + "/power_supply")) {
    const std::string supply = entry.string();
    const std::string capacity = read_first_line(supply + "/capacity");
    if (capacity.empty() || capacity[0] < '0' || capacity[0] > '9') {
      continue;
    }
    // The text starts with a digit, so a number too large for an int is far above 100.
    percent = std::clamp(korvane_common::leading_int(capacity).value_or(100), 0, 100);
    status = read_first_line(supply + "/status");
    // Brings the kernel's wording into the style of the SDL level names: "Not charging" becomes
    // "NOT_CHARGING".
    for (char & c : status) {
      if (c == ' ') {
        c = '_';
      } else if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    if (status.empty()) {
      status = "BATTERY";
    }
    return true;
  }
  return false;
}

// Handles are closed before SDL_Quit, each haptic one ahead of its controller. Clearing both flags
// makes pump_events do nothing afterwards and keeps the destructor from shutting down twice.
void ControllerManager::close_all()
{
  for (ControllerSlot & slot : slots_) {
    if (slot.haptic != nullptr) {
      SDL_HapticClose(slot.haptic);
    }
    if (slot.controller != nullptr) {
      SDL_GameControllerClose(slot.controller);
    }
  }
  slots_.clear();
  SDL_Quit();
  sdl_ready_ = false;
  sdl_started_ = false;
}

}  // namespace korvane_padbridge
