/*
 * Finds the TARVOS_ variables that C++ and Python sources name, by looking at string literals
 * alone. variables_in_tree gathers the files under a root, variables_in_source sorts each file's
 * literals by pattern, and collect_literals does the scan, with quoted_text for the literals that
 * have escapes. The scan is one forward walk with a shared index and line count, so a branch that
 * consumes several characters has to move the index past them and account for their newlines.
 */
#include "korvane_readme_check/source_variables.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>

#include "korvane_common/files.hpp"

namespace korvane_readme_check
{

namespace
{

namespace fs = std::filesystem;

bool is_identifier_char(char c)
{
  // The cast is needed because isalnum is undefined for a negative char, which a non-ASCII byte
  // can be.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The literal that starts at `open` (the opening quote) of a quoted C++ or Python literal with
// backslash escapes; `position` ends after the closing quote.
std::string quoted_text(
  const std::string & source, std::size_t open, const std::string & quote, std::size_t & position,
  int & line)
{
  std::string text;
  std::size_t i = open + quote.size();
  while (i < source.size()) {
    if (source.compare(i, quote.size(), quote) == 0) {
      position = i + quote.size();
      return text;
    }
    if (source[i] == '\\' && i + 1 < source.size()) {
      // An escape is kept as its two characters, undecoded, so an escaped quote does not end the
      // literal. A backslash before a newline still counts the line.
      text += source.substr(i, 2);
      line += source[i + 1] == '\n' ? 1 : 0;
      i += 2;
      continue;
    }
    if (source[i] == '\n') {
      ++line;
      // A single-quoted literal does not span lines; an unclosed one ends here.
      if (quote.size() == 1) {
        position = i;
        return text;
      }
    }
    text += source[i];
    ++i;
  }
  // No closing quote was found: the rest of the source is the text, and the caller's walk ends.
  position = source.size();
  return text;
}

// One walk for both languages; what differs is the comment marks, C++'s block comments, raw
// strings and character literals, and Python's single-quoted and triple-quoted strings.
void collect_literals(
  const std::string & source, SourceLanguage language, std::vector<StringLiteral> & out)
{
  const bool cpp = language == SourceLanguage::Cpp;
  const std::string line_comment = cpp ? "//" : "#";
  int line = 1;
  std::size_t i = 0;
  while (i < source.size()) {
    const char c = source[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (source.compare(i, line_comment.size(), line_comment) == 0) {
      // Stops on the newline itself, which the first branch then counts. On a last line without
      // one, find gives npos, hence the min.
      i = std::min(source.find('\n', i), source.size());
    } else if (cpp && source.compare(i, 2, "/*") == 0) {
      const std::size_t end = std::min(source.find("*/", i + 2), source.size());
      line += static_cast<int>(std::count(source.begin() + i, source.begin() + end, '\n'));
      // An unclosed comment has end at the source's size already, so adding 2 needs the bound.
      i = std::min(end + 2, source.size());
    } else if (cpp && c == '"' && i > 0 && source[i - 1] == 'R') {
      // Raw string: R"delimiter( ... )delimiter".
      const std::size_t paren = source.find('(', i);
      if (paren == std::string::npos) {
        break;
      }
      // For R"x(TARVOS_RAW)x" the delimiter is x, the closing mark is )x" and the text is
      // TARVOS_RAW.
      const std::string close = ")" + source.substr(i + 1, paren - i - 1) + "\"";
      const std::size_t end = std::min(source.find(close, paren), source.size());
      // Recorded before the line count moves on, so the literal carries the line it starts on.
      out.push_back({source.substr(paren + 1, end - paren - 1), line});
      line += static_cast<int>(std::count(source.begin() + i, source.begin() + end, '\n'));
      i = std::min(end + close.size(), source.size());
    } else if (c == '"' || (!cpp && c == '\'')) {
      const std::string triple(3, c);
      // Without this test the first two of three quotes would read as an empty string and the
      // third would open another.
      const bool is_triple = !cpp && source.compare(i, 3, triple) == 0;
      const int start_line = line;
      std::size_t next = i;
      const std::string text =
        quoted_text(source, i, is_triple ? triple : std::string(1, c), next, line);
      out.push_back({text, start_line});
      i = next;
    } else if (cpp && c == '\'' && (i == 0 || !is_identifier_char(source[i - 1]))) {
      // A character literal (a quote after a digit is a digit separator).
      std::size_t next = i;
      // Called only to step past the literal; its text is dropped. Otherwise the double quote in
      // '"' would open a string.
      quoted_text(source, i, "'", next, line);
      i = next;
    } else {
      ++i;
    }
  }
}

}  // namespace

std::vector<StringLiteral> string_literals(const std::string & source, SourceLanguage language)
{
  std::vector<StringLiteral> literals;
  collect_literals(source, language, literals);
  return literals;
}

SourceVariables variables_in_source(
  const std::string & source, SourceLanguage language, const std::string & file)
{
  // regex_match wants the whole literal to fit, so a message that merely mentions a name is left
  // out. A whole name ends in a letter or digit and a partial one in an underscore, so
  // TARVOS_READ, TARVOS_READ= and TARVOS_TAG_ each fit just one of the three patterns.
  static const std::regex whole("TARVOS_[A-Z0-9_]*[A-Z0-9]");
  static const std::regex entry("(TARVOS_[A-Z0-9_]*[A-Z0-9])=");
  static const std::regex partial("TARVOS_([A-Z0-9_]*_)?");
  SourceVariables found;
  for (const StringLiteral & literal : string_literals(source, language)) {
    std::smatch match;
    if (std::regex_match(literal.text, whole)) {
      found.variables.push_back({literal.text, file, literal.line, false});
    } else if (std::regex_match(literal.text, match, entry)) {
      found.variables.push_back({match[1].str(), file, literal.line, true});
    } else if (std::regex_match(literal.text, partial)) {
      found.partial_names.push_back(
        file + ":" + std::to_string(literal.line) + ": \"" + literal.text + "\"");
    }
  }
  return found;
}

SourceVariables variables_in_tree(const std::string & root)
{
  // Directory names, matched at any depth below the root; the root's own name is not tested.
  static const std::set<std::string> skipped = {
    "test", "bench", "test_support", "bench_support", "text_readers", "readme_check"};
  SourceVariables all;
  std::vector<fs::path> files;
  for (auto entry = fs::recursive_directory_iterator(root);
    entry != fs::recursive_directory_iterator(); ++entry)
  {
    if (entry->is_directory() && skipped.count(entry->path().filename().string()) > 0) {
      // Keeps the iterator from entering the directory; continue alone would pass over only the
      // entry itself.
      entry.disable_recursion_pending();
      continue;
    }
    const std::string extension = entry->path().extension().string();
    if (entry->is_regular_file() &&
      (extension == ".cpp" || extension == ".hpp" || extension == ".h" || extension == ".py"))
    {
      files.push_back(entry->path());
    }
  }
  // In path order, so that a report lists the files the same way on every run.
  std::sort(files.begin(), files.end());
  for (const fs::path & path : files) {
    const SourceLanguage language =
      path.extension() == ".py" ? SourceLanguage::Python : SourceLanguage::Cpp;
    // The file is reported relative to root with forward slashes, so the findings do not depend on
    // where the tree lies.
    SourceVariables one = variables_in_source(
      korvane_common::read_file(path.string()), language,
      fs::relative(path, root).generic_string());
    all.variables.insert(all.variables.end(), one.variables.begin(), one.variables.end());
    all.partial_names.insert(
      all.partial_names.end(), one.partial_names.begin(), one.partial_names.end());
  }
  return all;
}

}  // namespace korvane_readme_check
