/*
 * Checks the text helpers: stripping blanks, decoding and repairing UTF-8, padding to a width and
 * lowercasing ASCII. The inputs mix ASCII, multi-byte characters and ill-formed bytes, because the
 * helpers must neither split a character nor fail on bad input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane_common/text.hpp"

using namespace korvane_common;

TEST(Strip, RemovesAsciiAndUnicodeBlanksOnly)
{
  struct Case
  {
    // left and right name the end that was stripped, not the end that remains.
    std::string in, both, left, right;
  };
  const std::vector<Case> cases = {
    {" 12 ", "12", "12 ", " 12"},
    {"\t\n\v\f\r x \x1c\x1f", "x", "x \x1c\x1f", "\t\n\v\f\r x"},
    {"\u00a0\u2003a b\u3000", "a b", "a b\u3000", "\u00a0\u2003a b"},
    {"\u200b x", "\u200b x", "\u200b x", "\u200b x"},  // a zero-width space is no blank
    {"", "", "", ""},
    {"   ", "", "", ""},
    {"\xff ", "\xff", "\xff ", "\xff"},   // an invalid byte is kept, not a blank
    {" \xc2", "\xc2", "\xc2", " \xc2"},   // a truncated sequence at the end is kept
  };
  for (const auto & c : cases) {
    EXPECT_EQ(strip(c.in), c.both) << c.in;
    EXPECT_EQ(lstrip(c.in), c.left) << c.in;
    EXPECT_EQ(rstrip(c.in), c.right) << c.in;
  }
}

TEST(Utf8, DecodesWithOneReplacementPerIllFormedPart)
{
  struct Case
  {
    std::string bytes;
    std::u32string expected;
    // Kept apart from expected, since a U+FFFD in the result may also come from well-formed input.
    bool valid;
  };
  // ED may be followed only by 80 to 9F, so in ED A0 80 no two bytes belong together and three
  // replacements result; E2 82 is a correct beginning and gives one. Some literals are split
  // because a hex escape would swallow a following letter such as "c" or "A".
  const std::vector<Case> cases = {
    {"K\xc3\xbc" "che", U"K\u00fcche", true},
    {"\xf0\x9f\x98\x80", U"\U0001F600", true},
    {"\xef\xbf\xbd", U"\uFFFD", true},            // a genuine replacement character
    {"\xe2\x82" "A", U"\uFFFDA", false},          // truncated sequence: one replacement
    {"\xc0\x80", U"\uFFFD\uFFFD", false},         // overlong lead byte, stray continuation
    {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD", false},  // encoded surrogate
    {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
    {"ab\xf0\x9f\x98", U"ab\uFFFD", false},       // truncated at the end
    {"\xff", U"\uFFFD", false},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(decode_utf8(c.bytes), c.expected);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(code_point_count(c.bytes), c.expected.size());
  }
  EXPECT_EQ(sanitize_utf8("a\xffz"), "a\xef\xbf\xbdz");
  EXPECT_EQ(encode_utf8(U"\u00e9\u2014\U0001F600"), "\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80");
}

TEST(Padding, CountsCodePointsNotBytes)
{
  EXPECT_EQ(pad_left("\u00e9", 3), "  \u00e9");
  EXPECT_EQ(pad_right("\u2014", 3, U'.'), "\u2014..");
  EXPECT_EQ(pad_left("12", 5, U'0'), "00012");
  EXPECT_EQ(pad_right("abcdef", 3), "abcdef");
  // When the fill is odd, the spare character goes left for an odd width and right for an even
  // one: 5 - 2 = 3 splits into 2 and 1, 6 - 3 = 3 into 1 and 2.
  EXPECT_EQ(pad_center("ab", 5, U'*'), "**ab*");
  EXPECT_EQ(pad_center("abc", 6, U'*'), "*abc**");
  EXPECT_EQ(pad_center("\u00e9", 3, U'\u00b0'), "\u00b0\u00e9\u00b0");
}

TEST(AsciiLower, LeavesNonAsciiBytesAlone)
{
  EXPECT_EQ(ascii_lower("YeS \xc3\x89"), "yes \xc3\x89");
}
