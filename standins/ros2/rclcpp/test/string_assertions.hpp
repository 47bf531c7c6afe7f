// Text assertions shared by the stand-in's tests; failures show both strings.
#ifndef STRING_ASSERTIONS_HPP_
#define STRING_ASSERTIONS_HPP_

#include <gtest/gtest.h>

#include <string>

// An empty part succeeds for every text, since find then gives position 0.
inline ::testing::AssertionResult
contains(const std::string & text, const std::string & part)
{
  if (text.find(part) != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "'" << text << "' does not contain '" << part << "'";
}

inline ::testing::AssertionResult
starts_with(const std::string & text, const std::string & start)
{
  // With 0 as the last allowed position, rfind tests only the very start: in "abc", "ab" gives 0
  // and "bc" gives npos.
  if (text.rfind(start, 0) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "'" << text << "' does not start with '" << start << "'";
}

#endif  // STRING_ASSERTIONS_HPP_
