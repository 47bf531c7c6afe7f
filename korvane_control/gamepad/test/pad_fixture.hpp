// The gamepad tests' fixture: SDL with the dummy audio driver, virtual pads, a manager whose
// lines go to a string, and a fake sysfs tree.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fake_sysfs.hpp"
#include "korvane_padbridge/controller_manager.hpp"
#include "korvane_padbridge/testing/sdl_seam.hpp"

namespace pad_test
{

using korvane_padbridge::ControllerManager;
using korvane_padbridge::ControllerSlot;

// Everything the peer of a connection reads until the other end closes it (or a read fails).
inline std::string read_to_end(int fd)
{
  std::string bytes;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) {
      ADD_FAILURE() << "the connection was not closed within 5 s";
      return bytes;
    }
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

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
  // A virtual game controller with a PS4 pad's vendor and product ids.
  struct VirtualPad
  {
    const char * name = "Recording Pad";
    Uint16 buttons = 15;
    PadRecorder * recorder = nullptr;  // receives light bar and rumble when set
  };

  static int attach_virtual_pad(const VirtualPad & pad)
  {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = pad.buttons;
    desc.vendor_id = 0x054c;
    desc.product_id = 0x09cc;
    desc.name = pad.name;
    if (pad.recorder == nullptr) {
      return SDL_JoystickAttachVirtualEx(&desc);
    }
    desc.userdata = pad.recorder;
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

  // A virtual game controller whose light bar and rumble report to `recorder`.
  static int attach_recording_pad(PadRecorder & recorder)
  {
    VirtualPad pad;
    pad.recorder = &recorder;
    return attach_virtual_pad(pad);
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
