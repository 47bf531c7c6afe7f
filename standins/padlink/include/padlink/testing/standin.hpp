// What tests may know of the stand-in gamepad node and of no real one: the line it logs once
// it is built, a sign that the process hosting it is up. Product code never includes this.
#pragma once

namespace padlink::testing
{

inline constexpr const char kNodeUpText[] =
  "gamepad controller stand-in up (idle: no topics, no controllers)";

}  // namespace padlink::testing
