#include "korvane_route_builders/components.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "korvane_route_builders/metric_lines.hpp"

namespace korvane_route_builders
{
namespace
{

constexpr std::uint64_t kLowBytes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t load_word(const std::uint8_t * p)
{
  std::uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  return word;
}

// Whether one of the word's eight bytes is zero.
bool has_zero_byte(std::uint64_t word) {return ((word - kLowBytes) & ~word & kHighBits) != 0;}

// The 8-connected components of a mask as horizontal runs of true cells, run-length
// labelled: every run is joined to the runs of the row above that it touches at a side or a
// corner (union-find over run numbers), then each run gets its component's label.
//
// Runs are numbered in row-major order and a union always keeps the smaller number as the
// root, so a component's root is its first run and labels handed out in run order number
// the components in the row-major order of their first pixel (as Wu's SAUF algorithm does).
//
// Not OpenCV's connectedComponentsWithStats: that writes a 4-byte label for every cell and
// passes over the label image again for the statistics, where the small-component cleanup
// needs only each component's size and runs, and ridge masks are mostly false. Runs cost
// only where the mask is set, which makes the cleanup several times faster than OpenCV's
// labelling alone.
class RunComponents
{
public:
  explicit RunComponents(const Grid<std::uint8_t> & mask)
  : cols_(mask.cols()), row_start_(static_cast<std::size_t>(mask.rows()) + 1, 0)
  {
    for (int r = 0; r < mask.rows(); ++r) {
      add_row_runs(mask.row(r));
      join_with_row_above(r);
      row_start_[static_cast<std::size_t>(r) + 1] = runs_.size();
    }
    number_components();
  }

  struct Run
  {
    std::int32_t begin;  // first column
    std::int32_t end;    // one past the last column
  };

  int count() const {return count_;}
  std::size_t run_count() const {return runs_.size();}
  const Run & run(std::size_t k) const {return runs_[k];}
  // Label (1 .. count) of run k.
  std::int32_t label(std::size_t k) const {return label_[k];}
  // Runs of row r: row_begin(r) up to row_begin(r + 1).
  std::size_t row_begin(int r) const {return row_start_[static_cast<std::size_t>(r)];}
  // sizes[label] for 1 .. count; sizes[0] is left 0.
  const std::vector<std::int64_t> & sizes() const {return sizes_;}

private:
  // Appends the runs of one row, skipping false cells, and true ones inside a run, eight at
  // a time.
  void add_row_runs(const std::uint8_t * row)
  {
    int c = 0;
    while (c < cols_) {
      while (c + 8 <= cols_ && load_word(row + c) == 0) {
        c += 8;
      }
      while (c < cols_ && row[c] == 0) {
        ++c;
      }
      if (c == cols_) {
        break;
      }
      const int begin = c;
      while (c + 8 <= cols_ && !has_zero_byte(load_word(row + c))) {
        c += 8;
      }
      while (c < cols_ && row[c] != 0) {
        ++c;
      }
      if (runs_.size() == static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("mask has too many runs to label");
      }
      runs_.push_back(Run{begin, c});
      parent_.push_back(static_cast<std::int32_t>(parent_.size()));
    }
  }

  // Unites every run of row r with the runs of row r - 1 that reach from its first column
  // minus one to its last column plus one. Both rows' runs are in column order, so one
  // forward sweep over the row above serves the whole row.
  void join_with_row_above(int r)
  {
    if (r == 0) {
      return;
    }
    std::size_t above = row_start_[static_cast<std::size_t>(r) - 1];
    const std::size_t above_end = row_start_[static_cast<std::size_t>(r)];
    for (std::size_t k = above_end; k < runs_.size(); ++k) {
      const Run & run = runs_[k];
      // Runs above that end left of this run's first column minus one touch no later run.
      while (above < above_end && runs_[above].end < run.begin) {
        ++above;
      }
      for (std::size_t j = above; j < above_end && runs_[j].begin <= run.end; ++j) {
        unite(static_cast<std::int32_t>(j), static_cast<std::int32_t>(k));
      }
    }
  }

  std::int32_t root(std::int32_t x)
  {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }

  void unite(std::int32_t a, std::int32_t b)
  {
    a = root(a);
    b = root(b);
    if (a < b) {
      parent_[b] = a;
    } else if (b < a) {
      parent_[a] = b;
    }
  }

  // Every parent is a smaller run number than its child, so in run order a run's parent
  // already holds its final label when the run is reached.
  void number_components()
  {
    label_.resize(runs_.size());
    sizes_.assign(1, 0);
    for (std::size_t k = 0; k < runs_.size(); ++k) {
      const std::int32_t p = parent_[k];
      const std::int32_t label = static_cast<std::size_t>(p) == k ? ++count_ : label_[p];
      label_[k] = label;
      if (static_cast<std::size_t>(label) == sizes_.size()) {
        sizes_.push_back(0);
      }
      sizes_[static_cast<std::size_t>(label)] += runs_[k].end - runs_[k].begin;
    }
  }

  int cols_;
  int count_ = 0;
  std::vector<Run> runs_;
  std::vector<std::int32_t> parent_;
  std::vector<std::int32_t> label_;
  std::vector<std::size_t> row_start_;
  std::vector<std::int64_t> sizes_;
};

}  // namespace

ComponentLabels label_components8(const Grid<std::uint8_t> & mask)
{
  const RunComponents components(mask);
  ComponentLabels result;
  result.count = components.count();
  result.labels = Grid<std::int32_t>(mask.rows(), mask.cols(), 0);
  result.sizes = components.sizes();
  std::int64_t set_cells = 0;
  for (int label = 1; label <= result.count; ++label) {
    set_cells += result.sizes[static_cast<std::size_t>(label)];
  }
  result.sizes[0] = static_cast<std::int64_t>(mask.size()) - set_cells;

  result.offsets.assign(static_cast<std::size_t>(result.count) + 1, 0);
  for (int label = 1; label <= result.count; ++label) {
    result.offsets[label] = result.offsets[label - 1] +
      static_cast<std::size_t>(result.sizes[label]);
  }
  result.pixels.resize(result.offsets.back());
  std::vector<std::size_t> next(result.offsets.begin(), result.offsets.end() - 1);
  for (int r = 0; r < mask.rows(); ++r) {
    std::int32_t * labels = result.labels.row(r);
    for (std::size_t k = components.row_begin(r); k < components.row_begin(r + 1); ++k) {
      const auto & run = components.run(k);
      const std::int32_t label = components.label(k);
      std::fill(labels + run.begin, labels + run.end, label);
      PixelPoint * out = result.pixels.data() + next[static_cast<std::size_t>(label) - 1];
      for (int c = run.begin; c < run.end; ++c) {
        *out++ = PixelPoint{c, r};
      }
      next[static_cast<std::size_t>(label) - 1] += static_cast<std::size_t>(run.end - run.begin);
    }
  }
  return result;
}

Grid<std::uint8_t> remove_small_components(
  const Grid<std::uint8_t> & mask, int min_component_size, std::ostream & metrics)
{
  if (min_component_size <= 1) {
    return mask;
  }
  const RunComponents components(mask);
  if (components.count() == 0) {
    return mask;
  }
  const std::vector<std::int64_t> & sizes = components.sizes();
  std::vector<std::uint8_t> keep(sizes.size(), 0);
  std::size_t kept = 0;
  std::size_t cells = 0;
  for (int label = 1; label <= components.count(); ++label) {
    if (sizes[label] >= min_component_size) {
      keep[label] = 1;
      ++kept;
      cells += static_cast<std::size_t>(sizes[label]);
    }
  }
  Grid<std::uint8_t> cleaned(mask.rows(), mask.cols(), 0);
  for (int r = 0; r < mask.rows(); ++r) {
    std::uint8_t * out = cleaned.row(r);
    for (std::size_t k = components.row_begin(r); k < components.row_begin(r + 1); ++k) {
      if (keep[static_cast<std::size_t>(components.label(k))]) {
        const auto & run = components.run(k);
        std::fill(out + run.begin, out + run.end, std::uint8_t{1});
      }
    }
  }
  print_metric(metrics, "voronoi_components_before_cleanup", components.count());
  print_metric(metrics, "voronoi_components_kept", kept);
  print_metric(metrics, "voronoi_skeleton_cells_cleaned", cells);
  return cleaned;
}

}  // namespace korvane_route_builders
