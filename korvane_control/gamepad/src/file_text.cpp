/*
 * Small text helpers for files and suffixes: a file that cannot be opened reads as an empty
 * string, the same result as an empty first line.
 */
#include "korvane_padbridge/file_text.hpp"

#include <fstream>

namespace korvane_padbridge
{

std::string read_first_line(const std::string & path)
{
  std::ifstream file(path);
  std::string line;
  if (file) {
    std::getline(file, line);
  }
  return line;
}

bool write_text(const std::string & path, const std::string & text)
{
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file.is_open()) {
    return false;
  }
  file << text;
  // Flushed before the check, so that an error on still buffered text shows in the result.
  file.flush();
  return file.good();
}

bool ends_with(const std::string & text, const std::string & suffix)
{
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace korvane_padbridge
