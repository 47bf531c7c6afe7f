// The entry of a program that runs one node: created after the client library starts, spun
// on a single-threaded executor until shutdown (SIGINT included), destroyed before the client
// library shuts down. Header only, so that korvane_common itself stays free of rclcpp.
#pragma once

#include <cstdio>
#include <exception>
#include <memory>

#include "rclcpp/rclcpp.hpp"

namespace korvane_common
{

/// Runs `NodeT`, built with default node options. An error while the node is created (a
/// parameter override of the wrong type, a bad setting) prints "<program>: <error>" on the
/// error stream and gives status 1 before anything spins. An error raised while spinning is
/// passed on after the node is gone and the client library shut down. Status 0 otherwise.
template<typename NodeT>
int run_node_program(int argc, char ** argv, const char * program)
{
  rclcpp::init(argc, argv);
  std::shared_ptr<NodeT> node;
  try {
    node = std::make_shared<NodeT>();
  } catch (const std::exception & error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
    rclcpp::shutdown();
    return 1;
  }
  {
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    try {
      executor.spin();
    } catch (...) {
      executor.remove_node(node);
      node.reset();
      rclcpp::shutdown();
      throw;
    }
    executor.remove_node(node);
  }
  node.reset();
  rclcpp::shutdown();
  return 0;
}

}  // namespace korvane_common
