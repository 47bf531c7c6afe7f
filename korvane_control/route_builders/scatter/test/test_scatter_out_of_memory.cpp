// Running out of memory in the middle of a run: one ERROR line naming the stage, exit status
// 1, and the route graph file of an earlier run left as it was.
//
// The allocation limit is set inside this test program: it replaces the global operator new
// with one that counts the bytes it holds and throws std::bad_alloc past the limit. (An
// address-space limit does not work under AddressSanitizer, which reserves terabytes of
// shadow memory at start.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "korvane_scatter/scatter_route_builder.hpp"
#include "scatter_fixtures.hpp"

namespace
{

std::atomic<std::size_t> g_live_bytes{0};
std::atomic<std::size_t> g_limit_bytes{0};  // 0: no limit

// Room in front of each block for its size; keeps the alignment of malloc's blocks.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void * counted_allocate(std::size_t size) noexcept
{
  const std::size_t limit = g_limit_bytes.load();
  if (limit != 0 && g_live_bytes.load() + size > limit) {
    return nullptr;
  }
  void * block = std::malloc(size + kHeader);
  if (block == nullptr) {
    return nullptr;
  }
  *static_cast<std::size_t *>(block) = size;
  g_live_bytes += size;
  return static_cast<char *>(block) + kHeader;
}

void counted_release(void * pointer) noexcept
{
  if (pointer == nullptr) {
    return;
  }
  void * block = static_cast<char *>(pointer) - kHeader;
  g_live_bytes -= *static_cast<std::size_t *>(block);
  std::free(block);
}

}  // namespace

void * operator new(std::size_t size)
{
  void * p = counted_allocate(size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}
void * operator new[](std::size_t size) {return operator new(size);}
void * operator new(std::size_t size, const std::nothrow_t &) noexcept
{
  return counted_allocate(size);
}
void * operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
  return counted_allocate(size);
}
void operator delete(void * p) noexcept {counted_release(p);}
void operator delete[](void * p) noexcept {counted_release(p);}
void operator delete(void * p, std::size_t) noexcept {counted_release(p);}
void operator delete[](void * p, std::size_t) noexcept {counted_release(p);}
void operator delete(void * p, const std::nothrow_t &) noexcept {counted_release(p);}
void operator delete[](void * p, const std::nothrow_t &) noexcept {counted_release(p);}

namespace
{

namespace ks = korvane_scatter;
using scatter_test::read_text;
using scatter_test::TempFolder;
using scatter_test::write_pgm;
using scatter_test::write_text;

// The lines of a text that begin with `prefix`.
std::vector<std::string> lines_starting(const std::string & text, const std::string & prefix)
{
  std::vector<std::string> found;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (line.rfind(prefix, 0) == 0) {
      found.push_back(line);
    }
  }
  return found;
}

TEST(ScatterOutOfMemory, OneErrorLineNamesTheStageAndTheOldFileStays)
{
  // A 10 x 10 m room at 0.05 m: little memory for the grids, but its graph at 0.2 m has
  // around a million directed edges, some 24 MB of edge triples.
  TempFolder folder;
  std::vector<std::string> rows(200, std::string(200, '.'));
  for (int i = 0; i < 200; ++i) {
    rows[0][i] = rows[199][i] = rows[i][0] = rows[i][199] = '#';
  }
  write_pgm(folder / "room.pgm", rows);
  write_text(folder / "room.yaml", "image: room.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n");
  write_text(folder / "room.points.yaml", "waypoints:\n  - {name: a, x: 100, y: 100}\n");
  const std::string output = folder / "room.geojson";

  // With memory to spare the run writes its graph. (This first run also makes what stays
  // for the life of the program, such as the YAML reader's patterns.)
  {
    ks::RandomEngine engine(3);
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(ks::run_scatter_route_builder(
        {"--map-yaml", folder / "room.yaml", "--waypoints", folder / "room.points.yaml",
          "--min-node-distance", "1.0"}, out, err, engine), 0) << err.str();
  }

  struct Case
  {
    const char * what;
    std::size_t extra_bytes;  // allowed on top of what the test program holds at the start
    std::string error;
    const char * last_metric;  // the last line on standard output
  };
  const Case cases[] = {
    {"the map image", 64 * 1024,
      "ERROR: failed to load map image " + (folder / "room.pgm") + ": out of memory", ""},
    {"the grid edges", 4 * 1024 * 1024,
      "ERROR: out of memory while connecting the grid nodes (try a larger --min-node-distance)",
      "waypoints_loaded"},
  };
  for (const Case & tc : cases) {
    write_text(output, "the earlier graph");
    ks::RandomEngine engine(3);
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<std::string> args = {
      "--map-yaml", folder / "room.yaml", "--waypoints", folder / "room.points.yaml"};
    g_limit_bytes = g_live_bytes.load() + tc.extra_bytes;
    const int status = ks::run_scatter_route_builder(args, out, err, engine);
    g_limit_bytes = 0;

    EXPECT_EQ(status, 1) << tc.what;
    const std::string err_text = err.str();
    EXPECT_EQ(lines_starting(err_text, "ERROR: "), std::vector<std::string>{tc.error})
      << tc.what << ":\n" << err_text;
    EXPECT_EQ(err_text.substr(err_text.rfind('\n', err_text.size() - 2) + 1), tc.error + "\n")
      << tc.what;
    const std::string out_text = out.str();
    if (*tc.last_metric == '\0') {
      EXPECT_EQ(out_text, "") << tc.what;
    } else {
      const std::string last_line = out_text.substr(out_text.rfind('\n', out_text.size() - 2) + 1);
      EXPECT_EQ(last_line.rfind(std::string(tc.last_metric) + " = ", 0), 0u)
        << tc.what << ":\n" << out_text;
    }
    EXPECT_EQ(read_text(output), "the earlier graph") << tc.what;
  }
  // No temporary file is left behind.
  std::size_t entries = 0;
  for (const auto & entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 4u);
}

}  // namespace
