// The repository's README as the README tests read it (KORVANE_README names the file), and
// their findings as one failure message, a line each.
#pragma once

#include <string>
#include <vector>

#include "korvane_common/files.hpp"
#include "korvane_readme_check/readme_tables.hpp"

namespace readme_test
{

inline const korvane_readme_check::ReadmeTables & readme()
{
  static const korvane_readme_check::ReadmeTables tables =
    korvane_readme_check::read_readme_tables(korvane_common::read_file(KORVANE_README));
  return tables;
}

inline std::string lines(const std::vector<std::string> & findings)
{
  std::string text;
  for (const std::string & finding : findings) {
    text += "  " + finding + "\n";
  }
  return text;
}

}  // namespace readme_test
