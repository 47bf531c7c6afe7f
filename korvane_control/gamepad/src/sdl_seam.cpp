/*
 * Keeps one process-wide table of SDL functions, read through sdl_calls() and replaced for the
 * lifetime of a ScopedSdlCalls. Each scope restores the table it found, so nested scopes must end
 * in reverse order.
 */
#include "korvane_padbridge/testing/sdl_seam.hpp"

#include <utility>

namespace korvane_padbridge
{
namespace testing
{
namespace
{

SdlCalls & current()
{
  static SdlCalls calls = sdl_defaults();
  return calls;
}

}  // namespace

SdlCalls sdl_defaults()
{
  SdlCalls calls;
  calls.get_touchpad_finger = SDL_GameControllerGetTouchpadFinger;
  calls.has_sensor = SDL_GameControllerHasSensor;
  calls.set_sensor_enabled = SDL_GameControllerSetSensorEnabled;
  calls.current_power_level = SDL_JoystickCurrentPowerLevel;
  return calls;
}

const SdlCalls & sdl_calls()
{
  return current();
}

ScopedSdlCalls::ScopedSdlCalls(SdlCalls calls)
: previous_(current())
{
  const SdlCalls defaults = sdl_defaults();
  // An empty entry gets the real SDL function, not an enclosing scope's replacement: setting
  // has_sensor alone leaves the other three real.
  if (!calls.get_touchpad_finger) {calls.get_touchpad_finger = defaults.get_touchpad_finger;}
  if (!calls.has_sensor) {calls.has_sensor = defaults.has_sensor;}
  if (!calls.set_sensor_enabled) {calls.set_sensor_enabled = defaults.set_sensor_enabled;}
  if (!calls.current_power_level) {calls.current_power_level = defaults.current_power_level;}
  current() = std::move(calls);
}

ScopedSdlCalls::~ScopedSdlCalls()
{
  current() = std::move(previous_);
}

}  // namespace testing
}  // namespace korvane_padbridge
