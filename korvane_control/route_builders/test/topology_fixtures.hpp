// Small helpers of the topology builder's tests: masks from text rows and a scratch folder.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_route_builders/grid.hpp"

namespace topology_test
{

namespace kr = korvane_route_builders;

// A mask from text rows: '#' is 1, anything else 0.
inline kr::Grid<std::uint8_t> mask_of(const std::vector<std::string> & rows)
{
  kr::Grid<std::uint8_t> mask(
    static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size()), 0);
  for (int r = 0; r < mask.rows(); ++r) {
    for (int c = 0; c < mask.cols(); ++c) {
      mask(r, c) = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == '#';
    }
  }
  return mask;
}

// Random blobs of `rows` x `cols` (about `density` of the pixels set, in runs so that they
// join), for traces full of junctions, loops and side links once thinned.
inline kr::Grid<std::uint8_t> random_blobs(std::mt19937 & engine, int rows, int cols, double density)
{
  kr::Grid<std::uint8_t> mask(rows, cols, 0);
  std::bernoulli_distribution set(density);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      mask(r, c) = set(engine) || (c > 0 && mask(r, c - 1) && set(engine));
    }
  }
  return mask;
}

inline std::vector<std::string> rows_of(const kr::Grid<std::uint8_t> & mask)
{
  std::vector<std::string> rows;
  for (int r = 0; r < mask.rows(); ++r) {
    std::string row;
    for (int c = 0; c < mask.cols(); ++c) {
      row += mask(r, c) ? '#' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

// A fresh folder under /tmp, removed at the end of the test.
class ScratchFolder : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/topology_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override
  {
    std::filesystem::remove_all(dir_);
  }

  std::string write(const std::string & name, const std::string & bytes)
  {
    const std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string read(const std::string & path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir_;
};

}  // namespace topology_test
