/*
 * Runs ScanRetimerNode as a program, handing run_node_program a factory instead of a finished
 * node.
 */
#include <memory>

#include "korvane_common/node_program.hpp"
#include "korvane_lidar/scan_retimer_node.hpp"

int main(int argc, char ** argv)
{
  return korvane_common::run_node_program(argc, argv, "scan_retimer_node", [] {
      return std::make_shared<ScanRetimerNode>();
    });
}
