// Program entry of the programs that run one node.
#pragma once

#include <functional>
#include <memory>

#include "rclcpp/rclcpp.hpp"

namespace korvane_common
{

// Initialises the client library, spins the node that make_node builds until shutdown and
// returns 0. Anything that escapes (a parameter of the wrong type or a refused value, a topic
// name the client library refuses) ends the program with one error line on standard error,
// "<program>: error: <text>", and status 1.
int run_node_program(
  int argc, char ** argv, const char * program,
  const std::function<std::shared_ptr<rclcpp::Node>()> & make_node);

}  // namespace korvane_common
