/*
 * Runs the mecanum odometry node as a program and returns its status.
 */
#include <memory>

#include "korvane_odometry/odometry_node.hpp"

int main(int argc, char ** argv)
{
  return korvane_control::run_odometry_program(argc, argv, "rollerwheel_odometry_node", [] {
      return std::make_shared<korvane_control::OdometryNode>();
    });
}
