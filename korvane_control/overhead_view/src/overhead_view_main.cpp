// Bird's-eye view of the floor from the robot's camera, published as JPEG for the map view.
#include "korvane_common/node_program.hpp"
#include "korvane_overhead_view/overhead_view_node.hpp"

int main(int argc, char ** argv)
{
  return korvane_common::run_node_program<korvane_control::OverheadViewNode>(
    argc, argv, "overhead_view_node");
}
