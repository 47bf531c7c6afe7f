// Locale-independent strtod for the number readers (the process locale may use a comma).
#pragma once

namespace korvane_common::detail
{

/// strtod under the "C" locale, whatever the process locale is.
double strtod_c(const char * text, char ** end);

/// strtof under the "C" locale, whatever the process locale is.
float strtof_c(const char * text, char ** end);

}  // namespace korvane_common::detail
