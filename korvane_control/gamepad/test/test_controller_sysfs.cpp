// The per-slot operations: the sysfs device look-up, light bar (SDL and the kernel's LED
// class), power report and battery, rumble.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvane_padbridge/file_text.hpp"
#include "pad_fixture.hpp"

namespace pad_test
{
namespace
{

using korvane_padbridge::scaled_brightness;
using korvane_padbridge::testing::ScopedSdlCalls;
using korvane_padbridge::testing::SdlCalls;

// Gathers the slot's stored channels into one value, so a single comparison covers the three and a
// mismatch prints them together.
std::array<int, 3> colour(const ControllerSlot & slot)
{
  return {slot.led_r, slot.led_g, slot.led_b};
}

// Starts each test with one connected virtual pad in slot 0 and no matching sysfs device. The
// tests add devices themselves, and may do so after the pad is connected because the look-up
// happens on demand.
class SlotOperations : public PadTest
{
protected:
  void SetUp() override
  {
    start();
    connect_pad();
  }

  // A fake device matching slot 0 with the given MAC; its HID folder.
  std::string add_device(const std::string & entry = "js0",
    const std::string & hid = "0005:054C:09CC.0001", const std::string & uniq = "AA:BB:CC:DD:EE:FF")
  {
    // device_of supplies the fields that make the entry match slot 0; only the MAC source is
    // replaced. It is given in capitals so the tests can see mac_of return it in lower case.
    InputDevice device = device_of(0, entry, hid);
    device.uniq = uniq;
    return sysfs.add(device);
  }

  // The manager stores the folder with links resolved, so the expected path is resolved as well.
  // std::filesystem::canonical throws for a missing path, so this has to be called while the
  // folder exists.
  static std::string canonical(const std::string & path)
  {
    return std::filesystem::canonical(path).string();
  }
};

TEST_F(SlotOperations, LocatedFolderIsCachedWhileItExists)
{
  const std::string first = add_device();
  // Nothing located the device before this call: mac_of runs the search itself and leaves the
  // folder in the slot.
  EXPECT_EQ(manager.mac_of(0), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(slot(0).sysfs_path, canonical(first));

  // Nothing is re-read while the folder stays.
  write_text(sysfs.root() + "/devices/0005:054C:09CC.0001/input/input_js0/uniq", "00:00\n");
  // The uniq file now says 00:00, so the old address can only come from the slot's stored copy.
  EXPECT_EQ(manager.mac_of(0), "aa:bb:cc:dd:ee:ff");

  // The folder vanished: searched again, and another matching device is found.
  std::filesystem::remove_all(first);
  const std::string second = add_device("js1", "0005:054C:09CC.0002", "11:22:33:44:55:6A");
  EXPECT_EQ(manager.mac_of(0), "11:22:33:44:55:6a");
  EXPECT_EQ(slot(0).sysfs_path, canonical(second));

  std::filesystem::remove_all(second);
  // With no device left, the failed search also clears the stored folder and MAC, so a vanished
  // pad's address is not handed out again.
  EXPECT_EQ(manager.mac_of(0), "");
  EXPECT_FALSE(manager.locate_sysfs_device(0));
  EXPECT_EQ(slot(0).sysfs_path, "");
}

TEST_F(SlotOperations, EntriesThatDoNotMatchAreNotLocated)
{
  // One way in which an entry fails to match. name_suffix is added to the pad's real name, and
  // dangling makes the HID link point nowhere.
  struct Case
  {
    const char * label;
    std::string entry;
    std::string name_suffix;
    std::string vendor;
    std::string product;
    bool dangling;
  };
  // A device that would match in full. The rows change one property at a time, so a row that is
  // located points straight at the check that let it through.
  const InputDevice pad = device_of(0, "js0", "hid");
  for (const Case & c : std::vector<Case>{
      {"name differs", "js0", " 2", pad.vendor, pad.product, false},
      {"vendor differs", "js0", "", "054d", pad.product, false},
      {"product differs", "js0", "", pad.vendor, "09cd", false},
      {"not a joystick entry", "event3", "", pad.vendor, pad.product, false},
      {"HID link dangles", "js0", "", pad.vendor, pad.product, true}})
  {
    SCOPED_TRACE(c.label);
    InputDevice device = pad;
    device.entry = c.entry;
    device.name += c.name_suffix;
    device.vendor = c.vendor;
    device.product = c.product;
    device.dangling = c.dangling;
    device.uniq = "AA:BB:CC:DD:EE:FF";
    sysfs.add(device);
    EXPECT_FALSE(manager.locate_sysfs_device(0));
    EXPECT_EQ(manager.mac_of(0), "");
    // Both trees go before the next row, or an entry left over from this one could take part in
    // the next search.
    std::filesystem::remove_all(sysfs.root() + "/class");
    std::filesystem::remove_all(sysfs.root() + "/devices");
  }
  // The list holds slot 0 alone, so -1 and 1 lie on either side of it. Both are answered with
  // false.
  EXPECT_FALSE(manager.locate_sysfs_device(-1));
  EXPECT_FALSE(manager.locate_sysfs_device(1));
}

TEST_F(SlotOperations, TwoIdenticalPadsGetDifferentFolders)
{
  connect_pad();
  // The precondition of this test: with equal names the name cannot tell the pads apart, so the
  // search has to pass over a folder that another slot already holds.
  ASSERT_EQ(slot(1).name, slot(0).name);
  add_device("js0", "0005:054C:09CC.0001", "AA:AA:AA:AA:AA:01");
  add_device("js1", "0005:054C:09CC.0002", "AA:AA:AA:AA:AA:02");

  ASSERT_TRUE(manager.locate_sysfs_device(0));
  ASSERT_TRUE(manager.locate_sysfs_device(1));
  // Which pad gets which folder is left open. The rule checked is that two slots never share one,
  // since a shared folder would send one pad's light and battery requests to the other.
  EXPECT_NE(slot(0).sysfs_path, slot(1).sysfs_path);
  EXPECT_NE(slot(0).mac, slot(1).mac);
}

#if SDL_VERSION_ATLEAST(2, 24, 0)
// Puts a virtual pad in slot 0 whose light and rumble callbacks write into the recorder, so the
// tests see what reaches the device through SDL. Such callbacks need the virtual joystick
// description that came with SDL 2.24.
class RecordingPad : public PadTest
{
protected:
  void SetUp() override
  {
    start();
    ASSERT_GE(attach_recording_pad(recorder), 0) << SDL_GetError();
    manager.pump_events();
    // Drops the connection messages, so a test that expects empty output sees its own calls alone.
    take_output();
    ASSERT_EQ(manager.slots().size(), 1u);
  }

  PadRecorder recorder;
};

TEST_F(RecordingPad, LightBarThroughSdl)
{
  // Starts with stale text to show that a success clears the error, not merely leaves it
  // untouched.
  std::string error = "old";
  EXPECT_TRUE(manager.set_led(0, 10, 20, 30, error));
  EXPECT_EQ(error, "");
  ASSERT_EQ(recorder.leds.size(), 1u);
  EXPECT_EQ(recorder.leds[0], (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(colour(slot(0)), (std::array<int, 3>{10, 20, 30}));
  EXPECT_EQ(take_output(), "");
}

TEST_F(RecordingPad, RumbleThroughSdl)
{
  std::string error = "old";
  EXPECT_TRUE(manager.start_rumble(0, 1000, 2000, 500, error));
  EXPECT_EQ(error, "");
  ASSERT_EQ(recorder.rumbles.size(), 1u);
  // The callback receives the two strengths only. SDL times the duration itself, so the 500 ms
  // cannot be seen here.
  EXPECT_EQ(recorder.rumbles[0], std::make_pair(1000, 2000));

  // Refused with SDL's error text cleared.
  recorder.result = -1;
  recorder.clear_error = true;
  // The strengths differ from those before because SDL does not pass a repeated pair to the
  // device; with 1000 and 2000 the refusal would not be reached.
  EXPECT_FALSE(manager.start_rumble(0, 3000, 4000, 500, error));
  // SDL reported failure but left no text, so a fixed one stands in and the caller still gets a
  // reason.
  EXPECT_EQ(error, "unknown SDL error");
  EXPECT_EQ(take_output(), "");
}
#endif

TEST_F(SlotOperations, RumbleRefusals)
{
  std::string error;
  // A virtual pad without a rumble callback.
  EXPECT_FALSE(manager.start_rumble(0, 1000, 2000, 100, error));
  EXPECT_EQ(error, "That operation is not supported");

  // Index 1 lies past the list. The same error comes back further down for slot 0 once its pad is
  // unplugged, so callers need not tell the two states apart.
  EXPECT_FALSE(manager.start_rumble(1, 1000, 2000, 100, error));
  EXPECT_EQ(error, "controller not connected");
  EXPECT_FALSE(manager.set_led(1, 1, 2, 3, error));
  EXPECT_EQ(error, "controller not connected");

  ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0);
  manager.pump_events();
  take_output();
  // The slot outlives its pad, so the calls below meet a free slot and not an index past the end.
  ASSERT_EQ(manager.slots().size(), 1u);
  EXPECT_FALSE(manager.start_rumble(0, 1000, 2000, 100, error));
  EXPECT_EQ(error, "controller not connected");
  EXPECT_FALSE(manager.set_led(0, 1, 2, 3, error));
  EXPECT_EQ(error, "controller not connected");
  EXPECT_EQ(take_output(), "");
}

TEST_F(SlotOperations, LightBarFallsBackToKernelLeds)
{
  const std::string hid = add_device();
  const std::string red = FakeSysfs::add_led(hid, "input9:red", std::string("255"));
  const std::string green = FakeSysfs::add_led(hid, "input9:green", std::string("1"));
  const std::string blue = FakeSysfs::add_led(hid, "input9:blue", std::nullopt);

  std::string error;
  // The plain virtual pad has no light callback, so SDL refuses and the kernel files are written.
  // Red has a maximum of 255 and keeps 200; green has 1, and 128 / 255 is just over one half and
  // rounds to 1; blue has no maximum file and gets 127 as it is.
  EXPECT_TRUE(manager.set_led(0, 200, 128, 127, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(read_text(red + "/brightness"), "200");
  EXPECT_EQ(read_text(green + "/brightness"), "1");
  EXPECT_EQ(read_text(blue + "/brightness"), "127");
  // The slot remembers the requested colour, not the scaled brightness: green stays 128 although
  // its LED got 1.
  EXPECT_EQ(colour(slot(0)), (std::array<int, 3>{200, 128, 127}));

  std::filesystem::remove_all(hid + "/leds");
  EXPECT_FALSE(manager.set_led(0, 1, 2, 3, error));
  const std::string text = "light bar not settable (sdl: That operation is not supported; "
    "kernel leds missing or not writable)";
  EXPECT_EQ(error, text);
  EXPECT_EQ(take_output(), "LED not set: " + text + "\n");
  // The failed request for 1, 2, 3 leaves the last colour that was set.
  EXPECT_EQ(colour(slot(0)), (std::array<int, 3>{200, 128, 127}));
}

TEST_F(SlotOperations, KernelLedFolders)
{
  struct Led
  {
    std::string name;
    std::optional<std::string> max;
    bool writable;
  };
  // set is the expected return value, and written lists files that must hold their text even where
  // set is false.
  struct Case
  {
    const char * label;
    std::vector<Led> leds;
    bool set;
    std::vector<std::pair<std::string, std::string>> written;  // file under leds/, text
  };
  // A global LED is switched on but cannot carry a colour, so alone it gives false. A multicolour
  // LED takes the three values in one file and its brightness goes to the maximum, 255. With
  // separate LEDs one failure makes the result false without stopping the others.
  for (const Case & c : std::vector<Case>{
      {"global alone counts for nothing", {{"pad:global", "1", true}}, false,
        {{"pad:global/brightness", "1"}}},
      {"multicolour indicator", {{"input3:rgb:indicator", "255", true}}, true,
        {{"input3:rgb:indicator/multi_intensity", "10 20 30"},
          {"input3:rgb:indicator/brightness", "255"}}},
      {"one colour not writable, the others still written",
        {{"p:red", "255", true}, {"p:green", "255", false}, {"p:blue", "255", true}}, false,
        {{"p:red/brightness", "10"}, {"p:blue/brightness", "30"}}},
      {"other LEDs are ignored", {{"p:white", "255", true}, {"p:player-1", "1", true}}, false,
        {}},
      {"no LED folders", {}, false, {}}})
  {
    SCOPED_TRACE(c.label);
    const std::string hid = add_device();
    std::filesystem::create_directories(hid + "/leds");
    for (const Led & led : c.leds) {
      const std::string folder = FakeSysfs::add_led(hid, led.name, led.max);
      if (!led.writable) {
        // A folder in the file's place makes the open fail for root too, which removing write
        // permission would not.
        std::filesystem::create_directory(folder + "/brightness");  // a write cannot open it
      }
    }
    EXPECT_EQ(manager.set_led_via_kernel(0, 10, 20, 30), c.set);
    for (const auto & [file, text] : c.written) {
      EXPECT_EQ(read_text(hid + "/leds/" + file), text) << file;
    }
    std::filesystem::remove_all(sysfs.root() + "/class");
    std::filesystem::remove_all(sysfs.root() + "/devices");
  }
  // Not located.
  EXPECT_FALSE(manager.set_led_via_kernel(0, 10, 20, 30));
  // The list has one slot, so index 5 has no pad and no folder; it gives false like the slot whose
  // device is gone.
  EXPECT_FALSE(manager.set_led_via_kernel(5, 10, 20, 30));
}

// The result is value * max / 255, rounded to the nearest whole number: for max 1, 128 gives 1 and
// 127 gives 0; for max 15, 17 gives exactly 1. A maximum that is missing, not a number, zero or
// negative leaves the value unscaled. The largest row, 2147483647 * 255, does not fit 32 bits, so
// the product needs a wider type.
TEST(ScaledBrightness, ValueScaledToTheLedMaximum)
{
  struct Case
  {
    std::optional<std::string> max;
    int value;
    std::string brightness;
  };
  for (const Case & c : std::vector<Case>{
      {std::string("1"), 128, "1"},
      {std::string("1"), 127, "0"},
      {std::string("0"), 200, "200"},
      {std::nullopt, 200, "200"},
      {std::string("abc"), 5, "5"},
      {std::string("-4"), 10, "10"},
      {std::string(" 7"), 255, "7"},
      {std::string("15 extra"), 17, "1"},
      {std::string("9000000"), 255, "9000000"},
      {std::string("9000000"), 1, "35294"},
      {std::string("2147483647"), 255, "2147483647"}})
  {
    SCOPED_TRACE(c.max.value_or("(missing)") + " " + std::to_string(c.value));
    scatter_test::TempFolder folder;
    // Without a maximum the file is not created at all, which is a different case from a file
    // whose text is not a number.
    if (c.max) {
      write_text(folder / "max_brightness", *c.max + "\n");
    }
    EXPECT_EQ(scaled_brightness(folder.path().string(), c.value), c.brightness);
  }
}

// A capacity counts when its text begins with a digit: "7%" reads as 7, while "-5" and " 5" are
// passed over, unlike max_brightness, where a leading blank is accepted. Values above 100, even
// beyond int, become 100. The status is put in capitals with blanks as underscores, and a missing
// or empty one becomes BATTERY.
TEST_F(SlotOperations, BatteryFromPowerSupplyClass)
{
  struct Supply
  {
    std::string name;
    std::optional<std::string> capacity;
    std::optional<std::string> status;
  };
  struct Case
  {
    const char * label;
    std::vector<Supply> supplies;
    bool found;
    int percent;
    std::string status;
  };
  for (const Case & c : std::vector<Case>{
      {"plain", {{"b", std::string("42"), std::string("Discharging")}}, true, 42, "DISCHARGING"},
      {"above 100", {{"b", std::string("150"), std::string("Full")}}, true, 100, "FULL"},
      {"spaces", {{"b", std::string("7%"), std::string("Not charging")}}, true, 7,
        "NOT_CHARGING"},
      {"empty status", {{"b", std::string("60"), std::string("")}}, true, 60, "BATTERY"},
      {"no status file", {{"b", std::string("60"), std::nullopt}}, true, 60, "BATTERY"},
      {"beyond int", {{"b", std::string("99999999999"), std::string("Full")}}, true, 100, "FULL"},
      {"unreadable capacities skipped",
        {{"a", std::string("abc"), std::string("Full")}, {"b", std::string("-5"), std::nullopt},
          {"c", std::string(""), std::nullopt}, {"d", std::nullopt, std::string("Full")},
          {"e", std::string(" 5"), std::nullopt}}, false, 0, ""},
      {"no supplies", {}, false, 0, ""}})
  {
    SCOPED_TRACE(c.label);
    const std::string hid = add_device();
    for (const Supply & s : c.supplies) {
      FakeSysfs::add_supply(hid, s.name, s.capacity, s.status);
    }
    std::int32_t percent = 0;
    std::string status;
    ASSERT_EQ(manager.battery_from_sysfs(0, percent, status), c.found);
    // The two outputs are compared after a success alone; what they hold after a failure is not
    // part of the check.
    if (c.found) {
      EXPECT_EQ(percent, c.percent);
      EXPECT_EQ(status, c.status);
    }
    std::filesystem::remove_all(sysfs.root() + "/class");
    std::filesystem::remove_all(sysfs.root() + "/devices");
  }
  std::int32_t percent = 0;
  std::string status;
  EXPECT_FALSE(manager.battery_from_sysfs(0, percent, status));  // not located
  EXPECT_FALSE(manager.battery_from_sysfs(3, percent, status));
}

// A supply with an unreadable capacity must not end the search, and the first readable one is
// taken without weighing it against the others.
TEST_F(SlotOperations, FirstQualifyingSupplyInDirectoryOrderWins)
{
  const std::string hid = add_device();
  FakeSysfs::add_supply(hid, "skipped", std::string("x"), std::string("Full"));
  FakeSysfs::add_supply(hid, "one", std::string("11"), std::string("Charging"));
  FakeSysfs::add_supply(hid, "two", std::string("22"), std::string("Discharging"));
  // The order the directory gives, not a sorted one.
  std::string first;
  // std::filesystem promises no order, so the test walks the folder itself to learn which of the
  // two readable supplies comes first, then expects 11 or 22 accordingly.
  for (const auto & entry : std::filesystem::directory_iterator(hid + "/power_supply")) {
    if (entry.path().filename() != "skipped") {
      first = entry.path().filename().string();
      break;
    }
  }
  std::int32_t percent = 0;
  std::string status;
  ASSERT_TRUE(manager.battery_from_sysfs(0, percent, status));
  EXPECT_EQ(percent, first == "one" ? 11 : 22);
  EXPECT_EQ(status, first == "one" ? "CHARGING" : "DISCHARGING");
}

TEST_F(SlotOperations, PowerReportFromSdlLevelOrBattery)
{
  // Held by reference in the lambda, so setting it inside the loop changes what the manager is
  // told next. It is an int so that a row can also give 9, which has no named level.
  int level = SDL_JOYSTICK_POWER_UNKNOWN;
  SdlCalls calls;
  calls.current_power_level = [&](SDL_Joystick *) {return static_cast<SDL_JoystickPowerLevel>(level);};
  ScopedSdlCalls seam(calls);

  struct Case
  {
    int level;
    bool battery;
    std::string name;
    int percent;
  };
  // The battery is consulted when SDL's level is UNKNOWN and not otherwise: with a 55 percent
  // supply present, LOW still reports 20 and WIRED still reports -1. Here -1 stands for a
  // percentage that is not known.
  for (const Case & c : std::vector<Case>{
      {SDL_JOYSTICK_POWER_UNKNOWN, false, "UNKNOWN", -1},
      {SDL_JOYSTICK_POWER_EMPTY, false, "EMPTY", 0},
      {SDL_JOYSTICK_POWER_LOW, false, "LOW", 20},
      {SDL_JOYSTICK_POWER_MEDIUM, false, "MEDIUM", 50},
      {SDL_JOYSTICK_POWER_FULL, false, "FULL", 90},
      {SDL_JOYSTICK_POWER_WIRED, false, "WIRED", -1},
      {SDL_JOYSTICK_POWER_MAX, false, "MAX", 100},
      {9, false, "UNKNOWN", -1},
      {SDL_JOYSTICK_POWER_UNKNOWN, true, "CHARGING", 55},
      {SDL_JOYSTICK_POWER_WIRED, true, "WIRED", -1},
      {SDL_JOYSTICK_POWER_LOW, true, "LOW", 20}})
  {
    SCOPED_TRACE(std::to_string(c.level) + (c.battery ? " with battery" : ""));
    if (c.battery) {
      FakeSysfs::add_supply(add_device(), "battery", std::string("55"), std::string("Charging"));
    }
    level = c.level;
    std::string name;
    std::int32_t percent = 0;
    manager.power_report(0, name, percent);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(percent, c.percent);
    std::filesystem::remove_all(sysfs.root() + "/class");
    std::filesystem::remove_all(sysfs.root() + "/devices");
  }

  // A slot without a joystick, and an index past the slots, have no level.
  level = SDL_JOYSTICK_POWER_FULL;
  std::string name;
  std::int32_t percent = 0;
  // The seam now answers FULL, which would read as 90, so UNKNOWN and -1 show that an index past
  // the list gets no level from SDL.
  manager.power_report(1, name, percent);
  EXPECT_EQ(name, "UNKNOWN");
  EXPECT_EQ(percent, -1);
}

// The qualified calls are the functions under test; the plain write_text and read_text are the
// tests' own helpers. Reading gives an empty text for a missing file as well as for a folder, so
// callers cannot tell these from an empty first line. Writing does not create missing parent
// folders.
TEST(FileText, WritesReportFailure)
{
  scatter_test::TempFolder folder;
  EXPECT_TRUE(korvane_padbridge::write_text(folder / "a", "1 2 3"));
  EXPECT_EQ(read_text(folder / "a"), "1 2 3");
  EXPECT_EQ(korvane_padbridge::read_first_line(folder / "a"), "1 2 3");
  write_text(folder / "b", "first\nsecond\n");
  EXPECT_EQ(korvane_padbridge::read_first_line(folder / "b"), "first");
  EXPECT_EQ(korvane_padbridge::read_first_line(folder / "missing"), "");
  EXPECT_EQ(korvane_padbridge::read_first_line(folder.path().string()), "");
  EXPECT_FALSE(korvane_padbridge::write_text(folder / "missing/a", "1"));
  EXPECT_FALSE(korvane_padbridge::write_text(folder.path().string(), "1"));
  EXPECT_TRUE(korvane_padbridge::ends_with("input3:rgb:indicator", ":rgb:indicator"));
  // The text is shorter than the suffix, so the lengths have to be compared before any characters
  // are.
  EXPECT_FALSE(korvane_padbridge::ends_with("red", ":red"));
}

}  // namespace
}  // namespace pad_test
