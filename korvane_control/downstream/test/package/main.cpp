// Calls into the shared value text library and the distance-sensor component library.
#include <cstdint>
#include <iostream>

#include "korvane_common/number_text.hpp"
#include "korvane_components/kestro.hpp"

int main()
{
  std::uint64_t mask = 0;
  const bool parsed = korvane_control::Kestro::parse_hex_mask("ff", mask);
  std::cout << korvane_common::format_fixed(1.25, 1) << " " << (parsed ? mask : 0) << " " <<
    korvane_control::Kestro::can_status_text(0) << std::endl;
  return 0;
}
