// A number locale for one scope: the German one writes the decimal point as a comma, which the
// readers of '.'-separated numbers must not follow.
#pragma once

#include <clocale>
#include <string>

namespace korvane_control {
namespace testing {

// Sets LC_NUMERIC to `name` for the object's lifetime and then puts the previous one back.
// The locale must be set while no other thread reads numbers, as setlocale requires.
class NumericLocale
{
public:
  explicit NumericLocale(const char * name)
  : previous_(std::setlocale(LC_NUMERIC, nullptr))
  {
    set_ = std::setlocale(LC_NUMERIC, name) != nullptr;
  }

  ~NumericLocale() {std::setlocale(LC_NUMERIC, previous_.c_str());}

  NumericLocale(const NumericLocale &) = delete;
  NumericLocale & operator=(const NumericLocale &) = delete;

  // Whether the locale is installed and in force with a comma as its decimal point.
  bool comma_decimal_point() const
  {
    return set_ && std::string(std::localeconv()->decimal_point) == ",";
  }

private:
  std::string previous_;
  bool set_ = false;
};

// The German locale that tools/deps.sh generates.
inline constexpr const char * kGermanLocale = "de_DE.UTF-8";

}  // namespace testing
}  // namespace korvane_control
