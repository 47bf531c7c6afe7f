// Row-major two-dimensional grid: the array type of every route graph builder stage.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvane_route_builders
{

// The storage of a grid. Map-sized grids (tens to hundreds of megabytes) come straight from
// the kernel in huge pages where it offers them: first touching such a grid then costs a
// few hundred page faults instead of tens of thousands, which otherwise take longer than
// the stages' own work. Small grids use the ordinary heap.
//
// Every block of one huge page or more counts as large: a byte mask of a 2000 x 2000 map is
// just under 4 MiB, and on the heap its first touch would cost a thousand small faults.
//
// A huge page only backs a whole, aligned 2 MiB stretch of a mapping, so a large grid is
// mapped from a 2 MiB boundary and its length rounded up to whole huge pages: grid sizes are
// rarely multiples of 2 MiB, and the ragged ends would otherwise fall back to small pages,
// whose faults cost far more than the rest of the mapping.
template <typename T>
struct GridAllocator
{
  using value_type = T;
  static constexpr std::size_t kLargeBytes = std::size_t{2} << 20;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  // The length of a large grid's mapping: its bytes rounded up to whole huge pages.
  static constexpr std::size_t mapped_length(std::size_t bytes)
  {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
  }

  GridAllocator() = default;
  template <typename U>
  GridAllocator(const GridAllocator<U> &) noexcept {}

  T * allocate(std::size_t n)
  {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
      throw std::bad_alloc();
    }
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBytes) {
      return std::allocator<T>().allocate(n);
    }
    if (bytes > static_cast<std::size_t>(-1) - 2 * kHugePage) {
      throw std::bad_alloc();
    }
    const std::size_t length = mapped_length(bytes);
    // One huge page more than needed, so that an aligned start lies inside; the stretches
    // before and after it are given back at once.
    void * mapped = ::mmap(
      nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    if (aligned > start) {
      ::munmap(mapped, aligned - start);
    }
    const std::size_t tail = kHugePage - (aligned - start);
    if (tail > 0) {
      ::munmap(reinterpret_cast<void *>(aligned + length), tail);
    }
    void * block = reinterpret_cast<void *>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(block, length, MADV_HUGEPAGE);  // advice only: without huge pages it still works
#endif
    return static_cast<T *>(block);
  }

  void deallocate(T * block, std::size_t n) noexcept
  {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBytes) {
      std::allocator<T>().deallocate(block, n);
    } else {
      ::munmap(block, mapped_length(bytes));
    }
  }

  // Whether a block of `n` values comes straight from the kernel, already zeroed.
  static constexpr bool is_mapped(std::size_t n)
  {
    return n <= static_cast<std::size_t>(-1) / sizeof(T) && n * sizeof(T) >= kLargeBytes;
  }

  // Value-initialising construction leaves trivial values as they are: a grid decides
  // itself when the cells need writing (see Grid's constructor).
  template <typename U>
  void construct(U * p) noexcept(std::is_nothrow_default_constructible<U>::value)
  {
    ::new (static_cast<void *>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U * p, Args &&... args)
  {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const GridAllocator<U> &) const noexcept {return true;}
  template <typename U>
  bool operator!=(const GridAllocator<U> &) const noexcept {return false;}
};

// `rows` by `cols` values stored row after row; (row, col) with row 0 the top row of the map
// image. Masks use Grid<std::uint8_t> (0 false, anything else true) rather than Grid<bool>,
// so that every grid hands out plain pointers to its rows.
template <typename T>
class Grid
{
public:
  Grid() = default;

  // Throws std::invalid_argument for a negative size.
  Grid(int rows, int cols, const T & fill = T{})
  : rows_(rows), cols_(cols)
  {
    if (rows < 0 || cols < 0) {
      throw std::invalid_argument("grid size must not be negative");
    }
    const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    // A map-sized grid's fresh mapping already reads as zero: filling it with zeros would
    // only write every page twice (the kernel clears each page when it is first touched).
    if (GridAllocator<T>::is_mapped(n) && all_zero_bits(fill)) {
      values_.resize(n);
    } else {
      values_.assign(n, fill);
    }
  }

  int rows() const {return rows_;}
  int cols() const {return cols_;}
  std::size_t size() const {return values_.size();}
  bool empty() const {return values_.empty();}

  // Unchecked access, as in the stages' inner loops.
  T & operator()(int row, int col) {return values_[index(row, col)];}
  const T & operator()(int row, int col) const {return values_[index(row, col)];}

  // Checked access: throws std::out_of_range outside the grid.
  T & at(int row, int col) {check(row, col); return values_[index(row, col)];}
  const T & at(int row, int col) const {check(row, col); return values_[index(row, col)];}

  bool contains(int row, int col) const
  {
    return row >= 0 && row < rows_ && col >= 0 && col < cols_;
  }

  std::size_t index(int row, int col) const
  {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_) +
           static_cast<std::size_t>(col);
  }

  T * row(int r) {return values_.data() + index(r, 0);}
  const T * row(int r) const {return values_.data() + index(r, 0);}
  T * data() {return values_.data();}
  const T * data() const {return values_.data();}
  using Storage = std::vector<T, GridAllocator<T>>;
  Storage & values() {return values_;}
  const Storage & values() const {return values_;}

  friend bool operator==(const Grid & a, const Grid & b)
  {
    return a.rows_ == b.rows_ && a.cols_ == b.cols_ && a.values_ == b.values_;
  }
  friend bool operator!=(const Grid & a, const Grid & b) {return !(a == b);}

private:
  static bool all_zero_bits(const T & value)
  {
    static_assert(std::is_trivially_copyable<T>::value, "grid cells are plain values");
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    return std::all_of(std::begin(bytes), std::end(bytes), [](unsigned char b) {return b == 0;});
  }

  void check(int row, int col) const
  {
    if (!contains(row, col)) {
      throw std::out_of_range("grid cell outside the grid");
    }
  }

  int rows_ = 0;
  int cols_ = 0;
  Storage values_;
};

}  // namespace korvane_route_builders
