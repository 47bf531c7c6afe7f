// Controllers coming and going through SDL's events, touchpad motion, start-up and the mapping
// file, with virtual pads.
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "pad_fixture.hpp"

namespace pad_test
{
namespace
{

using korvane_padbridge::testing::ScopedSdlCalls;
using korvane_padbridge::testing::SdlCalls;

// Checks a slot that an unplug has emptied: handles null, texts empty, touch values back at zero.
// The colour channels are tested by their sum, which for channels that are not negative is 0
// exactly when all three are 0.
void expect_free(const ControllerSlot & slot)
{
  EXPECT_EQ(slot.controller, nullptr);
  EXPECT_EQ(slot.joystick, nullptr);
  EXPECT_EQ(slot.haptic, nullptr);
  EXPECT_EQ(slot.name, "");
  EXPECT_EQ(slot.sysfs_path, "");
  EXPECT_EQ(slot.mac, "");
  EXPECT_EQ(slot.touch, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(slot.led_r + slot.led_g + slot.led_b, 0);
}

using ControllerEvents = PadTest;

TEST_F(ControllerEvents, PadAttachedAfterStartFillsSlotZero)
{
  start();
  for (const auto & [hint, value] : std::vector<std::pair<const char *, const char *>>{
      {SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "1"}, {SDL_HINT_JOYSTICK_HIDAPI, "0"},
      {SDL_HINT_JOYSTICK_HIDAPI_PS4, "0"}, {SDL_HINT_JOYSTICK_HIDAPI_PS4_RUMBLE, "0"},
      {SDL_HINT_JOYSTICK_RAWINPUT, "0"}, {SDL_HINT_NO_SIGNAL_HANDLERS, "1"}})
  {
    // SDL gives null for a hint that was not set, so this check ends the test with the hint's name
    // before the values are compared.
    ASSERT_NE(SDL_GetHint(hint), nullptr) << hint;
    EXPECT_STREQ(SDL_GetHint(hint), value) << hint;
  }

  const int device = attach_pad();
  ASSERT_GE(device, 0) << SDL_GetError();
  // Name and instance ID are taken while the device index still points at this pad. An index can
  // shift as devices come and go; the instance ID stays with the pad and is what
  // find_slot_by_instance takes.
  const std::string name = SDL_JoystickNameForIndex(device);
  const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(device);
  // Attaching alone fills no slot: the added event waits in SDL until the pump handles it, opens
  // the pad and prints the lines checked next.
  manager.pump_events();

  EXPECT_EQ(take_output(),
    "No Accelerometer!\nNo Gyroscope!\nController connected in slot 0: " + name + "\n");
  ASSERT_EQ(manager.slots().size(), 1u);
  EXPECT_NE(slot(0).controller, nullptr);
  EXPECT_EQ(slot(0).joystick, SDL_GameControllerGetJoystick(slot(0).controller));
  EXPECT_EQ(slot(0).name, name);
  // Until a touchpad event arrives the values are 0.0, not the -1.0 that marks a finger as not
  // down.
  EXPECT_EQ(slot(0).touch, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(slot(0).sysfs_path, "");
  EXPECT_EQ(manager.find_slot_by_instance(instance), 0);
  EXPECT_EQ(manager.find_slot_by_instance(instance + 100), -1);
}

TEST_F(ControllerEvents, PresentSensorsAreAnnouncedAndEnabled)
{
  std::vector<std::pair<SDL_GameController *, SDL_SensorType>> enabled;
  SdlCalls calls;
  // A virtual pad has neither sensor, as the previous test's output shows, so the seam claims
  // both. It must be in place before the pump opens the pad.
  calls.has_sensor = [](SDL_GameController *, SDL_SensorType) {return SDL_TRUE;};
  calls.set_sensor_enabled = [&](SDL_GameController * c, SDL_SensorType type, SDL_bool on) {
      EXPECT_EQ(on, SDL_TRUE);
      enabled.emplace_back(c, type);
      return 0;
    };
  ScopedSdlCalls seam(calls);
  start();
  const int device = attach_pad();
  const std::string name = SDL_JoystickNameForIndex(device);
  manager.pump_events();

  EXPECT_EQ(take_output(),
    "Has Accelerometer!\nHas Gyroscope!\nController connected in slot 0: " + name + "\n");
  // The size is asserted before the indexing below. The recorded pairs pin the controller as well
  // as the order, accelerometer before gyroscope.
  ASSERT_EQ(enabled.size(), 2u);
  EXPECT_EQ(enabled[0], std::make_pair(slot(0).controller, SDL_SENSOR_ACCEL));
  EXPECT_EQ(enabled[1], std::make_pair(slot(0).controller, SDL_SENSOR_GYRO));
}

TEST_F(ControllerEvents, ThirdPadIsIgnoredWhileTwoSlotsAreTaken)
{
  start();
  connect_pad();
  connect_pad();
  // A copy, so the comparison below is with the slots as they were before the third pad came.
  const std::vector<ControllerSlot> before = manager.slots();
  ASSERT_EQ(before.size(), 2u);

  // The first two pads hold device indices 0 and 1, so this one gets 2, the number that the
  // refusal message prints.
  ASSERT_EQ(attach_pad(), 2);
  manager.pump_events();

  EXPECT_EQ(take_output(), "Controller limit (2) reached; ignoring device 2\n");
  ASSERT_EQ(manager.slots().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(slot(i).controller, before[static_cast<std::size_t>(i)].controller);
    EXPECT_EQ(slot(i).name, before[static_cast<std::size_t>(i)].name);
  }
}

TEST_F(ControllerEvents, UnplugFreesItsSlotInPlaceAndTheNextPadTakesIt)
{
  start();
  connect_pad();
  connect_pad();
  SDL_GameController * second = slot(1).controller;
  // The second pad is followed by its instance ID because detaching device 0 moves it down in
  // SDL's device order.
  const SDL_JoystickID second_instance = SDL_JoystickInstanceID(slot(1).joystick);

  ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0) << SDL_GetError();
  manager.pump_events();

  EXPECT_EQ(take_output(), "Controller in slot 0 disconnected\n");
  // The list keeps its length and the second pad stays at index 1. Erasing the freed entry instead
  // would silently renumber the pad behind it.
  ASSERT_EQ(manager.slots().size(), 2u);
  expect_free(slot(0));
  EXPECT_EQ(slot(1).controller, second);
  EXPECT_EQ(manager.find_slot_by_instance(second_instance), 1);

  // A removal for an instance no slot serves changes nothing.
  push_event(SDL_JOYDEVICEREMOVED, second_instance + 100);
  manager.pump_events();
  EXPECT_EQ(take_output(), "");

  const int device = attach_pad();
  const std::string name = SDL_JoystickNameForIndex(device);
  manager.pump_events();
  EXPECT_EQ(take_output(),
    "No Accelerometer!\nNo Gyroscope!\nController connected in slot 0: " + name + "\n");
  EXPECT_NE(slot(0).controller, nullptr);
  EXPECT_EQ(slot(1).controller, second);
}

TEST_F(ControllerEvents, JoystickWithoutMappingIsNotAGamepad)
{
  start();
  // SDL has no mapping for a joystick of unknown type, yet it still announces the device with a
  // joystick added event. The pump therefore has to turn it away itself, and makes no slot for it.
  ASSERT_GE(attach_pad(SDL_JOYSTICK_TYPE_UNKNOWN), 0);
  manager.pump_events();
  EXPECT_EQ(take_output(), "Controller is not a gamepad!\n");
  EXPECT_TRUE(manager.slots().empty());
}

TEST_F(ControllerEvents, RepeatedAddedEventForServedDeviceIsSilent)
{
  start();
  connect_pad();
  SDL_GameController * served = slot(0).controller;

  // For an added event SDL's device field is a device index, here 0, whereas removal and touchpad
  // events carry an instance ID.
  push_event(SDL_JOYDEVICEADDED, 0);
  manager.pump_events();

  EXPECT_EQ(take_output(), "");
  ASSERT_EQ(manager.slots().size(), 1u);
  EXPECT_EQ(slot(0).controller, served);
}

TEST_F(ControllerEvents, TouchpadMotionRefreshesBothFingers)
{
  // Finger states the seam reports: down, x, y, and whether the read succeeds.
  struct Finger
  {
    Uint8 state;
    float x;
    float y;
    int result;
  };
  std::array<Finger, 2> fingers{};
  bool use_seam = false;
  SdlCalls calls;
  // The lambda holds fingers and use_seam by reference, so the steps below change what the next
  // read returns without installing the seam again.
  calls.get_touchpad_finger = [&](SDL_GameController * c, int touchpad, int finger,
      Uint8 * state, float * x, float * y, float * pressure) {
      // Until the switch is on, the call goes through to SDL, so the first motion meets SDL's real
      // failure for a pad without a touchpad.
      if (!use_seam) {
        return SDL_GameControllerGetTouchpadFinger(c, touchpad, finger, state, x, y, pressure);
      }
      EXPECT_EQ(touchpad, 0);
      const Finger & f = fingers.at(static_cast<std::size_t>(finger));
      *state = f.state;
      *x = f.x;
      *y = f.y;
      *pressure = 0.5f;
      return f.result;
    };
  ScopedSdlCalls seam(calls);
  start();
  connect_pad();
  const SDL_JoystickID instance = SDL_JoystickInstanceID(slot(0).joystick);
  const auto motion = [&] {
      push_event(SDL_CONTROLLERTOUCHPADMOTION, instance);
      manager.pump_events();
    };

  // A virtual pad has no touchpad: SDL cannot read a finger, so neither is down.
  motion();
  EXPECT_EQ(slot(0).touch, (std::array<float, 4>{-1.0f, -1.0f, -1.0f, -1.0f}));

  use_seam = true;
  fingers = {Finger{1, 0.25f, 0.75f, 0}, Finger{0, 0.5f, 0.5f, 0}};
  motion();
  // The values run x, y of finger 0, then x, y of finger 1. Finger 1 reported 0.5, 0.5 with state
  // 0, so its coordinates give way to -1.
  EXPECT_EQ(slot(0).touch, (std::array<float, 4>{0.25f, 0.75f, -1.0f, -1.0f}));

  // Both lifted, but no motion event came: the last coordinates stay.
  fingers = {Finger{0, 0.0f, 0.0f, 0}, Finger{0, 0.0f, 0.0f, 0}};
  manager.pump_events();
  EXPECT_EQ(slot(0).touch, (std::array<float, 4>{0.25f, 0.75f, -1.0f, -1.0f}));

  // A finger whose read fails counts as not down, whatever state it left behind.
  fingers = {Finger{1, 0.1f, 0.2f, -1}, Finger{1, 0.3f, 0.4f, 0}};
  motion();
  EXPECT_EQ(slot(0).touch, (std::array<float, 4>{-1.0f, -1.0f, 0.3f, 0.4f}));

  // Motion of a device no slot serves touches nothing.
  push_event(SDL_CONTROLLERTOUCHPADMOTION, instance + 100);
  manager.pump_events();
  EXPECT_EQ(slot(0).touch, (std::array<float, 4>{-1.0f, -1.0f, 0.3f, 0.4f}));
  EXPECT_EQ(take_output(), "");
}

TEST_F(ControllerEvents, FailedStartLeavesThePumpInert)
{
  // SDL cannot open an audio driver of this name, which makes the manager's whole start-up fail
  // although nothing is wrong with the joystick part.
  setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
  manager.init_sdl();
  EXPECT_EQ(take_output(), "Could not initialize SDL\nAudio target 'nosuchdriver' not available\n");
  EXPECT_FALSE(manager.sdl_ready());

  // With SDL's joysticks started by hand, a pad's added event stays queued: the pump never
  // takes it.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  ASSERT_GE(attach_pad(), 0);
  // Moves the pending device event into SDL's queue without the manager, so the count below
  // depends on whether the manager's pump removes it.
  SDL_PumpEvents();
  manager.pump_events();
  SDL_Event event;
  // Peeking leaves the queue as it is and returns the number of events found, here the single
  // added event.
  EXPECT_EQ(SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_JOYDEVICEADDED, SDL_JOYDEVICEADDED), 1);
  EXPECT_TRUE(manager.slots().empty());
  EXPECT_EQ(take_output(), "");
}

// The mapping file is read from the working folder, else from its src/ folder.
TEST(ControllerMappings, FileInWorkingFolderThenSrc)
{
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  // The count of SDL's own mappings is the baseline. SDL is shut down again so that the manager in
  // the loop makes its own start.
  const int built_in = SDL_GameControllerNumMappings();
  SDL_Quit();

  const std::string cwd_guid = "030000004b6f7276616e650001000000";
  const std::string src_guid = "030000004b6f7276616e650002000000";
  // One line in SDL's mapping format: GUID, name, button bindings, platform. SDL skips lines of a
  // file that name another platform, so the added counts below hold on Linux.
  const auto line = [](const std::string & guid) {
      return guid + ",Korvane Test Pad,a:b0,b:b1,x:b2,y:b3,platform:Linux,\n";
    };
  const auto mapped = [](const std::string & guid) {
      // SDL returns an allocated text, or null when the GUID has no mapping. SDL_free accepts
      // both.
      char * mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid.c_str()));
      const bool found = mapping != nullptr;
      SDL_free(mapping);
      return found;
    };

  struct Case
  {
    const char * label;
    bool in_cwd;
    bool in_src;
    int added;
  };
  // With a null buffer getcwd allocates the text, so it is released with std::free after the loop.
  const char * const previous_cwd = getcwd(nullptr, 0);
  for (const Case & c : std::vector<Case>{
      {"working folder", true, false, 1},
      {"src only", false, true, 1},
      {"both: the working folder's alone", true, true, 1},
      {"none", false, false, 0}})
  {
    SCOPED_TRACE(c.label);
    scatter_test::TempFolder folder;
    std::filesystem::create_directory(folder.path() / "src");
    if (c.in_cwd) {
      write_text(folder / "gamecontrollerdb.txt", line(cwd_guid));
    }
    if (c.in_src) {
      write_text(folder / "src/gamecontrollerdb.txt", line(src_guid));
    }
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    std::ostringstream out;
    ControllerManager manager(folder.path().string(), out);
    manager.init_sdl();
    ASSERT_TRUE(manager.sdl_ready());
    EXPECT_EQ(SDL_GameControllerNumMappings(), built_in + c.added);
    EXPECT_EQ(mapped(cwd_guid), c.in_cwd);
    // The two files are alternatives and are not merged: with both present the src mapping stays
    // unknown and the count grows by 1, not 2.
    EXPECT_EQ(mapped(src_guid), c.in_src && !c.in_cwd);
    EXPECT_EQ(out.str(), "");
    // Closing takes SDL down, so the mappings of one row do not raise the count of the next.
    manager.close_all();
    EXPECT_FALSE(manager.sdl_ready());
    // Steps out of the row's folder before its TempFolder goes out of scope, and gives the next
    // row the same starting point.
    ASSERT_EQ(chdir(previous_cwd), 0);
  }
  std::free(const_cast<char *>(previous_cwd));
}

}  // namespace
}  // namespace pad_test
