/*
 * Supplies the sampler's random draws: one process-wide engine, seeded on first use, and integer
 * and real draws that advance whichever engine the caller passes in.
 */
#include "korvane_scatter/random_source.hpp"

#include <cmath>
#include <random>

namespace korvane_scatter
{

RandomEngine & process_random_engine()
{
  static RandomEngine engine = [] {
      std::random_device entropy;
      std::seed_seq seed{entropy(), entropy(), entropy(), entropy(),
        entropy(), entropy(), entropy(), entropy()};
      return RandomEngine(seed);
    }();
  return engine;
}

int uniform_integer(RandomEngine & engine, int low, int high)
{
  // The standard distribution includes both of its ends, hence high - 1: low 0 and high 4 give 0
  // to 3.
  return std::uniform_int_distribution<int>(low, high - 1)(engine);
}

double uniform_real(RandomEngine & engine, double low, double high)
{
  if (!(low < high) || !std::isfinite(high - low)) {
    return low;  // an empty or unbounded range has no uniform draw
  }
  std::uniform_real_distribution<double> distribution(low, high);
  double value = distribution(engine);
  while (!(value < high)) {
    value = distribution(engine);
  }
  return value;
}

}  // namespace korvane_scatter
