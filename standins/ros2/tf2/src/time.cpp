/*
 * Prints a time as seconds with six decimals, so 10.5 s becomes 10.500000.
 */
#include "tf2/time.h"

#include <cstdio>
#include <string>

std::string tf2::displayTimePoint(const tf2::TimePoint & stamp)
{
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.6f", tf2::timeToSec(stamp));
  return std::string(buffer);
}
