// A fake sysfs tree for the gamepad bridge (real folders and symbolic links in a temporary
// folder), shared by the tests and the benchmark.
#pragma once

#include <SDL.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "../../test_support/scatter_fixtures.hpp"

namespace pad_test
{

namespace fs = std::filesystem;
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

}  // namespace pad_test
