#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_common/json_writer.hpp"

using namespace korvane_common;

namespace
{

// A scratch folder of its own per test, removed afterwards.
class JsonFiles : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/korvane_common_json_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override
  {
    std::remove((dir_ + "/graph.geojson").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

}  // namespace

TEST(JsonWriter, IndentedLayoutOfARouteGraphDocument)
{
  Value doc = Value::object();
  doc["type"] = "FeatureCollection";
  doc["name"] = "site";
  doc["features"] = Value::array();
  doc["crs"] = {{"type", "name"}, {"properties", Value::object()}};
  doc["coordinates"] = {2.0, -0.5, 1e-5, 3, true, nullptr};
  EXPECT_EQ(
    write_json(doc),
    "{\n"
    "  \"type\": \"FeatureCollection\",\n"
    "  \"name\": \"site\",\n"
    "  \"features\": [],\n"
    "  \"crs\": {\n"
    "    \"type\": \"name\",\n"
    "    \"properties\": {}\n"
    "  },\n"
    "  \"coordinates\": [\n"
    "    2.0,\n"
    "    -0.5,\n"
    "    1e-05,\n"
    "    3,\n"
    "    true,\n"
    "    null\n"
    "  ]\n"
    "}");
}

TEST(JsonWriter, OneLineLayouts)
{
  const Value doc = {{"found", false}, {"x", nullptr}, {"tags", {1, 1e16}}};
  EXPECT_EQ(write_json(doc, compact_layout()), "{\"found\":false,\"x\":null,\"tags\":[1,1e+16]}");
  EXPECT_EQ(write_json(doc, spaced_layout()),
    "{\"found\": false, \"x\": null, \"tags\": [1, 1e+16]}");
  EXPECT_EQ(write_json(Value::array(), compact_layout()), "[]");
  EXPECT_EQ(write_json(Value(7)), "7");
}

TEST(JsonWriter, EscapesToAsciiWithLowerCaseHexAndSurrogatePairs)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"\u00e9", "\"\\u00e9\""},
    {"K\u00fcche", "\"K\\u00fcche\""},
    {"\x7f", "\"\\u007f\""},
    {"\U0001F600", "\"\\ud83d\\ude00\""},
    {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
    {std::string("\x01\0", 2), "\"\\u0001\\u0000\""},
    {"\"\\/", "\"\\\"\\\\/\""},
    {"~ plain", "\"~ plain\""},
  };
  for (const auto & [text, json] : cases) {
    EXPECT_EQ(write_json(Value(text)), json);
  }
  JsonLayout raw = compact_layout();
  raw.ensure_ascii = false;
  EXPECT_EQ(write_json(Value("\u00e9\x7f\t"), raw), "\"\u00e9\x7f\\t\"");
}

TEST(JsonWriter, RefusesWhatJsonCannotHold)
{
  EXPECT_THROW(write_json(Value(std::nan(""))), ValueError);
  EXPECT_THROW(write_json(Value::array({std::numeric_limits<double>::infinity()})), ValueError);
  EXPECT_THROW(write_json(Value("bad \xff byte")), ValueError);
  JsonLayout lenient = compact_layout();
  lenient.allow_non_finite = true;
  EXPECT_EQ(write_json(Value::array({std::nan(""), std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity()}), lenient), "[NaN,Infinity,-Infinity]");
}

TEST(JsonReader, KeepsKeyOrderAndNumberKinds)
{
  const Value doc = parse_json(R"( {"z": 1, "a": 2.0, "m": [3, -4, 5e-1], "a": 7} )");
  std::vector<std::string> keys;
  for (const auto & item : doc.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_TRUE(doc["z"].is_number_integer());
  EXPECT_EQ(doc["a"], 7);  // the later value, at the first position
  EXPECT_TRUE(doc["m"][2].is_number_float());
  EXPECT_EQ(doc["m"][2].get<double>(), 0.5);
}

TEST(JsonReader, ReadsNonFiniteLiteralsOutsideStringsOnly)
{
  const Value doc = parse_json(R"({"a": NaN, "b": [null, -Infinity, "NaN"], "c": Infinity, "d": null})");
  EXPECT_TRUE(std::isnan(doc["a"].get<double>()));
  EXPECT_TRUE(doc["b"][0].is_null());
  EXPECT_EQ(doc["b"][1].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(doc["b"][2], "NaN");
  EXPECT_EQ(doc["c"].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(doc["d"].is_null());
}

TEST(JsonReader, RefusesMalformedDocuments)
{
  for (const char * text : {"", "   ", "{\"a\": 1} x", "{'a': 1}", "[1,]", "\xef\xbb\xbf{}",
      "[\"\xff\"]", "nan", "-NaN", "{\"a\": tru}"})
  {
    EXPECT_THROW(parse_json(text), ValueError) << text;
  }
  try {
    parse_json("{\"a\": }");
    FAIL() << "no error";
  } catch (const ValueError & e) {
    const std::string message = e.what();
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
    EXPECT_NE(message.find("line 1"), std::string::npos) << message;
  }
}

TEST_F(JsonFiles, WritesWithoutFinalNewlineAndReadsBack)
{
  const std::string path = dir_ + "/graph.geojson";
  const Value doc = {{"name", "K\u00fcche"}, {"ids", {0, 1}}};
  write_json_file(path, doc);
  const std::string text = read_file(path);
  EXPECT_EQ(text, "{\n  \"name\": \"K\\u00fcche\",\n  \"ids\": [\n    0,\n    1\n  ]\n}");
  EXPECT_EQ(read_json_file(path), doc);
}

TEST_F(JsonFiles, FailuresNameTheCauseAndThePath)
{
  try {
    read_json_file(dir_ + "/missing.json");
    FAIL() << "no error";
  } catch (const FileError & e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(std::string(e.what()),
      "[Errno 2] No such file or directory: '" + dir_ + "/missing.json'");
  }
  try {
    write_json_file(dir_, Value::object());  // a folder
    FAIL() << "no error";
  } catch (const FileError & e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + dir_ + "'");
  }
  EXPECT_THROW(read_json_file(dir_), FileError);
  // A value that cannot be written leaves an existing file as it was.
  const std::string path = dir_ + "/graph.geojson";
  write_file(path, "{}");
  EXPECT_THROW(write_json_file(path, Value(std::nan(""))), ValueError);
  EXPECT_EQ(read_file(path), "{}");
}
