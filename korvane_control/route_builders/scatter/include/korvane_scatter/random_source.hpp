// The pseudo-random source of the free-space sampler.
#pragma once

#include <random>

namespace korvane_scatter
{

// Every draw of the sampler comes from one engine of this type; tests seed their own.
using RandomEngine = std::mt19937_64;

// The process-wide engine the command-line tool uses. It is started once from the system's
// entropy and never given a fixed seed, so two runs on the same map give different graphs.
RandomEngine & process_random_engine();

// A uniform integer in [low, high): low <= result < high. Requires low < high.
int uniform_integer(RandomEngine & engine, int low, int high);

// A uniform real in [low, high). The standard distribution may round up to `high` itself;
// such a draw is repeated so the upper bound stays excluded. An empty range, or one too wide
// for a double, gives `low`.
double uniform_real(RandomEngine & engine, double low, double high);

}  // namespace korvane_scatter
