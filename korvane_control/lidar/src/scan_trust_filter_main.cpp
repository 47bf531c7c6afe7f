/*
 * Runs a ScanTrustFilter node as a program by passing run_node_program its factory.
 */
#include <memory>

#include "korvane_common/node_program.hpp"
#include "korvane_lidar/scan_trust_filter.hpp"

int main(int argc, char ** argv)
{
  return korvane_common::run_node_program(argc, argv, "scan_trust_filter_node", [] {
      return std::make_shared<ScanTrustFilter>();
    });
}
