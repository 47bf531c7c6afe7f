/*
 * Reads the README's Mermaid flowchart line by line into boxes and arrows, then checks it against
 * the surfaces of the programs it draws. read_diagram collects form errors without stopping, and
 * compare_diagram puts them ahead of its own findings. For each arrow, diagram_name extracts the
 * topic or action from the label, and on_surface looks for it at both ends, with the direction
 * deciding which side is needed.
 */
#include "korvane_readme_check/readme_diagram.hpp"

#include <algorithm>
#include <regex>
#include <sstream>
#include <utility>

#include "korvane_common/text.hpp"

namespace korvane_readme_check
{

namespace
{

bool starts_with(const std::string & text, const char * prefix)
{
  return text.rfind(prefix, 0) == 0;
}

// Mermaid's words that place boxes and draw nothing this check reads.
bool layout_line(const std::string & line)
{
  for (const char * word : {"flowchart", "graph", "subgraph", "end", "direction", "classDef",
      "class ", "style ", "linkStyle", "%%"})
  {
    if (starts_with(line, word)) {
      return true;
    }
  }
  return false;
}

std::string where(int line)
{
  return "README line " + std::to_string(line) + ": ";
}

bool is_frame(const std::string & id)
{
  return starts_with(id, "frame_");
}

// The word may stand anywhere in the label but must be in lower case.
bool is_outside(const DiagramBox & box)
{
  return box.label.find("outside") != std::string::npos;
}

// Whether the program's surface has the name on the side the arrow gives it.
bool on_surface(
  const NodeSurface & surface, const DiagramName & named, bool leaves)
{
  // Either name will do: a surface may hold the name from the launch or the program's own,
  // depending on whether the remapping was in force.
  std::vector<std::string> names = {named.name};
  if (named.own_name) {
    names.push_back(*named.own_name);
  }
  for (const std::string & name : names) {
    const std::regex pattern = name_pattern(name);
    for (const auto & [topic, use] : surface.topics) {
      if (std::regex_match(topic, pattern) && (leaves ? use.publishes : use.subscribes)) {
        return true;
      }
    }
    for (const auto & [action, use] : surface.actions) {
      // An action's arrow runs from the caller to the server, so the program it leaves must call
      // and the one it reaches must serve.
      if (std::regex_match(action, pattern) && (leaves ? use.calls : use.serves)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

Diagram read_diagram(const CodeBlock & block)
{
  static const std::regex box(
    R"re(^([A-Za-z_][A-Za-z0-9_]*)\s*[\[\(\{]+"([^"]*)"[\]\)\}]+$)re");
  // The quoted label is required, so an arrow without one ends up among the problems.
  static const std::regex arrow(
    R"re(^([A-Za-z_][A-Za-z0-9_]*)\s*(?:-->|-\.->|==>)\s*)re"
    R"re(\|"([^"]*)"\|\s*([A-Za-z_][A-Za-z0-9_]*)$)re");
  Diagram diagram;
  for (std::size_t i = 0; i < block.lines.size(); ++i) {
    const std::string line(korvane_common::strip(block.lines[i]));
    const int number = block.line_numbers[i];
    std::smatch match;
    if (line.empty() || layout_line(line)) {
      continue;
    }
    if (std::regex_match(line, match, box)) {
      // The id is the key, so a second box line with the same id replaces the first.
      diagram.boxes[match[1]] = DiagramBox{match[1], match[2], number};
    } else if (std::regex_match(line, match, arrow)) {
      // The label comes before the target in the text, so group 3 is the target and group 2 the
      // label.
      diagram.arrows.push_back(DiagramArrow{match[1], match[3], match[2], number});
    } else {
      diagram.problems.push_back(
        where(number) + "the diagram line is neither a box nor an arrow: " + line);
    }
  }
  // Runs after all lines are read, because an arrow may stand above the line that defines its box.
  for (const DiagramArrow & a : diagram.arrows) {
    for (const std::string & end : {a.from, a.to}) {
      if (diagram.boxes.count(end) == 0) {
        diagram.problems.push_back(
          where(a.line) + "the arrow's box `" + end + "` is not defined in the diagram");
      }
    }
  }
  return diagram;
}

std::optional<DiagramName> diagram_name(const std::string & written)
{
  // Mermaid writes < and > as #lt; and #gt; in a label, where a bare one would start a tag.
  std::string label = written;
  for (const auto & [entity, character] : {std::pair{"#lt;", "<"}, std::pair{"#gt;", ">"}}) {
    // Each pass replaces one entity and shortens the label, so the loop ends. "/#lt;name#gt;/scan"
    // becomes "/<name>/scan", the form name_pattern reads.
    for (std::size_t at = label.find(entity); at != std::string::npos; at = label.find(entity)) {
      label.replace(at, std::string(entity).size(), character);
    }
  }
  std::istringstream words(label);
  std::string first;
  words >> first;
  if (!starts_with(first, "/")) {
    return std::nullopt;
  }
  // A colon may set the name off from the prose after it: "/scan: laser" names /scan.
  if (!first.empty() && first.back() == ':') {
    first.pop_back();
  }
  DiagramName named{first, std::nullopt};
  std::string as;
  std::string own;
  // "as" counts only as the second word and with a name after it. "/scan as scan_out" gives /scan
  // and the own name /scan_out; in "/scan used as input" the words are prose.
  if (words >> as >> own && as == "as") {
    if (!own.empty() && own.back() == ':') {
      own.pop_back();
    }
    named.own_name = starts_with(own, "/") ? own : "/" + own;
  }
  return named;
}

Findings compare_diagram(
  const Diagram & diagram, const std::vector<std::string> & programs,
  const std::map<std::string, NodeSurface> & surfaces)
{
  Findings findings = diagram.problems;
  const auto is_program = [&programs](const std::string & id) {
      return std::find(programs.begin(), programs.end(), id) != programs.end();
    };
  for (const auto & [id, box] : diagram.boxes) {
    if (!is_program(id) && !is_frame(id) && !is_outside(box)) {
      findings.push_back(
        where(box.line) + "the diagram's box `" + id + "` is no program of this package, no " +
        "frame_ and its label does not say it is outside");
    }
  }
  for (const DiagramArrow & a : diagram.arrows) {
    const std::optional<DiagramName> named = diagram_name(a.label);
    if (!named) {
      continue;
    }
    // Each end is checked by itself, so one arrow can give two findings, and an arrow from an
    // outside box is still checked at the program it reaches.
    for (const bool leaves : {true, false}) {
      const std::string & end = leaves ? a.from : a.to;
      const auto surface = surfaces.find(end);
      if (!is_program(end) || surface == surfaces.end()) {
        continue;
      }
      if (!on_surface(surface->second, *named, leaves)) {
        findings.push_back(
          where(a.line) + "the diagram has `" + end + "` " +
          (leaves ? "publish or call" : "subscribe to or serve") + " `" + named->name + "`" +
          (named->own_name ? " (its own `" + *named->own_name + "`)" : std::string()) +
          ", which it does not");
      }
    }
  }
  return findings;
}

}  // namespace korvane_readme_check
