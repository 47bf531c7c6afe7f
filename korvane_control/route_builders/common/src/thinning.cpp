#include "korvane_route_builders/thinning.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace korvane_route_builders
{
namespace
{

// The ring of a pixel as one byte: bit k is P(k + 2), so P2 is bit 0 and P9 bit 7.
using RemovalTable = std::array<std::array<bool, 256>, 2>;

RemovalTable make_removal_table()
{
  RemovalTable table{};
  for (int code = 0; code < 256; ++code) {
    auto p = [code](int k) {return (code >> (k - 2)) & 1;};  // P2 .. P9
    int n = 0;
    int s = 0;
    for (int k = 2; k <= 9; ++k) {
      n += p(k);
      const int next = k == 9 ? 2 : k + 1;
      s += p(k) == 0 && p(next) == 1;
    }
    const bool shape = n >= 2 && n <= 6 && s == 1;
    table[0][code] = shape && p(2) * p(4) * p(6) == 0 && p(4) * p(6) * p(8) == 0;
    table[1][code] = shape && p(2) * p(4) * p(8) == 0 && p(2) * p(6) * p(8) == 0;
  }
  return table;
}

const RemovalTable & removal_table()
{
  static const RemovalTable table = make_removal_table();
  return table;
}

}  // namespace

ThinningResult zhang_suen_thin(const Grid<std::uint8_t> & mask, const ThinningOptions & options)
{
  const int rows = mask.rows();
  const int cols = mask.cols();
  ThinningResult result;
  result.trace = Grid<std::uint8_t>(rows, cols, 0);
  if (rows == 0 || cols == 0) {
    result.converged = options.max_passes > 0;
    result.passes = result.converged ? 1 : 0;
    return result;
  }

  // The mask inside a ring of zeros, so that every pixel has eight neighbours in memory and
  // those outside the grid read as 0. Bit 0 of a cell is the pixel, bit 1 marks a pixel
  // listed as a candidate, bit 2 one that the current sub-iteration clears.
  constexpr std::uint8_t kSet = 1;
  constexpr std::uint8_t kListed = 2;
  constexpr std::uint8_t kClear = 4;
  const std::ptrdiff_t stride = cols + 2;
  // Map-sized working buffers take the grids' storage (huge pages), not the ordinary heap.
  using Buffer = std::vector<std::uint8_t, GridAllocator<std::uint8_t>>;
  Buffer img(static_cast<std::size_t>(rows + 2) * static_cast<std::size_t>(stride), 0);
  auto at = [stride](int row, int col) {return (row + 1) * stride + (col + 1);};
  std::size_t set_pixels = 0;
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t * in = mask.row(r);
    std::uint8_t * out = img.data() + at(r, 0);
    for (int c = 0; c < cols; ++c) {
      out[c] = in[c] != 0;
      set_pixels += out[c];
    }
  }
  if (options.clear_frame) {
    for (int c = 0; c < cols; ++c) {
      set_pixels -= img[at(0, c)];
      img[at(0, c)] = 0;
      set_pixels -= img[at(rows - 1, c)];
      img[at(rows - 1, c)] = 0;
    }
    for (int r = 0; r < rows; ++r) {
      set_pixels -= img[at(r, 0)];
      img[at(r, 0)] = 0;
      set_pixels -= img[at(r, cols - 1)];
      img[at(r, cols - 1)] = 0;
    }
  }

  // P2 .. P9: above, above right, right, below right, below, below left, left, above left.
  const std::array<std::ptrdiff_t, 8> ring = {
    -stride, -stride + 1, 1, stride + 1, stride, stride - 1, -1, -stride - 1};
  const std::uint8_t * const base = img.data();
  auto ring_code = [&ring, base](std::ptrdiff_t i) {
      unsigned code = 0;
      for (int k = 0; k < 8; ++k) {
        code |= static_cast<unsigned>(base[i + ring[k]] & kSet) << k;
      }
      return code;
    };

  // Only a set pixel with an unset neighbour can be cleared (N <= 6), and pixels are only
  // ever cleared: the candidates are the pixels that touch the background, and a cleared
  // pixel makes its set neighbours candidates. Each pixel is listed once at most, so the
  // list never outgrows the set pixels and is made once, at that size.
  std::vector<std::ptrdiff_t, GridAllocator<std::ptrdiff_t>> candidates;
  candidates.reserve(set_pixels);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const std::ptrdiff_t i = at(r, c);
      if (img[i] != 0 && ring_code(i) != 0xFF) {
        candidates.push_back(i);
        img[i] |= kListed;
      }
    }
  }

  const RemovalTable & table = removal_table();
  while (result.passes < options.max_passes) {
    ++result.passes;
    bool changed = false;
    for (int step = 0; step < 2; ++step) {
      // Every decision of a sub-iteration reads the grid as it stood at its start: pixels
      // are only marked here and cleared below.
      std::size_t clearing = 0;
      for (const std::ptrdiff_t i : candidates) {
        if (table[step][ring_code(i)]) {
          img[i] |= kClear;
          ++clearing;
        }
      }
      if (clearing == 0) {
        continue;
      }
      changed = true;
      // Cleared pixels leave the list, which keeps the others in place; the neighbours they
      // make candidates go on behind it and then close the gap.
      const std::size_t listed = candidates.size();
      std::size_t kept = 0;
      for (std::size_t k = 0; k < listed; ++k) {
        const std::ptrdiff_t i = candidates[k];
        if ((img[i] & kClear) == 0) {
          candidates[kept++] = i;
          continue;
        }
        img[i] = 0;
        for (const std::ptrdiff_t offset : ring) {
          const std::ptrdiff_t j = i + offset;
          if (img[j] == kSet) {  // set, not yet listed (a listed one is kept or cleared)
            img[j] |= kListed;
            candidates.push_back(j);
          }
        }
      }
      candidates.erase(
        std::copy(candidates.begin() + static_cast<std::ptrdiff_t>(listed), candidates.end(),
        candidates.begin() + static_cast<std::ptrdiff_t>(kept)), candidates.end());
    }
    if (!changed) {
      result.converged = true;
      break;
    }
  }

  for (int r = 0; r < rows; ++r) {
    const std::uint8_t * in = img.data() + at(r, 0);
    std::uint8_t * out = result.trace.row(r);
    for (int c = 0; c < cols; ++c) {
      out[c] = in[c] & kSet;
    }
  }
  return result;
}

Grid<std::uint8_t> neighbour_count8(const Grid<std::uint8_t> & mask)
{
  Grid<std::uint8_t> counts(mask.rows(), mask.cols(), 0);
  if (mask.empty()) {
    return counts;
  }
  // Views of the grids' own memory: OpenCV reads and writes them in place.
  const cv::Mat source(
    mask.rows(), mask.cols(), CV_8UC1, const_cast<std::uint8_t *>(mask.data()));
  cv::Mat target(counts.rows(), counts.cols(), CV_8UC1, counts.data());
  const cv::Mat ring = (cv::Mat_<float>(3, 3) << 1, 1, 1, 1, 0, 1, 1, 1, 1);
  cv::filter2D(source, target, CV_8U, ring, cv::Point(-1, -1), 0.0, cv::BORDER_CONSTANT);
  CV_Assert(target.data == counts.data());  // written in place, not into a new buffer
  return counts;
}

Grid<std::uint8_t> compute_skeleton_degree(const Grid<std::uint8_t> & skeleton)
{
  Grid<std::uint8_t> degree = neighbour_count8(skeleton);
  const std::uint8_t * on = skeleton.data();
  std::uint8_t * out = degree.data();
  for (std::size_t i = 0; i < degree.size(); ++i) {
    out[i] = on[i] != 0 ? out[i] : 0;
  }
  return degree;
}

}  // namespace korvane_route_builders
