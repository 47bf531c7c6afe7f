// Metric lines ("name = value") and the ERROR / WARNING message lines of the route graph
// builders, each flushed as it is written. Every function takes the stream it writes to: the builders differ in which of
// their lines go to standard output and which to standard error.
#pragma once

#include <ostream>
#include <string>
#include <type_traits>

namespace korvane_route_builders
{

// "name = value" and a line break, written as one piece and flushed, so that the lines of a
// run that ends abruptly are not lost. A real is written in the general
// format with six significant digits (0.05, 20 for 20.0, -0 for -0.0, 1e-05, 2.5e+06, and
// 19.2 for 384 * 0.05); an integer in plain decimal; a text as it is.
void print_metric(std::ostream & stream, const std::string & name, double value);
void print_metric(std::ostream & stream, const std::string & name, const std::string & value);
void print_metric(std::ostream & stream, const std::string & name, const char * value);
void print_metric(std::ostream & stream, const std::string & name, long long value);
void print_metric(std::ostream & stream, const std::string & name, unsigned long long value);

template<typename Integer,
  std::enable_if_t<std::is_integral_v<Integer>&& !std::is_same_v<Integer, bool>, int> = 0>
void print_metric(std::ostream & stream, const std::string & name, Integer value)
{
  if constexpr (std::is_signed_v<Integer>) {
    print_metric(stream, name, static_cast<long long>(value));
  } else {
    print_metric(stream, name, static_cast<unsigned long long>(value));
  }
}

// A truth value has no metric form; refuse it rather than print it as 1 or 0.
void print_metric(std::ostream & stream, const std::string & name, bool value) = delete;

// "ERROR: <text>" and a line break: a failure after which the run ends with status 1.
void print_error(std::ostream & stream, const std::string & text);

// "ERROR: out of memory while <stage>", followed by " (<hint>)" when there is a hint.
void print_out_of_memory(std::ostream & stream, const std::string & stage, const std::string & hint);

// "WARNING: <text>" and a line break: a condition after which the run goes on.
void print_warning(std::ostream & stream, const std::string & text);

}  // namespace korvane_route_builders
