// Row-major two-dimensional grid: the array type of every route graph builder stage.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace korvane_route_builders
{

// The storage of a grid. Map-sized grids (tens to hundreds of megabytes) come straight from
// the kernel in huge pages where it offers them: first touching such a grid then costs a
// few hundred page faults instead of tens of thousands, which otherwise take longer than
// the stages' own work. Small grids use the ordinary heap.
template <typename T>
struct GridAllocator
{
  using value_type = T;
  static constexpr std::size_t kLargeBytes = std::size_t{4} << 20;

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
    void * block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      throw std::bad_alloc();
    }
#ifdef MADV_HUGEPAGE
    ::madvise(block, bytes, MADV_HUGEPAGE);  // advice only: without huge pages it still works
#endif
    return static_cast<T *>(block);
  }

  void deallocate(T * block, std::size_t n) noexcept
  {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBytes) {
      std::allocator<T>().deallocate(block, n);
    } else {
      ::munmap(block, bytes);
    }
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
    values_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), fill);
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
