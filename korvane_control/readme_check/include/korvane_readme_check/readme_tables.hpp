// The tables of the README that name what each program declares, reads and creates.
//
// A unit is a "### " section whose heading names one or more programs or libraries in
// backticks ("### `scan_fusion_node`: ..."); it lasts to the next "### " or "## " heading.
// Inside a unit, a table whose first header cell is Parameter, Variable, Topic, Service or
// Action lists one name per row: the row's first cell is the name in backticks, and `<...>`
// in it stands for one name part that the configuration chooses (`/<name>/m_<i>/rpm`).
// Other tables, and everything inside fenced code blocks, are prose to this reader. A prose
// line of a unit that begins "Node name: " gives, in backticks, the name its nodes take (the
// key of their section in a parameter file). The "## Quick start" section names programs
// with their nodes as "`program` (node `name`)". The fenced code blocks and the tables of no
// kind are kept too, for the checks of the README's examples.
#pragma once

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace korvane_readme_check
{

enum class Kind { Parameter, Variable, Topic, Service, Action };

const char * kind_word(Kind kind);

struct Row
{
  std::string name;
  // The other cells by their header, in lower case ("type", "default", ...).
  std::map<std::string, std::string> cells;
  int line = 0;
  // The names the row stands for (name_pattern of `name`).
  std::regex pattern;
};

struct Unit
{
  std::vector<std::string> names;
  int line = 0;
  std::map<Kind, std::vector<Row>> rows;
  // The names of its "Node name: " line, with that line's number.
  std::vector<std::string> node_names;
  int node_names_line = 0;

  const std::vector<Row> & rows_of(Kind kind) const;
};

// One "`program` (node `name`)" of the quick start.
struct QuickStartNode
{
  std::string program;
  std::string node;
  int line = 0;
};

// A fenced code block: the word after its opening fence ("yaml", "mermaid" or empty), its
// lines and the README line of each.
struct CodeBlock
{
  std::string language;
  std::vector<std::string> lines;
  std::vector<int> line_numbers;
  // The block's text, its lines joined with line ends.
  std::string text() const;
};

// A table whose first header cell names no kind above: its header cells and its rows' cells.
struct ProseTable
{
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<int> row_lines;
  int line = 0;
};

struct ReadmeTables
{
  std::vector<Unit> units;
  std::vector<QuickStartNode> quick_start_nodes;
  std::vector<CodeBlock> code_blocks;
  std::vector<ProseTable> prose_tables;
  // Rows and tables that break the form, each with its line number.
  std::vector<std::string> problems;

  // The unit whose heading names `name`; none when no heading does.
  const Unit * unit(const std::string & name) const;
  // The prose tables whose first header cell is `first_header`.
  std::vector<const ProseTable *> tables_headed(const std::string & first_header) const;
};

ReadmeTables read_readme_tables(const std::string & text);

// The cells of one table line, without the outer pipes; "\|" is a pipe inside a cell.
std::vector<std::string> table_cells(const std::string & line);

// The texts of the backtick spans of a cell or heading, in order.
std::vector<std::string> code_spans(const std::string & text);

// The one backtick span that is the whole of the (stripped) cell, if it is one.
std::optional<std::string> sole_code_span(const std::string & cell);

// A README name as a pattern: `<...>` matches one or more characters other than '.' and '/'.
std::regex name_pattern(const std::string & name);

}  // namespace korvane_readme_check
