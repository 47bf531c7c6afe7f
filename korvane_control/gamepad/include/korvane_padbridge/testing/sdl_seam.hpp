// The few SDL calls that a virtual joystick cannot drive (touchpad fingers, motion sensors,
// the power level), gathered in one table so that tests can stand in for them. The manager
// always calls SDL through this table; outside a test it holds SDL's own functions.
#pragma once

#include <SDL.h>

#include <functional>

namespace korvane_padbridge
{
namespace testing
{

struct SdlCalls
{
  std::function<int(SDL_GameController *, int touchpad, int finger, Uint8 * state, float * x,
    float * y, float * pressure)> get_touchpad_finger;
  std::function<SDL_bool(SDL_GameController *, SDL_SensorType)> has_sensor;
  std::function<int(SDL_GameController *, SDL_SensorType, SDL_bool enabled)> set_sensor_enabled;
  std::function<SDL_JoystickPowerLevel(SDL_Joystick *)> current_power_level;
};

/// SDL's own functions.
SdlCalls sdl_defaults();

/// The table in use.
const SdlCalls & sdl_calls();

/// Puts `calls` in place for its lifetime and the previous table back afterwards. A member
/// left empty keeps SDL's own function.
class ScopedSdlCalls
{
public:
  explicit ScopedSdlCalls(SdlCalls calls);
  ~ScopedSdlCalls();
  ScopedSdlCalls(const ScopedSdlCalls &) = delete;
  ScopedSdlCalls & operator=(const ScopedSdlCalls &) = delete;

private:
  SdlCalls previous_;
};

}  // namespace testing
}  // namespace korvane_padbridge
