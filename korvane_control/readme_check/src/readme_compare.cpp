/*
 * Compares what a program really has with the rows of its README section and returns each
 * difference as a sentence. The compare functions for parameters, topics, services and actions
 * first check the names in both directions through compare_names, then look up the row of each
 * name with row_for and check its other cells. A name without a row is reported once, by the name
 * check, and skipped afterwards. read_default and value_text are the two directions between a
 * Default cell's text and a parameter value, and they share one notation for lists and quoted
 * strings.
 */
#include "korvane_readme_check/readme_compare.hpp"

#include <regex>

#include "korvane_common/conversions.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/text.hpp"

namespace korvane_readme_check
{

namespace
{

// The Default cell of a list whose default is empty.
constexpr const char * kLeftOut = "none: leave the key out";

std::string quoted(const std::string & name)
{
  return "`" + name + "`";
}

std::string row_place(const Row & row, const std::string & unit_name)
{
  return "README line " + std::to_string(row.line) + " (" + quoted(unit_name) + "): ";
}

// An absent column reads the same as an empty cell. Callers that must tell the two apart look in
// row.cells themselves, as the unit check in compare_setting_rows does.
std::string cell(const Row & row, const std::string & header)
{
  const auto found = row.cells.find(header);
  return found == row.cells.end() ? std::string() : found->second;
}

// The items of "[a, b]" split at the commas outside double quotes; none for a text that is
// no list.
std::optional<std::vector<std::string>> list_items(const std::string & text)
{
  // The size test keeps a lone "[" from passing as both the opening and the closing bracket.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
    return std::nullopt;
  }
  const std::string inner(korvane_common::strip(text.substr(1, text.size() - 2)));
  std::vector<std::string> items;
  // "[]" is a list with no items. Without this early return the push after the loop would make it
  // a list with one empty item.
  if (inner.empty()) {
    return items;
  }
  std::string item;
  bool in_quotes = false;
  for (const char c : inner) {
    // The quotes stay in the item, because read_text needs them to recognise a string. So ["a, b",
    // "c"] splits into "a, b" and "c", each still quoted.
    if (c == '"') {
      in_quotes = !in_quotes;
    }
    if (c == ',' && !in_quotes) {
      items.emplace_back(korvane_common::strip(item));
      item.clear();
    } else {
      item += c;
    }
  }
  // The last item has no comma after it, so it is added here. A trailing comma therefore leaves an
  // empty item, as in [true,], which read_bool then rejects.
  items.emplace_back(korvane_common::strip(item));
  return items;
}

std::optional<bool> read_bool(const std::string & text)
{
  if (text == "true" || text == "false") {
    return text == "true";
  }
  return std::nullopt;
}

// Only text in double quotes is a string value. What stands between the quotes is taken as
// written, with no escapes decoded, just as value_text adds quotes without escaping anything.
std::optional<std::string> read_text(const std::string & text)
{
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    return std::nullopt;
  }
  return text.substr(1, text.size() - 2);
}

// Reads each item with the given reader. One unreadable item makes the whole list unreadable,
// while an empty list gives an empty array of type T, so the parameter type is kept.
template<typename T, typename Reader>
std::optional<rclcpp::ParameterValue> read_list(const std::string & text, Reader read)
{
  const auto items = list_items(text);
  if (!items) {
    return std::nullopt;
  }
  std::vector<T> values;
  for (const std::string & item : *items) {
    const auto value = read(item);
    if (!value) {
      return std::nullopt;
    }
    values.push_back(*value);
  }
  return rclcpp::ParameterValue(values);
}

std::string direction_word(const TopicUse & topic)
{
  if (topic.publishes && topic.subscribes) {
    return "publishes and subscribes";
  }
  return topic.publishes ? "publishes" : "subscribes";
}

template<typename Use>
std::set<std::string> names_of(const std::map<std::string, Use> & uses)
{
  std::set<std::string> names;
  for (const auto & entry : uses) {
    names.insert(entry.first);
  }
  return names;
}

// A Type cell against the types the graph reports for the name.
void compare_type(
  const Row & row, const std::string & unit_name, const std::string & name,
  const std::vector<std::string> & types, Findings & findings)
{
  const std::optional<std::string> written = sole_code_span(cell(row, "type"));
  const std::string actual = types.empty() ? "" : types.front();
  // A name the graph reports with two types, or with none, is a finding whatever the cell says,
  // since a row can state only one type. A cell that is not a single backtick span fails as well.
  if (!written || types.size() != 1 || *written != actual) {
    findings.push_back(
      row_place(row, unit_name) + quoted(name) + " has the type " + quoted(actual) +
      ", the README says " + cell(row, "type"));
  }
}

// The cell that says which side the unit is on (Direction, Role) against the side it is on.
void compare_side(
  const Row & row, const std::string & unit_name, const std::string & name,
  const std::string & header, const std::string & side, Findings & findings)
{
  // The wording must match exactly: a topic used both ways needs "publishes and subscribes", in
  // that order.
  if (cell(row, header) != side) {
    findings.push_back(
      row_place(row, unit_name) + quoted(unit_name) + " " + side + " " + quoted(name) +
      ", the README says " + cell(row, header));
  }
}

}  // namespace

// Writes a value the way a Default cell does, so that findings show both sides in one notation:
// true, "text", [1, 2]. An empty list gives "[]", which compare_parameters relies on.
std::string value_text(const rclcpp::ParameterValue & value)
{
  using T = rclcpp::ParameterType;
  const auto list = [](const auto & items, const auto & text_of) {
      std::string text = "[";
      for (const auto & item : items) {
        // The text is only "[" before the first item, so its size tells whether a comma is due.
        text += (text.size() > 1 ? ", " : "") + text_of(item);
      }
      return text + "]";
    };
  const auto text = [](const std::string & item) {return "\"" + item + "\"";};
  const auto number = [](double item) {return korvane_common::double_text(item);};
  const auto integer = [](int64_t item) {return std::to_string(item);};
  const auto truth = [](bool item) {return std::string(item ? "true" : "false");};
  switch (value.get_type()) {
    case T::PARAMETER_BOOL: return truth(value.get<bool>());
    case T::PARAMETER_INTEGER: return integer(value.get<int64_t>());
    case T::PARAMETER_DOUBLE: return number(value.get<double>());
    case T::PARAMETER_STRING: return text(value.get<std::string>());
    case T::PARAMETER_BOOL_ARRAY: return list(value.get<std::vector<bool>>(), truth);
    case T::PARAMETER_INTEGER_ARRAY: return list(value.get<std::vector<int64_t>>(), integer);
    case T::PARAMETER_DOUBLE_ARRAY: return list(value.get<std::vector<double>>(), number);
    case T::PARAMETER_STRING_ARRAY: return list(value.get<std::vector<std::string>>(), text);
    default: return rclcpp::to_string(value);
  }
}

// The first matching row wins, so where two patterns overlap the order of the table decides which
// row a name is checked against. The pattern must cover the whole name: `/<name>/m_<i>/rpm`
// matches /base/m_2/rpm but not /base/m_2/rpm/raw. The pointer belongs to the unit and lasts only
// as long as its rows do.
const Row * row_for(const Unit & unit, Kind kind, const std::string & name)
{
  for (const Row & row : unit.rows_of(kind)) {
    if (std::regex_match(name, row.pattern)) {
      return &row;
    }
  }
  return nullptr;
}

// Checks both ways: each name needs a row, and each row needs at least one name. One row with a
// `<...>` part may stand for many names and is satisfied by the first.
Findings compare_names(
  const Unit & unit, const std::string & unit_name, Kind kind, const std::set<std::string> & names)
{
  Findings findings;
  const std::string word = kind_word(kind);
  for (const std::string & name : names) {
    if (row_for(unit, kind, name) == nullptr) {
      findings.push_back(
        quoted(unit_name) + " has the " + word + " " + quoted(name) +
        ", which its README section does not list");
    }
  }
  for (const Row & row : unit.rows_of(kind)) {
    bool matched = false;
    for (const std::string & name : names) {
      // Tests the row's own pattern and not row_for, so a row that an earlier overlapping row
      // hides still counts as matched.
      matched = matched || std::regex_match(name, row.pattern);
    }
    if (!matched) {
      findings.push_back(
        row_place(row, unit_name) + "lists the " + word + " " + quoted(row.name) +
        ", which " + quoted(unit_name) + " does not have");
    }
  }
  return findings;
}

// holds_default says whether a parameter's present value is its default. Where it returns false
// the name and type are still checked, but the value is not held against the Default cell.
Findings compare_parameters(
  const Unit & unit, const std::string & unit_name,
  const std::map<std::string, rclcpp::ParameterValue> & parameters,
  const std::function<bool(const std::string &)> & holds_default)
{
  Findings findings = compare_names(unit, unit_name, Kind::Parameter, names_of(parameters));
  for (const auto & [name, value] : parameters) {
    const Row * row = row_for(unit, Kind::Parameter, name);
    if (row == nullptr) {
      continue;
    }
    const std::string type = type_word(value.get_type());
    if (korvane_common::strip(cell(*row, "type")) != type) {
      findings.push_back(
        row_place(*row, unit_name) + "the parameter " + quoted(name) + " has the type " + type +
        ", the README says " + cell(*row, "type"));
      // With the wrong type the default would be read by the wrong reader, so a second finding
      // would only repeat the first.
      continue;
    }
    // An empty list cannot be written in a parameter file: its row says to leave the key out.
    if (korvane_common::strip(cell(*row, "default")) == kLeftOut) {
      if (holds_default(name) && value_text(value) != "[]") {
        findings.push_back(
          row_place(*row, unit_name) + "the parameter " + quoted(name) + " defaults to " +
          quoted(value_text(value)) + ", not the empty list the README leaves out");
      }
      continue;
    }
    const std::optional<std::string> written = sole_code_span(cell(*row, "default"));
    // A Default cell that is not one backtick span is prose, such as a description of where the
    // value comes from, and is not compared.
    if (!written || !holds_default(name)) {
      continue;
    }
    // For a string parameter, `"map"` is a value to compare, while `map` without the double quotes
    // is taken as a description and skipped.
    const bool unquoted_text = value.get_type() == rclcpp::ParameterType::PARAMETER_STRING &&
      !read_text(*written);
    if (unquoted_text) {
      continue;
    }
    // The cell is read as the parameter's type and compared as a value, so spacing does not
    // matter: [1,2] and [1, 2] agree.
    const std::optional<rclcpp::ParameterValue> expected = read_default(*written, value.get_type());
    if (!expected) {
      findings.push_back(
        row_place(*row, unit_name) + "the default " + quoted(*written) + " of " + quoted(name) +
        " does not read as " + type);
    } else if (!(*expected == value)) {
      findings.push_back(
        row_place(*row, unit_name) + "the parameter " + quoted(name) + " defaults to " +
        quoted(value_text(value)) + ", the README says " + quoted(*written));
    }
  }
  return findings;
}

// Works from the declared setting rows, without a running node, and in one direction only: a
// README row that no setting matches is not reported here. Unlike compare_parameters it goes on
// after a wrong type, because the unit and the variable do not depend on it.
Findings compare_setting_rows(
  const Unit & unit, const std::string & unit_name,
  const std::vector<korvane_common::SettingRow> & rows)
{
  Findings findings;
  for (const korvane_common::SettingRow & setting : rows) {
    const Row * row = row_for(unit, Kind::Parameter, setting.name);
    if (row == nullptr) {
      findings.push_back(
        "`" + unit_name + "` declares the parameter " + quoted(setting.name) +
        ", which its README section does not list");
      continue;
    }
    const std::string type = type_word(setting.default_value.get_type());
    if (korvane_common::strip(cell(*row, "type")) != type) {
      findings.push_back(
        row_place(*row, unit_name) + "the parameter " + quoted(setting.name) + " has the type " +
        type + ", the README says " + cell(*row, "type"));
    }
    // The unit is checked only where the table has a Unit column. An empty cell there agrees with
    // a setting that has no unit.
    if (row->cells.count("unit") > 0 && korvane_common::strip(cell(*row, "unit")) != setting.unit) {
      findings.push_back(
        row_place(*row, unit_name) + "the parameter " + quoted(setting.name) + " is in " +
        (setting.unit.empty() ? std::string("no unit") : quoted(setting.unit)) +
        ", the README says " + quoted(cell(*row, "unit")));
    }
    // A setting without a variable is not checked, even if its row names one. Otherwise the first
    // TARVOS_ name in the cell must be the setting's.
    if (!setting.variable.empty() && default_variable(*row) != setting.variable) {
      findings.push_back(
        row_place(*row, unit_name) + "the default of " + quoted(setting.name) + " comes from " +
        setting.variable + ", the README's Variable column does not name it first");
    }
  }
  return findings;
}

Findings compare_node_name(
  const Unit & unit, const std::string & unit_name, const std::string & node_name)
{
  if (unit.node_names.empty()) {
    return {"README line " + std::to_string(unit.line) + ": the section of `" + unit_name +
      "` has no \"Node name: \" line; its node is named " + quoted(node_name)};
  }
  // Only the first name on the line is compared; any further names there are ignored.
  if (unit.node_names.front() != node_name) {
    return {"README line " + std::to_string(unit.node_names_line) + ": the node of `" +
      unit_name + "` is named " + quoted(node_name) + ", the README says " +
      quoted(unit.node_names.front())};
  }
  return {};
}

Findings compare_topics(
  const Unit & unit, const std::string & unit_name, const std::map<std::string, TopicUse> & topics)
{
  Findings findings = compare_names(unit, unit_name, Kind::Topic, names_of(topics));
  for (const auto & [name, topic] : topics) {
    const Row * row = row_for(unit, Kind::Topic, name);
    if (row == nullptr) {
      continue;
    }
    // Each check adds its own finding, so a row with both a wrong type and a wrong direction is
    // reported twice.
    compare_type(*row, unit_name, name, topic.types, findings);
    compare_side(*row, unit_name, name, "direction", direction_word(topic), findings);
  }
  return findings;
}

Findings compare_services(
  const Unit & unit, const std::string & unit_name,
  const std::map<std::string, std::vector<std::string>> & services)
{
  Findings findings = compare_names(unit, unit_name, Kind::Service, names_of(services));
  for (const auto & [name, types] : services) {
    if (const Row * row = row_for(unit, Kind::Service, name)) {
      compare_type(*row, unit_name, name, types, findings);
    }
  }
  return findings;
}

Findings compare_actions(
  const Unit & unit, const std::string & unit_name,
  const std::map<std::string, ActionUse> & actions)
{
  Findings findings = compare_names(unit, unit_name, Kind::Action, names_of(actions));
  for (const auto & [name, action] : actions) {
    const Row * row = row_for(unit, Kind::Action, name);
    if (row == nullptr) {
      continue;
    }
    // The type goes in as a list of one, which meets compare_type's demand for exactly one type.
    compare_type(*row, unit_name, name, {action.type}, findings);
    // An entry made by add_graph_changes has at least one side set, so "calls" is what remains
    // when it does not serve.
    const std::string role = action.serves && action.calls ? "serves and calls" :
      action.serves ? "serves" : "calls";
    compare_side(*row, unit_name, name, "role", role, findings);
  }
  return findings;
}

// Joins the names of the Variable table with those in the Variable column of the Parameter table.
// Other code spans, for example a value quoted beside the name, are dropped by the prefix test,
// and a name found in both places appears once.
std::set<std::string> listed_variables(const Unit & unit)
{
  std::set<std::string> names;
  const auto add = [&names](const std::string & name) {
      if (name.rfind("TARVOS_", 0) == 0) {
        names.insert(name);
      }
    };
  for (const Row & row : unit.rows_of(Kind::Variable)) {
    add(row.name);
  }
  for (const Row & row : unit.rows_of(Kind::Parameter)) {
    for (const std::string & name : code_spans(cell(row, "variable"))) {
      add(name);
    }
  }
  return names;
}

// Order in the cell matters: the first TARVOS_ span is the one the default comes from, and spans
// before it without that prefix are passed over.
std::optional<std::string> default_variable(const Row & row)
{
  for (const std::string & name : code_spans(cell(row, "variable"))) {
    if (name.rfind("TARVOS_", 0) == 0) {
      return name;
    }
  }
  return std::nullopt;
}

// Returns none both for text that does not read as the type and for a type with no reader here,
// such as a byte array. The caller reports either as a default that does not read.
std::optional<rclcpp::ParameterValue> read_default(
  const std::string & text, rclcpp::ParameterType type)
{
  // Carries a failed read through as none and turns a successful one into a ParameterValue, so the
  // scalar readers can return their own types.
  const auto wrap = [](const auto & value) -> std::optional<rclcpp::ParameterValue> {
      if (!value) {
        return std::nullopt;
      }
      return rclcpp::ParameterValue(*value);
    };
  switch (type) {
    case rclcpp::ParameterType::PARAMETER_BOOL: return wrap(read_bool(text));
    case rclcpp::ParameterType::PARAMETER_INTEGER: return wrap(korvane_common::try_parse_int(text));
    case rclcpp::ParameterType::PARAMETER_DOUBLE: return wrap(korvane_common::try_parse_float(text));
    case rclcpp::ParameterType::PARAMETER_STRING: return wrap(read_text(text));
    case rclcpp::ParameterType::PARAMETER_BOOL_ARRAY: return read_list<bool>(text, read_bool);
    case rclcpp::ParameterType::PARAMETER_INTEGER_ARRAY:
      return read_list<int64_t>(text, korvane_common::try_parse_int);
    case rclcpp::ParameterType::PARAMETER_DOUBLE_ARRAY: return read_list<double>(text, korvane_common::try_parse_float);
    case rclcpp::ParameterType::PARAMETER_STRING_ARRAY:
      return read_list<std::string>(text, read_text);
    default: return std::nullopt;
  }
}

}  // namespace korvane_readme_check
