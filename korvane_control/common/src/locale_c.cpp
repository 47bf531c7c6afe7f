/*
 * Converts text to floating point with a fixed "C" locale passed to each call, leaving the process
 * locale untouched.
 */
#include "locale_c.hpp"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace korvane_common::detail
{

namespace
{

locale_t c_locale()
{
  // Created on first use, then shared by later calls.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

double strtod_c(const char * text, char ** end)
{
  return strtod_l(text, end, c_locale());
}

float strtof_c(const char * text, char ** end)
{
  return strtof_l(text, end, c_locale());
}

}  // namespace korvane_common::detail
