/*
 * Prints results as "name = value" lines and errors and warnings as prefixed lines, on a stream
 * chosen by the caller. The metric overloads turn their value into text and meet in one line
 * writer, and the out-of-memory report goes out as an error line. The stream is flushed after each
 * line, so the text is out even if the run ends abruptly.
 */
#include "korvane_route_builders/metric_lines.hpp"

#include "korvane_common/number_text.hpp"

namespace korvane_route_builders
{
namespace
{

void write_line(std::ostream & stream, const std::string & name, const std::string & value)
{
  // One insertion per line, so that a line is never split by another writer of the stream.
  stream << (name + " = " + value + "\n") << std::flush;
}

}  // namespace

void print_metric(std::ostream & stream, const std::string & name, double value)
{
  write_line(stream, name, korvane_common::format_general(value, 6));
}

void print_metric(std::ostream & stream, const std::string & name, const std::string & value)
{
  write_line(stream, name, value);
}

// The value must not be null, since a std::string is built from it.
void print_metric(std::ostream & stream, const std::string & name, const char * value)
{
  write_line(stream, name, value);
}

void print_metric(std::ostream & stream, const std::string & name, long long value)
{
  write_line(stream, name, std::to_string(value));
}

void print_metric(std::ostream & stream, const std::string & name, unsigned long long value)
{
  write_line(stream, name, std::to_string(value));
}

void print_error(std::ostream & stream, const std::string & text)
{
  stream << ("ERROR: " + text + "\n") << std::flush;
}

void print_out_of_memory(std::ostream & stream, const std::string & stage, const std::string & hint)
{
  // The stage completes the sentence, as in "out of memory while loading the map image"; an empty
  // hint adds no parentheses.
  print_error(stream, "out of memory while " + stage + (hint.empty() ? "" : " (" + hint + ")"));
}

void print_warning(std::ostream & stream, const std::string & text)
{
  stream << ("WARNING: " + text + "\n") << std::flush;
}

}  // namespace korvane_route_builders
