#include "korvane_common/node_program.hpp"

#include <cstdio>
#include <exception>
#include <string>

namespace korvane_common
{

namespace
{

// The client library's messages may span lines (a refused topic name comes with the name and
// a caret under the bad character): one line, with the caret line left out.
std::string one_line(const std::string & text)
{
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    const auto first = line.find_first_not_of(" \t\r");
    const bool caret = first != std::string::npos && line.find_first_not_of(" \t\r^~") ==
      std::string::npos;
    if (first != std::string::npos && !caret) {
      line = line.substr(first);
      line.erase(line.find_last_not_of(" \t\r") + 1);
      out += (out.empty() ? "" : " ") + line;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

int run_node_program(
  int argc, char ** argv, const char * program,
  const std::function<std::shared_ptr<rclcpp::Node>()> & make_node)
{
  int status = 0;
  try {
    rclcpp::init(argc, argv);
    rclcpp::spin(make_node());
  } catch (const std::exception & e) {
    std::fprintf(stderr, "%s: error: %s\n", program, one_line(e.what()).c_str());
    status = 1;
  } catch (...) {
    std::fprintf(stderr, "%s: error: unknown exception\n", program);
    status = 1;
  }
  rclcpp::shutdown();
  return status;
}

}  // namespace korvane_common
