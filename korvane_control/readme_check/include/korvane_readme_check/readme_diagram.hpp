// The README's data-flow diagram, a Mermaid flowchart, against the programs it draws.
//
// Its boxes are the programs of this package (the box's id is the program's name,
// `marker_fix_node`), outside pieces (a label that says "outside") and the frames of the
// transform tree (ids that begin with `frame_`); a box is one line, `id["label"]` (any of
// Mermaid's bracket shapes, the label in double quotes). An arrow is one line,
// `from -->|"label"| to` (or `-.->`, `==>`). An arrow's label that begins with "/" carries a
// topic or an action: its first word is the name as the robot has it, `<...>` (written
// `#lt;...#gt;`, Mermaid's way) standing for a part the configuration chooses, and "as <name>"
// after it gives the program's own name for
// a topic that the launch remaps (`"/scan as scan_out"`); any further words are prose. Other
// labels (the links between frames) are not checked. Adding a topic is adding one arrow line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korvane_readme_check/node_surface.hpp"
#include "korvane_readme_check/readme_compare.hpp"
#include "korvane_readme_check/readme_tables.hpp"

namespace korvane_readme_check
{

struct DiagramBox
{
  std::string id;
  std::string label;
  int line = 0;
};

struct DiagramArrow
{
  std::string from;
  std::string to;
  std::string label;
  int line = 0;
};

struct Diagram
{
  std::map<std::string, DiagramBox> boxes;
  std::vector<DiagramArrow> arrows;
  // Lines that are neither a box, an arrow nor Mermaid's layout words, and arrows between
  // boxes that are not defined.
  Findings problems;
};

Diagram read_diagram(const CodeBlock & block);

// What an arrow's label names: the topic or action and, when the launch remaps it, the
// program's own name for it (resolved in the root namespace); none for a label that names
// no topic.
struct DiagramName
{
  std::string name;
  std::optional<std::string> own_name;
};
std::optional<DiagramName> diagram_name(const std::string & label);

// Every box is a program named in `programs` (by unit name), a frame or an outside piece;
// every arrow that names a topic or an action is on the surface of each program at its ends:
// the program it leaves publishes the topic or calls the action, the one it reaches
// subscribes to it or serves it. A program whose surface is not in `surfaces` (not built
// here) is not checked.
Findings compare_diagram(
  const Diagram & diagram, const std::vector<std::string> & programs,
  const std::map<std::string, NodeSurface> & surfaces);

}  // namespace korvane_readme_check
