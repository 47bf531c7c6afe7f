// The gamepad tests' fixture: SDL with the dummy audio driver, virtual pads, a manager whose
// lines go to a string, and a fake sysfs tree (real folders and symbolic links) in a
// temporary folder.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../route_builders/scatter/test/scatter_fixtures.hpp"
#include "korvane_padbridge/controller_manager.hpp"
#include "korvane_padbridge/testing/sdl_seam.hpp"

namespace pad_test
{

namespace fs = std::filesystem;
using korvane_padbridge::ControllerManager;
using korvane_padbridge::ControllerSlot;
using scatter_test::write_text;
using scatter_test::read_text;

inline std::string hex4(Uint16 value)
{
  char text[8];
  std::snprintf(text, sizeof(text), "%04x", static_cast<unsigned>(value));
  return text;
}

// An input device as the kernel shows it: class/input/<entry>/device is the input folder
// (name, id/vendor, id/product, uniq), whose `device` link leads to the HID folder.
struct InputDevice
{
  std::string entry = "js0";
  std::string name;
  std::string vendor = "0000";
  std::string product = "0000";
  std::string uniq;
  std::string hid = "0005:054C:09CC.0001";  // the HID folder's name under devices/
  bool dangling = false;  // the HID link points at nothing
};

class FakeSysfs
{
public:
  std::string root() const {return folder_.path().string();}

  // Adds the device and returns its HID folder.
  std::string add(const InputDevice & device)
  {
    const fs::path hid = folder_.path() / "devices" / device.hid;
    const fs::path input = hid / "input" / ("input_" + device.entry);
    fs::create_directories(input / "id");
    write_text((input / "name").string(), device.name + "\n");
    write_text((input / "id" / "vendor").string(), device.vendor + "\n");
    write_text((input / "id" / "product").string(), device.product + "\n");
    write_text((input / "uniq").string(), device.uniq + "\n");
    fs::create_directory_symlink(device.dangling ? hid / "missing" : hid, input / "device");
    const fs::path entry = folder_.path() / "class" / "input" / device.entry;
    fs::create_directories(entry);
    fs::create_directory_symlink(input, entry / "device");
    return hid.string();
  }

  // An LED folder under the HID folder; no max_brightness file when `max` is absent.
  static std::string add_led(const std::string & hid, const std::string & name,
    std::optional<std::string> max)
  {
    const fs::path led = fs::path(hid) / "leds" / name;
    fs::create_directories(led);
    if (max) {
      write_text((led / "max_brightness").string(), *max + "\n");
    }
    return led.string();
  }

  // A power-supply folder under the HID folder; no file for an absent text.
  static void add_supply(const std::string & hid, const std::string & name,
    std::optional<std::string> capacity, std::optional<std::string> status)
  {
    const fs::path supply = fs::path(hid) / "power_supply" / name;
    fs::create_directories(supply);
    if (capacity) {
      write_text((supply / "capacity").string(), *capacity + "\n");
    }
    if (status) {
      write_text((supply / "status").string(), *status + "\n");
    }
  }

private:
  scatter_test::TempFolder folder_;
};

// What the callbacks of a virtual pad received.
struct PadRecorder
{
  std::vector<std::vector<int>> leds;
  std::vector<std::pair<int, int>> rumbles;
  int result = 0;  // what every callback returns
  bool clear_error = false;  // the callbacks clear SDL's error text before returning
};

class PadTest : public ::testing::Test
{
protected:
  PadTest()
  {
    // SDL_Init starts audio; no sound device is wanted in a test.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }

  void TearDown() override
  {
    manager.close_all();
    EXPECT_TRUE(manager.slots().empty());
  }

  // init_sdl, then drops the start-up events and lines.
  void start()
  {
    manager.init_sdl();
    ASSERT_TRUE(manager.sdl_ready());
    manager.pump_events();
    take_output();
  }

  std::string take_output()
  {
    const std::string text = out.str();
    out.str("");
    return text;
  }

  // A plain virtual game controller (or joystick of `type`); its device index.
  static int attach_pad(SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER)
  {
    return SDL_JoystickAttachVirtual(type, 6, 15, 1);
  }

#if SDL_VERSION_ATLEAST(2, 24, 0)
  // A virtual game controller whose light bar and rumble report to `recorder`.
  static int attach_recording_pad(PadRecorder & recorder)
  {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.vendor_id = 0x054c;
    desc.product_id = 0x09cc;
    desc.name = "Recording Pad";
    desc.userdata = &recorder;
    desc.Rumble = [](void * data, Uint16 low, Uint16 high) {
        auto & r = *static_cast<PadRecorder *>(data);
        r.rumbles.emplace_back(low, high);
        if (r.clear_error) {
          SDL_ClearError();
        }
        return r.result;
      };
    desc.SetLED = [](void * data, Uint8 red, Uint8 green, Uint8 blue) {
        auto & r = *static_cast<PadRecorder *>(data);
        r.leds.push_back({red, green, blue});
        if (r.clear_error) {
          SDL_ClearError();
        }
        return r.result;
      };
    return SDL_JoystickAttachVirtualEx(&desc);
  }
#endif

  // Attaches a plain pad and serves it; its slot index.
  int connect_pad()
  {
    attach_pad();
    manager.pump_events();
    take_output();
    return static_cast<int>(manager.slots().size()) - 1;
  }

  const ControllerSlot & slot(int index) const
  {
    return manager.slots().at(static_cast<std::size_t>(index));
  }

  // The fake input device that matches the pad in `index`.
  InputDevice device_of(int index, const std::string & entry, const std::string & hid) const
  {
    InputDevice device;
    device.entry = entry;
    device.name = slot(index).name;
    device.vendor = hex4(SDL_JoystickGetVendor(slot(index).joystick));
    device.product = hex4(SDL_JoystickGetProduct(slot(index).joystick));
    device.hid = hid;
    return device;
  }

  static void push_event(Uint32 type, Sint32 which)
  {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_CONTROLLERTOUCHPADMOTION) {
      event.ctouchpad.which = which;
    } else {
      event.jdevice.which = which;
    }
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }

  FakeSysfs sysfs;
  std::ostringstream out;
  ControllerManager manager{sysfs.root(), out};
};

}  // namespace pad_test
