#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/json_writer.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/yaml_reader.hpp"
#include "korvane_common/yaml_writer.hpp"

using namespace korvane_common;

namespace
{
constexpr double kInf = std::numeric_limits<double>::infinity();

// Kind and value in one comparable form: integers and doubles must not pass for each other.
std::string kind_of(const Value & v)
{
  if (v.is_number_integer()) {
    return "int " + v.dump();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return std::isnan(d) ? "float nan" : "float " + std::to_string(d);
  }
  return std::string(v.type_name()) + " " + v.dump();
}

std::string typed(const std::string & scalar)
{
  return kind_of(parse_yaml("v: " + scalar)["v"]);
}
}  // namespace

TEST(YamlReader, TypesPlainScalarsByYaml11)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"010", "int 8"}, {"017", "int 15"}, {"0x10", "int 16"}, {"0b101", "int 5"},
    {"1:30", "int 90"}, {"190:20:30", "int 685230"}, {"1_000", "int 1000"}, {"-0", "int 0"},
    {"+12", "int 12"}, {"0_", "int 0"}, {"-0x10", "int -16"}, {"-0b_1", "int -1"},
    {"0b", "string \"0b\""}, {"0x", "string \"0x\""},
    {"yes", "boolean true"}, {"Yes", "boolean true"}, {"ON", "boolean true"},
    {"Off", "boolean false"}, {"no", "boolean false"}, {"True", "boolean true"},
    {"y", "string \"y\""}, {"n", "string \"n\""}, {"yES", "string \"yES\""},
    {"1e3", "string \"1e3\""}, {"1.0e3", "string \"1.0e3\""}, {"1.0e+3", "float 1000.000000"},
    {"1.5", "float 1.500000"}, {"1.", "float 1.000000"}, {".5", "float 0.500000"},
    {"-.5", "string \"-.5\""}, {"09.5", "float 9.500000"}, {"1:30.5", "float 90.500000"},
    {"1__0.0", "float 10.000000"}, {".inf", "float inf"}, {"-.Inf", "float -inf"},
    {".NaN", "float nan"}, {"08", "string \"08\""}, {"0o17", "string \"0o17\""},
    {"~", "null null"}, {"null", "null null"}, {"NULL", "null null"}, {"", "null null"},
    {"2001-12-14", "string \"2001-12-14\""}, {"12 apples", "string \"12 apples\""},
  };
  for (const auto & [scalar, expected] : cases) {
    EXPECT_EQ(typed(scalar), expected) << scalar;
  }
}

TEST(YamlReader, QuotedBlockAndTaggedScalars)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"\"0\"", "string \"0\""}, {"'yes'", "string \"yes\""}, {"\"null\"", "string \"null\""},
    {"''", "string \"\""}, {"|\n  010\n", "string \"010\\n\""}, {"!!str 5", "string \"5\""},
    {"!!int \"12\"", "int 12"}, {"!!float 1e3", "float 1000.000000"},
    {"!!bool \"on\"", "boolean true"}, {"!!null x", "null null"}, {"! 5", "string \"5\""},
  };
  for (const auto & [scalar, expected] : cases) {
    EXPECT_EQ(typed(scalar), expected) << scalar;
  }
  EXPECT_THROW(parse_yaml("v: !custom 5"), ValueError);
  EXPECT_THROW(parse_yaml("v: !!int abc"), ValueError);
  EXPECT_THROW(parse_yaml("v: 0x_"), ValueError);
  EXPECT_THROW(parse_yaml("v: 0b_"), ValueError);
}

// The escapes of the Unicode line and space characters give their UTF-8 encodings, beside
// other multi-byte text too, in keys as in values, and the writers take the texts.
TEST(YamlReader, UnicodeEscapesGiveUtf8)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"\"entr\\Nance\"", "entr\xC2\x85" "ance"},
    {"\"a\\_b\"", "a\xC2\xA0" "b"},
    {"\"a\\Lb\"", "a\xE2\x80\xA8" "b"},
    {"\"a\\Pb\"", "a\xE2\x80\xA9" "b"},
    // Beside text and escapes that are UTF-8 already, and one after the other.
    {"\"\xC3\xA9\\N\\_\\N\"", "\xC3\xA9\xC2\x85\xC2\xA0\xC2\x85"},
    {"\"\\xC5\\N\\u2026\\_\"", "\xC3\x85\xC2\x85\xE2\x80\xA6\xC2\xA0"},
    {"\"\xEF\xBF\xBD\\N\"", "\xEF\xBF\xBD\xC2\x85"},
  };
  for (const auto & [scalar, expected] : cases) {
    const Value doc = parse_yaml("v: " + scalar + "\n" + scalar + ": key\n");
    EXPECT_EQ(doc["v"].get<std::string>(), expected) << scalar;
    EXPECT_EQ(doc.at(expected), "key") << scalar;
    const Value again = parse_yaml(write_yaml(doc));
    EXPECT_EQ(again.at("v"), doc.at("v")) << scalar;
    EXPECT_EQ(again.at(expected), "key") << scalar;
    EXPECT_NO_THROW(write_json(doc, compact_layout())) << scalar;
  }
}

TEST(YamlReader, MappingsKeepOrderAndTakeTextKeys)
{
  const Value doc = parse_yaml(
    "tag_size: 0.165\n"
    "tags:\n"
    "  - {id: 3, x: 100, y: \"50\"}\n"
    "  - id: 5\n"
    "    theta: 90\n"
    "on: 1\n"
    "1: one\n"
    "~: nothing\n"
    "tag_size: 0.2\n");
  std::vector<std::string> keys;
  for (const auto & item : doc.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"tag_size", "tags", "True", "1", "None"}));
  EXPECT_EQ(doc["tag_size"].get<double>(), 0.2);  // the later value wins
  EXPECT_EQ(doc["tags"][0]["y"], "50");
  EXPECT_EQ(doc["tags"][1]["theta"], 90);
  EXPECT_THROW(parse_yaml("[1, 2]: x\n"), ValueError);
}

TEST(YamlReader, EmptyStreamsAndDocumentCount)
{
  EXPECT_TRUE(parse_yaml("").is_null());
  EXPECT_TRUE(parse_yaml("# only a comment\n").is_null());
  EXPECT_TRUE(parse_yaml("---\n").is_null());
  EXPECT_EQ(parse_yaml("---\na: 1\n...\n")["a"], 1);
  try {
    parse_yaml("a: 1\n---\nb: 2\n");
    FAIL() << "no error";
  } catch (const ValueError & e) {
    EXPECT_NE(std::string(e.what()).find("expected a single document"), std::string::npos);
  }
}

// Tabs as a YAML 1.1 scanner takes them: inside quoted scalars, comments and block scalar
// content only. The refusals are the texts that such a scanner refuses too.
TEST(YamlReader, TabsOnlyInQuotesCommentsAndBlockContent)
{
  const struct
  {
    const char * text;
    const char * value;  // of key a; nullptr for a refusal
  } cases[] = {
    {"a:\tb\n", nullptr},
    {"a: 1\t\n", nullptr},
    {"a: b\t# c\n", nullptr},
    {"a: b\tc\n", nullptr},
    {"\ta: 1\n", nullptr},
    {"a: 1\n\t\nb: 2\n", nullptr},
    {"a: 'x'\t\n", nullptr},
    {"a: [1,\t2]\n", nullptr},
    {"a: |\n\tx\n", nullptr},
    {"a: |\n  x\n\t\n  y\n", nullptr},
    {"a: plain\n  \tmore\n", nullptr},
    {"a: |\t\n  x\n", nullptr},
    {"a: !!str\tb\n", nullptr},
    {"--- \ta\n", nullptr},
    {"a: 'x\ty'\n", "x\ty"},
    {"a: \"x\ty\"\n", "x\ty"},
    {"a: \"q\\\"\ty\"\n", "q\"\ty"},
    {"a: 'it''s\t'\n", "it's\t"},
    {"a: 1 # c\td\n", "1"},
    {"# c\td\na: b\n", "b"},
    {"a: |\n  x\ty\n", "x\ty\n"},
    {"a: | # c\t\n  x\n", "x\n"},
    {"a: |\n  x\n\n  \ty\n", "x\n\n\ty\n"},
    // An indentation indicator sets the content's indentation: "  \ty" is a content line.
    {"a: |2\n   x\n  \ty\n", " x\n\ty\n"},
    // The "]" that ends a plain scalar also closes the flow list, so "|" opens a block scalar.
    {"c: [b]\na: |\n \tx\n", "\tx\n"},
    {"a: 'multi\n\tline'\n", "multi line"},
    {"a: b#\tc\n", nullptr},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.text);
    if (c.value == nullptr) {
      EXPECT_THROW(parse_yaml(c.text), ValueError);
    } else {
      EXPECT_EQ(to_text(parse_yaml(c.text)["a"]), c.value);
    }
  }
  try {
    parse_yaml("a: 1\nb:\t2\n");
    FAIL() << "no error";
  } catch (const ValueError & e) {
    EXPECT_STREQ(e.what(), "found character '\\t' that cannot start any token (line 2, column 3)");
  }
}

TEST(YamlReader, RefusesBadBytesAndBadSyntax)
{
  try {
    parse_yaml("name: caf\xe9\n");  // Latin-1, not UTF-8
    FAIL() << "no error";
  } catch (const ValueError & e) {
    EXPECT_STREQ(e.what(), "'utf-8' codec can't decode byte 0xe9 in position 9");
  }
  EXPECT_THROW(parse_yaml("a: \x01\n"), ValueError);
  EXPECT_EQ(parse_yaml("\xef\xbb\xbf" "a: caf\xc3\xa9\n")["a"], "caf\xc3\xa9");
  EXPECT_THROW(parse_yaml("a: [1,\n"), ValueError);
  EXPECT_THROW(parse_yaml("a: 1\n b: 2\n"), ValueError);
  EXPECT_THROW(parse_yaml("&a [*a]\n"), ValueError);  // an alias inside its own anchor
}

// A ',' where a block node should start used to make the reader loop forever.
TEST(YamlReader, RefusesACommaOutsideAFlowCollection)
{
  for (const char * text : {",", ", a\n", "- a\n,\n", "a: 1\n---\n,\n"}) {
    EXPECT_THROW(parse_yaml(text), ValueError) << text;
  }
  try {
    parse_yaml("- a\n,\n");
    FAIL() << "no error";
  } catch (const ValueError & e) {
    EXPECT_STREQ(e.what(), "error at line 2, column 1: expected the node content, but found ','");
  }
  EXPECT_EQ(parse_yaml("a, b\n"), "a, b");
}

TEST(YamlReader, AliasesCopyTheirAnchor)
{
  const Value doc = parse_yaml("base: &b {x: 1}\nother: *b\n");
  EXPECT_EQ(doc["other"]["x"], 1);
}

TEST(YamlWriter, BlockStyleWithSortedKeys)
{
  Value doc = Value::object();
  doc["zeta"] = 1;
  doc["amcl"] = nullptr;
  doc["controller_server"]["ros__parameters"]["FollowPath"]["desired_linear_vel"] = 0.5;
  doc["controller_server"]["ros__parameters"]["FollowPath"]["plugin"] = "dwb_core::DWBLocalPlanner";
  doc["velocity_smoother"]["ros__parameters"]["max_velocity"] = {0.5, 0.0, 1.2};
  doc["list_of_maps"] = Value::array({Value::object({{"b", 2}, {"a", "x"}}), Value::array({1, 2})});
  doc["empty"] = {{"list", Value::array()}, {"map", Value::object()}};
  EXPECT_EQ(
    write_yaml(doc),
    "amcl: null\n"
    "controller_server:\n"
    "  ros__parameters:\n"
    "    FollowPath:\n"
    "      desired_linear_vel: 0.5\n"
    "      plugin: 'dwb_core::DWBLocalPlanner'\n"
    "empty:\n"
    "  list: []\n"
    "  map: {}\n"
    "list_of_maps:\n"
    "- a: x\n"
    "  b: 2\n"
    "- - 1\n"
    "  - 2\n"
    "velocity_smoother:\n"
    "  ros__parameters:\n"
    "    max_velocity:\n"
    "    - 0.5\n"
    "    - 0.0\n"
    "    - 1.2\n"
    "zeta: 1\n");
}

TEST(YamlWriter, ScalarsReadBackWithTheirKinds)
{
  // Texts that a reader could take for another kind must come back as texts.
  Value doc = Value::object();
  const std::vector<std::string> texts = {
    "yes", "y", "N", "on", "Off", "null", "~", "", "010", "0x10", "1e3", "1:30", "12", "-.5",
    ".inf", "nan", "Infinity", "it's", "a: b", "# not a comment", "- item", "tab\there",
    "line\nbreak", "caf\u00e9", " padded ", "plain_word", "/abs/path.yaml", "[1]", "{a}",
    "@at", "%p", "!bang", "&amp", "*star", "|bar", ">gt", "`tick", "\"dq\"", "2001-12-14",
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    doc["t" + std::to_string(100 + i)] = texts[i];
  }
  doc["f1"] = 1e16;
  doc["f2"] = 2.0;
  doc["f3"] = -kInf;
  doc["f4"] = std::nan("");
  doc["f5"] = 1e-5;
  doc["i1"] = 10;
  doc["i2"] = -9223372036854775807LL - 1;
  doc["b1"] = false;
  doc["key with: colon"] = "v";
  const std::string text = write_yaml(doc);
  const Value back = parse_yaml(text);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string key = "t" + std::to_string(100 + i);
    ASSERT_TRUE(back[key].is_string()) << texts[i] << " written as\n" << text;
    EXPECT_EQ(back[key], texts[i]);
  }
  EXPECT_EQ(back["f1"].get<double>(), 1e16);
  EXPECT_TRUE(back["f2"].is_number_float());
  EXPECT_EQ(back["f3"].get<double>(), -kInf);
  EXPECT_TRUE(std::isnan(back["f4"].get<double>()));
  EXPECT_EQ(back["f5"].get<double>(), 1e-5);
  EXPECT_TRUE(back["i1"].is_number_integer());
  EXPECT_EQ(back["i2"], doc["i2"]);
  EXPECT_EQ(back["b1"], false);
  EXPECT_EQ(back["key with: colon"], "v");
  // The exponent form gets a point so that YAML 1.1 reads a double.
  EXPECT_NE(text.find("f1: 1.0e+16\n"), std::string::npos);
  EXPECT_NE(text.find("f5: 1.0e-05\n"), std::string::npos);
  EXPECT_NE(text.find("f3: -.inf\n"), std::string::npos);
}

// A key longer than YAML reads without "?" is written after "? ", wherever it stands, and reads
// back; one of 1024 bytes is still written plainly.
TEST(YamlWriter, LongKeysAreWrittenExplicitly)
{
  const std::string key(1025, 'k');
  const std::string longest(1024, 'k');
  EXPECT_EQ(write_yaml(Value{{key, 1}}), "? " + key + "\n: 1\n");
  EXPECT_EQ(write_yaml(Value{{longest, 1}}), longest + ": 1\n");
  EXPECT_EQ(write_yaml(Value{{"a", Value{{key, Value::array({1})}}}}),
    "a:\n  ? " + key + "\n  :\n  - 1\n");
  const std::vector<Value> docs = {
    Value{{key, nullptr}, {"b", "x"}},
    Value{{key, Value{{"c", 1}}}},
    Value{{key, Value::array({1, 2})}},
    Value::array({Value{{key, 1}, {"z", 2}}}),
    Value{{"a", Value::array({Value{{key, Value{{key + "x", "y"}}}}})}},
    Value{{"\n" + key, 1}},
  };
  for (const Value & doc : docs) {
    const std::string text = write_yaml(doc);
    EXPECT_EQ(write_yaml(parse_yaml(text)), text) << text.substr(0, 80);
  }
}

TEST(YamlWriter, TopLevelScalarsAndBadText)
{
  EXPECT_EQ(write_yaml(Value(nullptr)), "null\n");
  EXPECT_EQ(write_yaml(Value::object()), "{}\n");
  EXPECT_THROW(write_yaml(Value("\xff")), ValueError);
}

TEST(YamlFiles, ReadAndWriteFiles)
{
  char pattern[] = "/tmp/korvane_common_yaml_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string path = dir + "/merged.yaml";
  const Value doc = {{"b", {1, 2}}, {"a", "x"}};
  write_yaml_file(path, doc);
  EXPECT_EQ(read_file(path), "a: x\nb:\n- 1\n- 2\n");
  EXPECT_EQ(read_yaml_file(path)["b"], Value::array({1, 2}));
  EXPECT_THROW(read_yaml_file(dir + "/missing.yaml"), FileError);
  EXPECT_THROW(read_yaml_file(dir), FileError);
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

// Integers beyond 64 bits are kept: they convert to reals as Python's float() does, and only
// a conversion to a 64-bit integer fails.
TEST(YamlReader, KeepsIntegersBeyondSixtyFourBits)
{
  struct Case
  {
    const char * text;
    const char * digits;  // nullptr: an ordinary 64-bit integer
    double real;
  };
  const Case cases[] = {
    {"99999999999999999999999999", "99999999999999999999999999", 1e26},
    {"18446744073709551616", "18446744073709551616", 18446744073709551616.0},
    {"-9223372036854775809", "-9223372036854775809", -9223372036854775808.0},
    {"0x1_0000_0000_0000_0000", "18446744073709551616", 18446744073709551616.0},
    {"1:00:00:00:00:00:00:00:00:00:00:00", "36279705600000000000", 3.62797056e19},
    {"-9223372036854775808", nullptr, -9223372036854775808.0},
    {"18446744073709551615", nullptr, 18446744073709551615.0},
  };
  for (const Case & tc : cases) {
    const Value v = parse_yaml(std::string("v: ") + tc.text + "\n")["v"];
    EXPECT_EQ(to_number(v), tc.real) << tc.text;
    if (tc.digits == nullptr) {
      EXPECT_TRUE(v.is_number_integer()) << tc.text;
      continue;
    }
    ASSERT_TRUE(is_big_integer(v)) << tc.text;
    EXPECT_EQ(big_integer_text(v), tc.digits);
    EXPECT_EQ(to_text(v), tc.digits);
    EXPECT_EQ(write_json(Value::array({v}), compact_layout()), std::string("[") + tc.digits + "]");
    EXPECT_EQ(parse_yaml(write_yaml(Value{{"v", v}}))["v"], v) << tc.text;
    EXPECT_TRUE(truth_value(v));
    EXPECT_THROW(to_integer(v), ValueError) << tc.text;
  }
  // Too large for a double, and too long a text, are errors.
  const Value huge = parse_yaml("v: 1" + std::string(400, '0') + "\n")["v"];
  EXPECT_THROW(to_number(huge), ValueError);
  EXPECT_THROW(parse_yaml("v: 1" + std::string(5000, '0') + "\n"), ValueError);
}

// Anchors a to `last`: a list of ten texts, then lists of ten aliases of the one before.
std::string nested_anchors(char last)
{
  std::string yaml = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= last; ++level) {
    const char prev = static_cast<char>(level - 1);
    yaml += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 10; ++i) {
      yaml += std::string(i ? ", " : "") + "*" + prev;
    }
    yaml += "]\n";
  }
  return yaml;
}

// Nested anchors that would expand to a billion nodes are refused (no test could wait for a
// billion nodes to be built: text_readers_bench times the refusal); ordinary use of aliases
// stays.
TEST(YamlReader, RefusesAliasExpansionBeyondAMillionNodes)
{
  const std::string bomb = nested_anchors('i');
  try {
    parse_yaml(bomb);
    ADD_FAILURE() << "the alias bomb was expanded";
  } catch (const ValueError & e) {
    EXPECT_STREQ(e.what(), "YAML aliases expand to more than 1000000 nodes");
  }

  // Five levels, 111 110 nodes from aliases: read in full.
  const std::string five = nested_anchors('e');
  const Value doc = parse_yaml(five);
  EXPECT_EQ(doc["e"][9][9][9][9][9], "x");
  // Aliases as keys and in mappings count the same.
  EXPECT_EQ(parse_yaml("k: &k key\nm: {*k : 1}\n")["m"]["key"], 1);
}
