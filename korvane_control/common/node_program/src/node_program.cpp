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
  std::shared_ptr<rclcpp::Node> node;
  try {
    rclcpp::init(argc, argv);
    node = make_node();
  } catch (const std::exception & e) {
    std::fprintf(stderr, "%s: error: %s\n", program, one_line(e.what()).c_str());
    rclcpp::shutdown();
    return 1;
  } catch (...) {
    std::fprintf(stderr, "%s: error: unknown exception\n", program);
    rclcpp::shutdown();
    return 1;
  }
  // The node is destroyed before the client library shuts down, however spinning ended; an
  // error raised while spinning is passed on after that.
  try {
    rclcpp::spin(node);
  } catch (...) {
    node.reset();
    rclcpp::shutdown();
    throw;
  }
  node.reset();
  rclcpp::shutdown();
  return 0;
}

}  // namespace korvane_common
