#include "korvane_route_builders/segment_walk.hpp"

#include <cmath>
#include <initializer_list>

namespace korvane_route_builders
{
namespace
{

// a + b = sum + error exactly (round to nearest).
void two_sum(double a, double b, double & sum, double & error)
{
  sum = a + b;
  const double b_part = sum - a;
  error = (a - (sum - b_part)) + (b - b_part);
}

// a * b = product + error exactly.
void two_product(double a, double b, double & product, double & error)
{
  product = a * b;
  error = std::fma(a, b, -product);
}

// The exact sum of the terms added so far, held as components that do not overlap, smallest
// first: its sign is that of the last component that is not zero.
class ExactSum
{
public:
  void add(double value)
  {
    double carry = value;
    for (int i = 0; i < count_; ++i) {
      double sum = 0.0;
      two_sum(carry, parts_[i], sum, parts_[i]);
      carry = sum;
    }
    parts_[count_++] = carry;
  }

  int sign() const
  {
    for (int i = count_ - 1; i >= 0; --i) {
      if (parts_[i] != 0.0) {
        return parts_[i] > 0.0 ? 1 : -1;
      }
    }
    return 0;
  }

private:
  double parts_[16] = {};
  int count_ = 0;
};

// Adds `sign` x (x_hi + x_lo) x (y_hi + y_lo) to `sum`, exactly.
void add_product(ExactSum & sum, double sign, double x_hi, double x_lo, double y_hi, double y_lo)
{
  for (const double x : {x_hi, x_lo}) {
    for (const double y : {y_hi, y_lo}) {
      double product = 0.0;
      double error = 0.0;
      two_product(sign * x, y, product, error);
      sum.add(product);
      sum.add(error);
    }
  }
}

}  // namespace

int orientation_sign(const CellPoint & a, const CellPoint & b, const CellPoint & c)
{
  const double left = (b.col - a.col) * (c.row - a.row);
  const double right = (b.row - a.row) * (c.col - a.col);
  const double estimate = left - right;
  // The rounding of the four differences, the two products and the difference stays
  // below this bound (Shewchuk's first orientation bound), so a larger estimate has the sign
  // of the exact value.
  constexpr double epsilon = 0x1p-53;
  const double bound = (3.0 + 16.0 * epsilon) * epsilon * (std::fabs(left) + std::fabs(right));
  if (estimate > bound) {
    return 1;
  }
  if (-estimate > bound) {
    return -1;
  }
  // Near the line: every difference as two doubles, every product as two, summed exactly.
  double dx_hi = 0.0;
  double dx_lo = 0.0;
  double dy_hi = 0.0;
  double dy_lo = 0.0;
  double ex_hi = 0.0;
  double ex_lo = 0.0;
  double ey_hi = 0.0;
  double ey_lo = 0.0;
  two_sum(b.col, -a.col, dx_hi, dx_lo);
  two_sum(b.row, -a.row, dy_hi, dy_lo);
  two_sum(c.col, -a.col, ex_hi, ex_lo);
  two_sum(c.row, -a.row, ey_hi, ey_lo);
  ExactSum sum;
  add_product(sum, 1.0, dx_hi, dx_lo, ey_hi, ey_lo);
  add_product(sum, -1.0, dy_hi, dy_lo, ex_hi, ex_lo);
  return sum.sign();
}

}  // namespace korvane_route_builders
