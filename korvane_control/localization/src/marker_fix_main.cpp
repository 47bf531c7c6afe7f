// AprilTag map localization for Tarvos tag navigation mode.
//
// This node consumes the vision pipeline's JSON tag detections and a saved
// ``*.tags.yaml`` map. It publishes ``map -> odom`` from the best visible mapped
// tag while wheel odometry and optional IMU yaw continue to handle motion between
// tag corrections.
#include "korvane_common/node_program.hpp"
#include "korvane_localization/marker_fix_node.hpp"

int main(int argc, char ** argv)
{
  return korvane_common::run_node_program<korvane_control::MarkerFixNode>(
    argc, argv, "marker_fix_node");
}
