// Reading what a test program wrote, and waiting for it in real time.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "wait_until.hpp"

namespace korvane_control::panel_testing {

// The whole file, or "" while it does not exist yet.
inline std::string read_text(const std::string & path)
{
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Waits in real time (the panel's clock stands still) until `done` holds.
inline bool wait_real(
  const std::function<bool()> & done, std::chrono::seconds limit = std::chrono::seconds(20))
{
  return korvane_control::testing::wait_until(done, limit);
}

}  // namespace korvane_control::panel_testing
