#include "locale_c.hpp"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace korvane_common::detail
{

double strtod_c(const char * text, char ** end)
{
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text, end, c_locale);
}

}  // namespace korvane_common::detail
