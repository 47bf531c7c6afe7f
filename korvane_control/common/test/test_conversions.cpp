/*
 * Checks the conversions between texts, Value and numbers, and the Python-style texts made from
 * them, mostly by tables of an input and its exact result. The try_ functions answer a refused
 * input with an empty optional, while their plain counterparts throw ValueError, in two cases with
 * a message compared word for word. The tests share no state, so a new case can go into a table
 * without regard to order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"

using namespace korvane_common;

namespace
{
constexpr double kInf = std::numeric_limits<double>::infinity();
}

TEST(ParseFloat, AcceptsDecimalLiteralsAndTheWordsInAnyCase)
{
  struct Case
  {
    const char * text;
    double expected;
  };
  // An underscore may stand only between two digits, in the exponent too: "1e1_0" is 1e10. A
  // number too large for a double becomes infinity and one too small becomes zero; neither is
  // refused.
  const std::vector<Case> cases = {
    {" 12 ", 12.0}, {"1_000", 1000.0}, {"1_000.5", 1000.5}, {"12.0", 12.0}, {"-2.5", -2.5},
    {"+3", 3.0}, {".5", 0.5}, {"5.", 5.0}, {"1e3", 1000.0}, {"2E-3", 0.002}, {"1e1_0", 1e10},
    {"\u00a012\u2003", 12.0}, {"1.5\n", 1.5}, {"inf", kInf}, {"-Infinity", -kInf},
    {"+INF", kInf}, {"1e999", kInf}, {"-1e999", -kInf}, {"1e-999", 0.0}, {"0.1", 0.1},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(parse_float(c.text), c.expected) << c.text;
  }
  // NaN equals nothing, itself included, and -0.0 equals 0.0, so the exact comparison above could
  // not check these two.
  EXPECT_TRUE(std::isnan(parse_float("nAn")));
  EXPECT_TRUE(std::signbit(parse_float("-0.0")));
}

TEST(ParseFloat, RefusesHexJunkAndMisplacedSeparators)
{
  // "in" and "infinit" make sure that a mere beginning of an accepted word is refused, and "1.5x"
  // and "1.5 2" that the whole text has to be used up.
  for (const char * text : {"0x10", "abc", "", "  ", "+", "1e", "e5", ".", "1__000", "_1", "1_",
      "1_e5", "1._5", "1.5x", "1.5 2", "in", "infinit", "0b1", "1,5", "nan(1)"})
  {
    EXPECT_FALSE(try_parse_float(text).has_value()) << text;
  }
  // The message repeats the text in quotes; it is compared whole because it is meant to read as
  // Python's does.
  try {
    parse_float("0x10");
    FAIL() << "no error";
  } catch (const ValueError & e) {
    EXPECT_STREQ(e.what(), "could not convert string to float: '0x10'");
  }
}

// Python's float() and int() strip Unicode white space but refuse the four separators that
// str.strip() also removes.
TEST(NumberTexts, SeparatorsAreNoWhiteSpace)
{
  // The literals are split after \x1d and \x1f because a hex escape takes in every hex digit that
  // follows: "\x1d1" would be a single escape.
  for (const char * text : {"1\x1c", "\x1d" "1", " 1\x1e ", "\x1f" "1\x1f", "1\x1c\n"}) {
    // quoted_text makes the control characters visible in a failure message.
    EXPECT_FALSE(try_parse_float(text).has_value()) << quoted_text(text);
    EXPECT_FALSE(try_parse_int(text).has_value()) << quoted_text(text);
  }
  EXPECT_THROW(parse_float("1\x1c"), ValueError);
  EXPECT_THROW(parse_int("1\x1c"), ValueError);
  // The rest of the white space still goes.
  EXPECT_EQ(parse_float("\v\f1.5\u0085\u3000"), 1.5);
  EXPECT_EQ(parse_int("\v\f15\u0085\u3000"), 15);
}

TEST(ParseInt, AcceptsDecimalIntegersOnly)
{
  struct Case
  {
    const char * text;
    std::optional<std::int64_t> expected;
  };
  // Both ends of the 64-bit range are accepted and one above the maximum is refused, not wrapped
  // or clamped. Leading zeros do not mean octal: "007" is 7.
  const std::vector<Case> cases = {
    {" 12 ", 12}, {"1_000", 1000}, {"-7", -7}, {"+5", 5}, {"007", 7}, {"0_0", 0},
    {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
    {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    {"9223372036854775808", std::nullopt}, {"12.0", std::nullopt}, {"1e3", std::nullopt},
    {"0x10", std::nullopt}, {"inf", std::nullopt}, {"", std::nullopt}, {"1__0", std::nullopt},
    {"_1", std::nullopt}, {"1_", std::nullopt}, {"- 1", std::nullopt}, {"2.5", std::nullopt},
  };
  for (const auto & c : cases) {
    // Two optionals are equal when both are empty or both hold the same number, so one comparison
    // covers accepted and refused texts.
    EXPECT_EQ(try_parse_int(c.text), c.expected) << c.text;
  }
  try {
    parse_int("12.0");
    FAIL() << "no error";
  } catch (const ValueError & e) {
    EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: '12.0'");
  }
}

TEST(TruthValue, FalseForNullZeroAndEmpty)
{
  // A text is false only when empty, so "false" and "0" are true. NaN is true because it is not
  // zero, and a list or mapping counts by its size, whatever it holds.
  const std::vector<std::pair<Value, bool>> cases = {
    {Value(nullptr), false}, {Value(false), false}, {Value(0), false}, {Value(0.0), false},
    {Value(-0.0), false}, {Value(""), false}, {Value::array(), false}, {Value::object(), false},
    {Value(true), true}, {Value(-1), true}, {Value(0.5), true}, {Value("false"), true},
    {Value("0"), true}, {Value(std::nan("")), true}, {Value::array({0}), true},
    {Value::object({{"a", nullptr}}), true},
  };
  for (const auto & [value, expected] : cases) {
    EXPECT_EQ(truth_value(value), expected) << value.dump();
  }
}

TEST(ToNumber, NumbersBooleansAndNumericTexts)
{
  EXPECT_EQ(to_number(Value(3)), 3.0);
  EXPECT_EQ(to_number(Value(2.5)), 2.5);
  EXPECT_EQ(to_number(Value(true)), 1.0);
  EXPECT_EQ(to_number(Value(false)), 0.0);
  EXPECT_EQ(to_number(Value(" 2e-3 ")), 0.002);
  EXPECT_EQ(to_number(Value("inf")), kInf);
  // Null and empty values are refused here, although truth_value takes them as false; they never
  // become 0.
  for (const Value & bad : {Value(nullptr), Value::array({1}), Value::object(), Value("x"),
      Value("")})
  {
    EXPECT_THROW(to_number(bad), ValueError) << bad.dump();
    EXPECT_FALSE(try_to_number(bad).has_value());
  }
}

TEST(ToInteger, TruncatesDoublesAndRefusesFractionalTexts)
{
  struct Case
  {
    Value value;
    std::optional<std::int64_t> expected;
  };
  // Doubles are cut toward zero, so -7.9 gives -7 and not -8, yet the text "12.0" is refused. 1e19
  // and 18446744073709551615 lie above the signed maximum of about 9.22e18 and have no result.
  const std::vector<Case> cases = {
    {Value(12), 12}, {Value(7.9), 7}, {Value(-7.9), -7}, {Value(true), 1}, {Value(false), 0},
    {Value(" 12 "), 12}, {Value("12.0"), std::nullopt}, {Value("x"), std::nullopt},
    {Value(nullptr), std::nullopt}, {Value::array(), std::nullopt},
    {Value(std::nan("")), std::nullopt}, {Value(kInf), std::nullopt}, {Value(1e19), std::nullopt},
    {Value(std::uint64_t{18446744073709551615ULL}), std::nullopt},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(try_to_integer(c.value), c.expected) << c.value.dump();
  }
  EXPECT_THROW(to_integer(Value("12.0")), ValueError);
}

TEST(ToText, PythonStyleTextsOfEveryKind)
{
  // A text stands bare on its own but quoted inside a list or mapping. A double keeps a sign that
  // it is one, as in "12.0", so it cannot be mistaken for an integer.
  const std::vector<std::pair<Value, std::string>> cases = {
    {Value("as is"), "as is"}, {Value(42), "42"}, {Value(-3), "-3"}, {Value(12.0), "12.0"},
    {Value(0.144), "0.144"}, {Value(1e16), "1e+16"}, {Value(true), "True"},
    {Value(false), "False"}, {Value(nullptr), "None"},
    {Value::array({1, "a", nullptr, true, 2.5, -0.0, Value::array()}),
      "[1, 'a', None, True, 2.5, -0.0, []]"},
    {Value::object({{"a", 1}, {"b", 2.5}}), "{'a': 1, 'b': 2.5}"},
  };
  for (const auto & [value, text] : cases) {
    EXPECT_EQ(to_text(value), text);
  }
}

TEST(QuotedText, ChoosesQuotesAndEscapesLikeARepr)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"/maps/site.yaml", "'/maps/site.yaml'"},
    {"it's", "\"it's\""},
    {"say \"hi\"", "'say \"hi\"'"},
    {"both ' \"", "'both \\' \"'"},
    {"a\\b", "'a\\\\b'"},
    {"tab\there\nnl\rcr", "'tab\\there\\nnl\\rcr'"},
    {std::string("nul\0del\x7f", 8), "'nul\\x00del\\x7f'"},
    {"\u00a0\u00e9\u2014\u2028\U0001F600\ufeff", "'\\xa0\u00e9\u2014\\u2028\U0001F600\\ufeff'"},
    {"ab\xff", "'ab\\udcff'"},
    {"", "''"},
  };
  for (const auto & [text, quoted] : cases) {
    EXPECT_EQ(quoted_text(text), quoted);
  }
}

TEST(ListText, PrintedListForms)
{
  // Items are written as to_text writes them inside a list: the doubles keep ".0" and the sign of
  // zero, and each text picks its own quotes.
  EXPECT_EQ(list_text(std::vector<std::int64_t>{3, 7}), "[3, 7]");
  EXPECT_EQ(list_text(std::vector<std::int64_t>{}), "[]");
  EXPECT_EQ(list_text(std::vector<double>{1.5, -0.0, 2.0}), "[1.5, -0.0, 2.0]");
  EXPECT_EQ(list_text(std::vector<std::string>{"a", "it's"}), "['a', \"it's\"]");
  EXPECT_STREQ(bool_text(true), "True");
}
