/*
 * Reads a README's Markdown into units, rows, prose tables, code blocks and quick-start pairs, and
 * offers lookups over the result. read_readme_tables does this in one pass: a heading with names
 * in backticks opens a unit, a table's first header cell decides its kind, and table_cells,
 * sole_code_span and name_pattern turn a line into a Row. Tables and rows that break the expected
 * form go to problems with their line number, and reading goes on. The lookups hand out pointers
 * and references into the result, so it must outlive them.
 */
#include "korvane_readme_check/readme_tables.hpp"

#include <sstream>
#include <utility>

#include "korvane_common/text.hpp"

namespace korvane_readme_check
{

namespace
{

// Has static lifetime because rows_of returns it by reference when a unit has no rows of a kind.
const std::vector<Row> kNoRows;

bool starts_with(const std::string & text, const char * prefix)
{
  return text.rfind(prefix, 0) == 0;
}

std::optional<Kind> kind_of_header(const std::string & first_cell)
{
  // The match is exact and case-sensitive: `Parameters` or `parameter` makes the table a prose
  // table.
  static const std::map<std::string, Kind> kinds = {
    {"Parameter", Kind::Parameter}, {"Variable", Kind::Variable}, {"Topic", Kind::Topic},
    {"Service", Kind::Service}, {"Action", Kind::Action}};
  const auto found = kinds.find(first_cell);
  if (found == kinds.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::string where(int line)
{
  return "README line " + std::to_string(line) + ": ";
}

// The table being read: its kind (none for a prose table) and header.
struct OpenTable
{
  std::optional<Kind> kind;
  std::vector<std::string> header;
  bool separator_seen = false;
};

}  // namespace

const char * kind_word(Kind kind)
{
  switch (kind) {
    case Kind::Parameter: return "parameter";
    case Kind::Variable: return "variable";
    case Kind::Topic: return "topic";
    case Kind::Service: return "service";
    case Kind::Action: return "action";
  }
  return "name";
}

const std::vector<Row> & Unit::rows_of(Kind kind) const
{
  const auto found = rows.find(kind);
  return found == rows.end() ? kNoRows : found->second;
}

std::string CodeBlock::text() const
{
  std::string joined;
  for (const std::string & line : lines) {
    joined += line + "\n";
  }
  return joined;
}

std::vector<const ProseTable *> ReadmeTables::tables_headed(const std::string & first_header) const
{
  std::vector<const ProseTable *> found;
  for (const ProseTable & table : prose_tables) {
    if (!table.header.empty() && table.header.front() == first_header) {
      found.push_back(&table);
    }
  }
  return found;
}

const Unit * ReadmeTables::unit(const std::string & name) const
{
  for (const Unit & candidate : units) {
    for (const std::string & named : candidate.names) {
      if (named == name) {
        return &candidate;
      }
    }
  }
  return nullptr;
}

std::vector<std::string> table_cells(const std::string & line)
{
  std::string body(korvane_common::strip(line));
  if (!body.empty() && body.front() == '|') {
    body.erase(0, 1);
  }
  // A final `\|` belongs to the cell's text, so that pipe is left for the loop below. For the line
  // `||` the body is a single `|` here, and the size test keeps the look at the character before
  // it in range.
  if (!body.empty() && body.back() == '|' && (body.size() < 2 || body[body.size() - 2] != '\\')) {
    body.pop_back();
  }
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (body[i] == '|') {
      cells.emplace_back(korvane_common::strip(cell));
      cell.clear();
    } else {
      cell += body[i];
    }
  }
  // The text after the last pipe is a cell too, so even an empty line gives one cell and callers
  // may use front().
  cells.emplace_back(korvane_common::strip(cell));
  return cells;
}

// Pairs backticks from left to right: "`A`, else `B`" gives A and B, and a backtick without a
// partner ends the scan.
std::vector<std::string> code_spans(const std::string & text)
{
  std::vector<std::string> spans;
  std::size_t position = 0;
  while (true) {
    const std::size_t open = text.find('`', position);
    if (open == std::string::npos) {
      break;
    }
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string::npos) {
      break;
    }
    spans.push_back(text.substr(open + 1, close - open - 1));
    position = close + 1;
  }
  return spans;
}

std::optional<std::string> sole_code_span(const std::string & cell)
{
  const std::string text(korvane_common::strip(cell));
  // Two backticks with nothing between them are refused here. "`a`, `b`" passes this test and is
  // refused by the search for an inner backtick.
  if (text.size() < 3 || text.front() != '`' || text.back() != '`') {
    return std::nullopt;
  }
  const std::string inner = text.substr(1, text.size() - 2);
  if (inner.find('`') != std::string::npos) {
    return std::nullopt;
  }
  return inner;
}

std::regex name_pattern(const std::string & name)
{
  std::string pattern;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '<') {
      const std::size_t close = name.find('>', i);
      if (close != std::string::npos) {
        // A placeholder stands for one or more characters other than `.` and `/`, so `m_<i>` fits
        // m_0 but not m_0.x. A `<` without a closing `>` is kept as itself.
        pattern += "[^./]+";
        i = close;
        continue;
      }
    }
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
      pattern += '\\';
    }
    pattern += c;
  }
  // The pattern has no anchors: use it with regex_match, since a search would also accept longer
  // names.
  return std::regex(pattern);
}

ReadmeTables read_readme_tables(const std::string & text)
{
  ReadmeTables result;
  // An index stays valid when push_back moves the units; a pointer would not.
  std::optional<std::size_t> unit;  // index into result.units
  std::optional<OpenTable> table;
  bool in_fence = false;
  bool in_quick_start = false;
  std::string quick_start;
  std::vector<std::pair<std::size_t, int>> quick_start_starts;  // offset, README line

  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::string stripped(korvane_common::strip(line));
    // Fences are handled before headings and tables, so a `## ` or `|` line inside a block is
    // stored as code and changes no other state.
    if (starts_with(stripped, "```")) {
      in_fence = !in_fence;
      table.reset();
      if (in_fence) {
        const std::string language(korvane_common::strip(stripped.substr(3)));
        result.code_blocks.push_back(CodeBlock{language, {}, {}});
      }
      continue;
    }
    if (in_fence) {
      result.code_blocks.back().lines.push_back(line);
      result.code_blocks.back().line_numbers.push_back(number);
      continue;
    }
    if (!starts_with(stripped, "|")) {
      table.reset();
    }
    if (starts_with(line, "## ")) {
      unit.reset();
      in_quick_start = stripped == "## Quick start";
      continue;
    }
    if (in_quick_start) {
      // A pair may wrap onto the next line: the section is read as one text.
      quick_start_starts.emplace_back(quick_start.size(), number);
      // The added space lets a wrapped `(node` and its name fit quick_start_node, which wants
      // exactly one space between them.
      quick_start += stripped + " ";
    }
    // `#### ` does not match, as its fourth character is no space, so a deeper heading stays in
    // the unit.
    if (starts_with(line, "### ")) {
      unit.reset();
      const std::vector<std::string> names = code_spans(line.substr(4));
      if (!names.empty()) {
        result.units.push_back(Unit{names, number, {}, {}, 0});
        unit = result.units.size() - 1;
      }
      continue;
    }
    if (!starts_with(stripped, "|")) {
      if (unit && starts_with(stripped, "Node name: ")) {
        result.units[*unit].node_names = code_spans(stripped);
        result.units[*unit].node_names_line = number;
      }
      continue;
    }

    const std::vector<std::string> cells = table_cells(stripped);
    if (!table) {
      table = OpenTable{kind_of_header(cells.front()), {}, false};
      for (const std::string & header : cells) {
        table->header.push_back(korvane_common::ascii_lower(header));
      }
      if (table->kind && !unit) {
        // Reported once, at the header; the rows below are then passed over without a problem of
        // their own.
        result.problems.push_back(
          where(number) + "a " + kind_word(*table->kind) +
          " table outside a \"### `program`\" section");
      }
      if (!table->kind) {
        result.prose_tables.push_back(ProseTable{cells, {}, {}, number});
      }
      continue;
    }
    if (!table->separator_seen) {
      // The line after the header is dropped without a look at its content.
      table->separator_seen = true;
      continue;
    }
    if (!table->kind) {
      result.prose_tables.back().rows.push_back(cells);
      result.prose_tables.back().row_lines.push_back(number);
      continue;
    }
    if (!unit) {
      continue;
    }
    const std::optional<std::string> name = sole_code_span(cells.front());
    if (!name) {
      result.problems.push_back(
        where(number) + "the first cell of a " + kind_word(*table->kind) +
        " row is not one name in backticks: " + cells.front());
      continue;
    }
    Row row{*name, {}, number, name_pattern(*name)};
    // Starts at 1 because the first cell is the name. Cells beyond the header are dropped, and a
    // short row leaves its last columns without a key.
    for (std::size_t i = 1; i < cells.size() && i < table->header.size(); ++i) {
      row.cells[table->header[i]] = cells[i];
    }
    result.units[*unit].rows[*table->kind].push_back(row);
  }
  static const std::regex quick_start_node("`([^`]+)` \\(node `([^`]+)`");
  for (std::sregex_iterator it(quick_start.begin(), quick_start.end(), quick_start_node), end;
    it != end; ++it)
  {
    const auto offset = static_cast<std::size_t>(it->position(0));
    int line_of_match = 0;
    for (const auto & [start, line_number] : quick_start_starts) {
      // The starts rise, so the last one not above the offset is the line where the match begins.
      // With starts 0 and 40, a match at 52 belongs to the second line, even if it ends on a
      // third.
      if (start <= offset) {
        line_of_match = line_number;
      }
    }
    result.quick_start_nodes.push_back(QuickStartNode{(*it)[1], (*it)[2], line_of_match});
  }
  return result;
}

}  // namespace korvane_readme_check
