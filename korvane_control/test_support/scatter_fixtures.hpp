// Small maps and files for the scatter builder's tests.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "korvane_route_builders/grid.hpp"
#include "korvane_route_builders/map_frame.hpp"

namespace scatter_test
{

// A grid from text rows: '#' blocked (1.0), '.' free (0.0).
inline korvane_route_builders::Grid<float> grid_from_rows(const std::vector<std::string> & rows)
{
  korvane_route_builders::Grid<float> grid(
    static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size()), 0.0f);
  for (int r = 0; r < grid.rows(); ++r) {
    for (int c = 0; c < grid.cols(); ++c) {
      grid(r, c) = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == '#' ?
        1.0f : 0.0f;
    }
  }
  return grid;
}

// The map point at the centre of a pixel, which converts back to that pixel.
inline korvane_route_builders::MapPoint pixel_centre(
  int col, int row, double resolution, const korvane_route_builders::MapOrigin & origin,
  int height)
{
  return korvane_route_builders::MapPoint{
    origin.x + (col + 0.5) * resolution, origin.y + (height - 1 - row - 0.5) * resolution};
}

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempFolder
{
public:
  TempFolder()
  {
    std::string pattern =
      (std::filesystem::temp_directory_path() / "scatter_test_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder()
  {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder &) = delete;
  TempFolder & operator=(const TempFolder &) = delete;

  const std::filesystem::path & path() const {return path_;}
  std::string operator/(const std::string & name) const {return (path_ / name).string();}

private:
  std::filesystem::path path_;
};

inline void write_text(const std::string & path, const std::string & text)
{
  std::ofstream file(path, std::ios::binary);
  file << text;
}

inline std::string read_text(const std::string & path)
{
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A binary PGM of grey values from text rows: '#' 0 (occupied), '.' 254 (free), '?' 205.
inline void write_pgm(const std::string & path, const std::vector<std::string> & rows)
{
  const std::size_t width = rows.empty() ? 0 : rows[0].size();
  std::string pixels;
  for (const std::string & row : rows) {
    for (char c : row) {
      pixels += static_cast<char>(c == '#' ? 0 : (c == '?' ? 205 : 254));
    }
  }
  write_text(
    path, "P5\n" + std::to_string(width) + " " + std::to_string(rows.size()) + "\n255\n" +
    pixels);
}

}  // namespace scatter_test
