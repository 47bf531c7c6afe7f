#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "korvane_route_builders/grid.hpp"

namespace kr = korvane_route_builders;

namespace
{

// Whether every cell holds exactly the bits of `fill`.
template <typename T>
bool every_cell_is(const kr::Grid<T> & grid, const T & fill)
{
  for (const T & v : grid.values()) {
    if (std::memcmp(&v, &fill, sizeof(T)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

TEST(Grid, EveryCellStartsAtTheFillOnSmallAndMapSizedGrids)
{
  // 3 x 4 lives on the heap; 1100 x 1000 (over 4 MB of floats) is mapped in huge pages,
  // where a zero fill is the fresh mapping itself.
  for (const int rows : {3, 1100}) {
    const int cols = rows == 3 ? 4 : 1000;
    EXPECT_TRUE(every_cell_is(kr::Grid<float>(rows, cols), 0.0f)) << rows;
    EXPECT_TRUE(every_cell_is(kr::Grid<float>(rows, cols, -0.0f), -0.0f)) << rows;
    EXPECT_TRUE(every_cell_is(kr::Grid<float>(rows, cols, 1.0f), 1.0f)) << rows;
    EXPECT_TRUE(every_cell_is(kr::Grid<double>(rows, cols, 0.0), 0.0)) << rows;
    EXPECT_TRUE(every_cell_is(kr::Grid<std::int32_t>(rows, cols, -1), -1)) << rows;
    EXPECT_TRUE(every_cell_is(kr::Grid<std::uint8_t>(rows * 4, cols, 0), std::uint8_t{0}))
      << rows;
  }
}

TEST(Grid, MapSizedGridsReuseNoStaleCells)
{
  // A block freed after being written and a new grid of the same size: the new one must
  // still read as its fill.
  for (int round = 0; round < 3; ++round) {
    {
      kr::Grid<std::int64_t> dirty(1000, 1000, std::numeric_limits<std::int64_t>::max());
      dirty(999, 999) = 5;
    }
    kr::Grid<std::int64_t> fresh(1000, 1000);
    EXPECT_TRUE(every_cell_is(fresh, std::int64_t{0})) << round;
    fresh(0, 0) = 1;
    const kr::Grid<std::int64_t> copy = fresh;
    EXPECT_EQ(copy, fresh);
    EXPECT_EQ(copy(0, 0), 1);
  }
}
