// Texts of numbers: the shortest round-trip text of a double, printf-style fixed and general
// formats, and rounding to decimals or to an integer with ties to the even neighbour.
#pragma once

#include <cstdint>
#include <string>

namespace korvane_common
{

/// The shortest text that reads back as the same double, in the layout users see everywhere
/// in our logs and files:
/// - fixed notation, with at least one digit after the point, when the decimal exponent of the
///   value lies from -4 to 15 (or the value is zero): "2.0", "100000.0", "0.0001", "-0.0",
///   "0.30000000000000004", "1234567890123456.0";
/// - otherwise exponent notation with the exponent's sign and at least two exponent digits,
///   and no point when there is a single significant digit: "1e-05", "1e+16", "1.5e+300";
/// - "inf", "-inf" and "nan" (never "-nan").
/// Never throws.
std::string double_text(double value);

/// printf "%.<decimals>f": fixed notation with exactly `decimals` digits after the point
/// (none and no point for 0), the exact binary value rounded half to even: (2.675, 2) gives
/// "2.67" because the double lies below the half, (0.125, 2) gives "0.12", (20.5, 0) gives
/// "20", (-0.0001, 2) gives "-0.00". Infinities give "inf"/"-inf", NaN gives "nan" whatever
/// its sign bit. `decimals` below 0 counts as 0.
std::string format_fixed(double value, int decimals);

/// printf "%.<precision>g": `precision` significant digits (0 counts as 1), exponent form when
/// the exponent of the rounded value is below -4 or at least `precision`, trailing zeros and a
/// bare point removed: (20.0) gives "20", (-0.0) "-0", (1e-05) "1e-05", (2.5e6) "2.5e+06",
/// (384*0.05) "19.2". Infinities give "inf"/"-inf", NaN gives "nan".
std::string format_general(double value, int precision = 6);

/// `value` rounded to `decimals` digits after the point: the double nearest to the multiple of
/// 10^-decimals that is nearest to the exact binary value of `value`, an exact tie going to the
/// even last digit. 1/16 to 3 decimals is 0.062, 3/16 is 0.188, 2.675 to 2 is 2.67 (its double
/// lies below the half). A negative value that rounds to zero gives -0.0. Infinities and NaN
/// come back unchanged. `decimals` must be 0 or more (std::invalid_argument otherwise); beyond
/// the precision of a double the value comes back unchanged.
double round_decimals(double value, int decimals);

/// `value` rounded to the nearest integer, an exact half to the even neighbour (0.5 -> 0,
/// 1.5 -> 2, -2.5 -> -2). Saturates instead of overflowing: values beyond the int64 range
/// (infinities included) give INT64_MIN or INT64_MAX; NaN gives 0.
std::int64_t round_half_even(double value);

}  // namespace korvane_common
