// The TARVOS_ environment variables the product's sources name.
//
// Every reader of the environment in the product takes the variable's name as a string
// literal at its call site: std::getenv("TARVOS_MAP_YAML"), and the helpers that wrap it
// (env_text, env_float, env_or, _env_float, the parameter declarations whose default is a
// variable) likewise, as do the launch library's list of the variables it sets. A literal
// that is the whole name is therefore what this scan collects, in C++ and Python, outside
// comments; so is a literal that begins an environment entry ("TARVOS_PATH=" + value), which
// is a variable the program sets for a child. A literal that is only the start of a name
// ("TARVOS_TAG_") would hide a name built at run time, which no scan of the text can see:
// it is reported as such.
#pragma once

#include <string>
#include <vector>

namespace korvane_readme_check
{

enum class SourceLanguage { Cpp, Python };

struct StringLiteral
{
  std::string text;  // as written between the quotes, escapes undecoded
  int line = 0;
};

// The string literals of a source text, in order; comments are skipped.
std::vector<StringLiteral> string_literals(const std::string & source, SourceLanguage language);

struct VariableMention
{
  std::string name;
  std::string file;  // relative to the scanned root
  int line = 0;
  bool set_for_child = false;  // "NAME=" + value: an entry of a child's environment
};

struct SourceVariables
{
  std::vector<VariableMention> variables;
  // Literals that are only the start of a variable name, as "file:line: text".
  std::vector<std::string> partial_names;
};

// The variables one source text names; file is recorded in each mention.
SourceVariables variables_in_source(
  const std::string & source, SourceLanguage language, const std::string & file);

// Every .cpp, .hpp, .h and .py file below root, outside the folders of tests, benchmarks and
// test helpers (test, bench, test_support, bench_support, text_readers, readme_check).
SourceVariables variables_in_tree(const std::string & root);

}  // namespace korvane_readme_check
