// The entry of each device example program; the build names the node class, its header and
// the program (PROBE_CLASS, PROBE_HEADER, PROBE_PROGRAM).
#include PROBE_HEADER

#include "korvane_common/node_program.hpp"

int main(int argc, char ** argv)
{
  return korvane_common::run_node_program<PROBE_CLASS>(argc, argv, PROBE_PROGRAM);
}
