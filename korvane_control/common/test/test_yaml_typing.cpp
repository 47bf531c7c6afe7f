// The typing of plain YAML scalars against the YAML 1.1 resolver patterns, kept here as
// std::regex: the reference on short texts, where its recursion per character does no harm.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_common/value.hpp"
#include "korvane_common/yaml_reader.hpp"
#include "korvane_common/yaml_writer.hpp"

using namespace korvane_common;

namespace
{

enum class Kind {Null, Bool, Int, Float, Text};

const char * kind_name(Kind kind)
{
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Text: return "text";
  }
  return "?";
}

Kind reference_kind(const std::string & s)
{
  static const std::regex bool_pattern(
    "yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
  static const std::regex float_pattern(
    "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?"
    "|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
    "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
    "|[-+]?\\.(?:inf|Inf|INF)"
    "|\\.(?:nan|NaN|NAN)");
  static const std::regex int_pattern(
    "[-+]?0b[0-1_]+"
    "|[-+]?0[0-7_]+"
    "|[-+]?(?:0|[1-9][0-9_]*)"
    "|[-+]?0x[0-9a-fA-F_]+"
    "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
    return Kind::Null;
  }
  if (std::regex_match(s, bool_pattern)) {
    return Kind::Bool;
  }
  if (std::regex_match(s, float_pattern)) {
    return Kind::Float;
  }
  if (std::regex_match(s, int_pattern)) {
    return Kind::Int;
  }
  return Kind::Text;
}

// The kind type_plain_scalar gives; a text must come back as itself.
Kind scanned_kind(const std::string & s)
{
  Value v;
  try {
    v = type_plain_scalar(s);
  } catch (const ValueError &) {
    // "0x_", "0b_" and the like: integer forms that hold no digit.
    return Kind::Int;
  }
  if (v.is_null()) {
    return Kind::Null;
  }
  if (v.is_boolean()) {
    return Kind::Bool;
  }
  if (v.is_number_float()) {
    return Kind::Float;
  }
  if (v.is_number_integer() || is_big_integer(v)) {
    return Kind::Int;
  }
  EXPECT_EQ(v, Value(s)) << "a text changed";
  return Kind::Text;
}

}  // namespace

// Every form of the patterns, and the near misses each refuses.
TEST(YamlTyping, FormsTheResolverTakesAndRefuses)
{
  const std::vector<std::pair<std::string, Kind>> cases = {
    // Booleans: three cases of each word only.
    {"yes", Kind::Bool}, {"NO", Kind::Bool}, {"True", Kind::Bool}, {"FALSE", Kind::Bool},
    {"on", Kind::Bool}, {"Off", Kind::Bool}, {"tRUE", Kind::Text}, {"y", Kind::Text},
    {"yess", Kind::Text}, {"o", Kind::Text},
    // Floats with a point, their exponent signed.
    {"1.5", Kind::Float}, {"+1.", Kind::Float}, {"-1_0.5_", Kind::Float},
    {"1.5e+3", Kind::Float}, {"1.E-03", Kind::Float}, {"0.5", Kind::Float},
    {"1.5e3", Kind::Text}, {"1.5e+", Kind::Text}, {"1.5e", Kind::Text}, {"1.5e+3_", Kind::Text},
    {"_1.5", Kind::Text}, {"1.5.", Kind::Text},
    // A point first: no sign.
    {".5", Kind::Float}, {".5_", Kind::Float}, {".5e-3", Kind::Float}, {"-.5", Kind::Text},
    {"._5", Kind::Text}, {".e+3", Kind::Text}, {".", Kind::Text},
    // Base 60 with a point.
    {"1:30.5", Kind::Float}, {"+1_:3:05.", Kind::Float}, {"190:20:30.15", Kind::Float},
    {"1:60.5", Kind::Text}, {"1:123.5", Kind::Text}, {"1:5_.5", Kind::Text},
    {":30.5", Kind::Text}, {"1::30.5", Kind::Text}, {"1:30.5e+1", Kind::Text},
    // Infinities signed or not, NaN unsigned.
    {".inf", Kind::Float}, {"-.Inf", Kind::Float}, {"+.INF", Kind::Float},
    {".iNf", Kind::Text}, {"inf", Kind::Text}, {".NaN", Kind::Float}, {".NAN", Kind::Float},
    {"-.nan", Kind::Text}, {".Nan", Kind::Text},
    // Binary and hexadecimal, underscores anywhere after the prefix.
    {"0b1_0", Kind::Int}, {"-0b1", Kind::Int}, {"0b_", Kind::Int}, {"0b", Kind::Text},
    {"0b2", Kind::Text}, {"0B1", Kind::Text}, {"0x_F", Kind::Int}, {"+0xfF", Kind::Int},
    {"0x", Kind::Text}, {"0xg", Kind::Text}, {"0X10", Kind::Text},
    // Octal with a leading zero, zero alone, decimal.
    {"017_", Kind::Int}, {"-0", Kind::Int}, {"0", Kind::Int}, {"019", Kind::Text},
    {"0_8", Kind::Text}, {"1_000", Kind::Int}, {"+12", Kind::Int}, {"12_", Kind::Int},
    {"_12", Kind::Text}, {"+", Kind::Text}, {"1 2", Kind::Text},
    // Base 60 integers start with 1 to 9.
    {"1:30", Kind::Int}, {"-1:30", Kind::Int}, {"1:5", Kind::Int}, {"1_0:0:00", Kind::Int},
    {"1:60", Kind::Text}, {"0:30", Kind::Text}, {"01:30", Kind::Text}, {"1:30:", Kind::Text},
    {"1:3_0", Kind::Text},
    // Null forms; everything else is text.
    {"", Kind::Null}, {"~", Kind::Null}, {"Null", Kind::Null}, {"nULL", Kind::Text},
    {"2001-12-14", Kind::Text}, {"\xC2\xB2", Kind::Text},
  };
  for (const auto & [text, kind] : cases) {
    EXPECT_STREQ(kind_name(reference_kind(text)), kind_name(kind)) << "pattern: " << text;
    EXPECT_STREQ(kind_name(scanned_kind(text)), kind_name(kind)) << text;
  }
}

// Short texts of the characters the patterns deal in, and of bytes of any value: the scanner
// and the patterns always agree.
TEST(YamlTyping, ScannerAgreesWithThePatternsOnRandomTexts)
{
  const std::vector<std::string> pieces = {
    "0", "1", "5", "6", "7", "9", "_", ".", ":", "+", "-", "e", "E", "x", "b", "a", "F", "f",
    "inf", "Inf", "INF", "nan", "NaN", "NAN", "yes", "No", "on", "OFF", "true", "o", " ",
    "\xB2", "\xC2\xB2", "X", "B"};
  std::mt19937 rng(62);
  for (int i = 0; i < 40000; ++i) {
    std::string text;
    const int count = static_cast<int>(rng() % 9);
    for (int k = 0; k < count; ++k) {
      text += pieces[rng() % pieces.size()];
    }
    ASSERT_STREQ(kind_name(scanned_kind(text)), kind_name(reference_kind(text))) << text;
  }
  for (int i = 0; i < 10000; ++i) {
    std::string text(rng() % 7, ' ');
    for (char & c : text) {
      c = static_cast<char>(rng() % 256);
    }
    ASSERT_STREQ(kind_name(scanned_kind(text)), kind_name(reference_kind(text)))
      << "bytes of " << text;
  }
}

// Numbers far longer than any pattern engine's stack takes are typed by the same rules: an
// integer text beyond 4300 characters is refused, a float is read.
TEST(YamlTyping, LongNumbersAreTypedWithoutRecursion)
{
  const std::string digits(100000, '1');
  EXPECT_THROW(parse_yaml("a: " + digits), ValueError);
  EXPECT_THROW(type_plain_scalar(std::string(1 << 20, '7')), ValueError);
  EXPECT_TRUE(type_plain_scalar("1:" + std::string(1 << 20, '0')).is_string());

  const Value real = parse_yaml("a: 0." + digits)["a"];
  ASSERT_TRUE(real.is_number_float());
  EXPECT_DOUBLE_EQ(real.get<double>(), 1.0 / 9.0);
  EXPECT_EQ(type_plain_scalar(std::string(1 << 20, '9') + ".").get<double>(),
    std::numeric_limits<double>::infinity());
  EXPECT_TRUE(type_plain_scalar(std::string(1 << 20, 'y')).is_string());
}

// A text within the 4300 characters can still name an integer of more decimal digits (a long
// hexadecimal one): it is refused like a long text, since the decimal form every writer gives
// would not read back. At the limit it is kept and reads back from its written form.
TEST(YamlTyping, IntegersOfMoreDecimalDigitsThanTheLimitAreRefused)
{
  const std::string hex = "0x" + std::string(3600, 'F');  // about 4335 decimal digits
  EXPECT_THROW(parse_yaml("h: " + hex), ValueError);
  EXPECT_THROW(parse_yaml("h: -" + hex), ValueError);

  const Value at_limit = parse_yaml("d: " + std::string(4300, '9'))["d"];
  ASSERT_TRUE(is_big_integer(at_limit));
  EXPECT_EQ(parse_yaml(write_yaml(Value{{"d", at_limit}}))["d"], at_limit);
  const Value hex_kept = parse_yaml("h: 0x" + std::string(3000, 'F'))["h"];
  ASSERT_TRUE(is_big_integer(hex_kept));
  EXPECT_EQ(parse_yaml(write_yaml(Value{{"h", hex_kept}}))["h"], hex_kept);
}
