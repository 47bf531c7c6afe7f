// Program entry of the programs that run one node.
#pragma once

#include <functional>
#include <memory>

#include "rclcpp/rclcpp.hpp"

namespace korvane_common
{

// Initialises the client library, spins the node that make_node builds until shutdown (SIGINT
// included), destroys the node, shuts the library down and returns 0. An error while starting
// (bad arguments, a parameter of the wrong type or a refused value, a topic name the client
// library refuses) ends the program before anything spins, with one error line on standard
// error, "<program>: error: <text>", and status 1. An error raised while spinning is passed on
// once the node is gone and the library shut down.
int run_node_program(
  int argc, char ** argv, const char * program,
  const std::function<std::shared_ptr<rclcpp::Node>()> & make_node);

// The same for a node built with its default constructor.
template<typename NodeT>
int run_node_program(int argc, char ** argv, const char * program)
{
  return run_node_program(argc, argv, program, [] {return std::make_shared<NodeT>();});
}

}  // namespace korvane_common
