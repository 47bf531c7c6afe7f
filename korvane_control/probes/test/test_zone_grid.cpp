// The zone frame's text grid: side, centre value, header and rows, for frames whose count and
// data length agree and for frames where they do not.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korvane_probes/zone_grid.hpp"

namespace
{

using korvane_probes::zone_cell;
using korvane_probes::zone_center;
using korvane_probes::zone_header;
using korvane_probes::zone_rows;

// Entries 1, 2, 3, ... so that a cell's text shows its index.
std::vector<int16_t> numbered(int n)
{
  std::vector<int16_t> d;
  for (int i = 1; i <= n; ++i) {
    d.push_back(static_cast<int16_t>(i));
  }
  return d;
}

std::string full_row(int first, int side)
{
  std::string row = "  ";
  for (int c = 0; c < side; ++c) {
    row += zone_cell(first + c) + (c + 1 < side ? " " : "");
  }
  return row;
}

TEST(ZoneGrid, RowsAndCentreFollowTheCountAndTheData)
{
  const struct
  {
    const char * name;
    unsigned count;
    int entries;
    int center;
    std::vector<std::string> rows;
  } cases[] = {
    {"16 zones", 16, 16, 9, {full_row(1, 4), full_row(5, 4), full_row(9, 4), full_row(13, 4)}},
    {"64 zones", 64, 64, 33, {full_row(1, 8), full_row(9, 8), full_row(17, 8), full_row(25, 8),
        full_row(33, 8), full_row(41, 8), full_row(49, 8), full_row(57, 8)}},
    {"count 64, 16 entries", 64, 16, -2,
      {full_row(1, 8), full_row(9, 8), "  ", "  ", "  ", "  ", "  ", "  "}},
    // The cut row keeps the space after its last cell.
    {"count 16, 6 entries", 16, 6, -2,
      {full_row(1, 4), "     5 mm    6 mm ", "  ", "  "}},
    {"count 16, no entries", 16, 0, -2, {"  ", "  ", "  ", "  "}},
    // Any count but 64 gives a side of 4; the centre index is count / 2.
    {"count 17", 17, 16, 9, {full_row(1, 4), full_row(5, 4), full_row(9, 4), full_row(13, 4)}},
    {"count 0", 0, 16, 1, {full_row(1, 4), full_row(5, 4), full_row(9, 4), full_row(13, 4)}},
    {"count 64, 33 entries", 64, 33, 33,
      {full_row(1, 8), full_row(9, 8), full_row(17, 8), full_row(25, 8), "    33 mm ", "  ",
        "  ", "  "}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = numbered(c.entries);
    EXPECT_EQ(zone_center(c.count, data), c.center);
    EXPECT_EQ(zone_rows(c.count, data), c.rows);
  }
}

TEST(ZoneGrid, CellsAreSevenCharactersWide)
{
  const struct {int value; const char * text;} cases[] = {
    {-1, "    off"}, {0, "    ---"}, {4001, "    ---"}, {-2, "    ---"}, {-32768, "    ---"},
    {32767, "    ---"}, {1, "   1 mm"}, {4000, "4000 mm"}, {250, " 250 mm"},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(zone_cell(c.value), c.text) << c.value;
  }
  EXPECT_EQ(zone_rows(16, {-1, 0, 4001, 1, 4000}),
    (std::vector<std::string>{"      off     ---     ---    1 mm", "  4000 mm ", "  ", "  "}));
}

TEST(ZoneGrid, HeaderPadsTheFrameNumber)
{
  EXPECT_EQ(zone_header(0, 7, 16, 1000), "  0 | zones seq=7 count=16 center=1000 mm");
  EXPECT_EQ(zone_header(99, 255, 64, -2), " 99 | zones seq=255 count=64 center=-2 mm");
  EXPECT_EQ(zone_header(100, 0, 0, -1), "100 | zones seq=0 count=0 center=-1 mm");
}

}  // namespace
