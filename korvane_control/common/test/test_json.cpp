/*
 * Checks writing a Value as JSON, reading it back, and the two ways of reading: parse_json and
 * read_json_file build a tree, while read_json_events hands a file's values to a handler one by
 * one. The event tests run the same text through both ways and demand the same values, number
 * kinds and error texts, so a change to one reader has to be matched in the other. EventTree turns
 * the events back into a tree for that comparison. Tests that need a file write it into a scratch
 * folder made by the fixture.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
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
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array, and dir_
    // is taken only afterwards.
    char pattern[] = "/tmp/korvane_common_json_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override
  {
    // rmdir removes only an empty folder, so the file goes first. A test that writes under another
    // name has to remove that file itself, or the folder stays behind. Tests that wrote nothing
    // make this call fail, which does no harm.
    std::remove((dir_ + "/graph.geojson").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

// The document of read_json_events' events, built as the tree reader builds one.
class EventTree : public JsonEvents
{
public:
  Value root;

  // The handlers return true to let the reader go on; false would stop it.
  bool null() override {return add(Value());}
  bool boolean(bool value) override {return add(Value(value));}
  // The signed, unsigned and double handlers each pass on their own type, so the tree keeps the
  // kind of number that the reader reported.
  bool number_integer(number_integer_t value) override {return add(Value(value));}
  bool number_unsigned(number_unsigned_t value) override {return add(Value(value));}
  bool number_float(number_float_t value, const string_t &) override {return add(Value(value));}
  bool string(string_t & value) override {return add(Value(value));}
  bool binary(binary_t &) override {return false;}
  // The container is put into the tree while still empty and filled in place by the events that
  // follow, until its end event.
  bool start_object(std::size_t) override {return open(Value::object());}
  bool start_array(std::size_t) override {return open(Value::array());}
  bool end_object() override {open_.pop_back(); return true;}
  bool end_array() override {open_.pop_back(); return true;}
  bool key(string_t & value) override {key_ = value; return true;}
  // The reader is expected to report malformed text by throwing, not through this handler, so a
  // call fails the test.
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
  override
  {
    ADD_FAILURE() << "parse_error was called";
    return false;
  }

private:
  // Puts a value where the document stands now and returns its address in the tree. The addresses
  // kept in open_ stay good because only the innermost open container grows: in [[1], 2] the inner
  // list is closed, and its address dropped, before 2 is added to the outer one and may move its
  // items.
  Value * place(Value value)
  {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    Value & parent = *open_.back();
    if (parent.is_object()) {
      // A repeated key keeps its first place and takes the later value, as in the tree.
      parent[key_] = std::move(value);
      return &parent[key_];
    }
    parent.push_back(std::move(value));
    return &parent.back();
  }
  bool add(Value value) {place(std::move(value)); return true;}
  bool open(Value value) {open_.push_back(place(std::move(value))); return true;}

  // The containers begun but not yet ended, outermost first; empty before the root value and after
  // its end.
  std::vector<Value *> open_;
  // One key is enough for any depth: place() uses it as soon as its value starts, before a nested
  // mapping can bring a key of its own.
  std::string key_;
};

// Every value with its kind: 1 and 1.0 differ, NaN equals NaN.
std::string kinds_text(const Value & doc)
{
  JsonLayout layout = compact_layout();
  // Without this, write_json would throw on the NaN and infinity that several documents hold.
  layout.allow_non_finite = true;
  return write_json(doc, layout);
}

}  // namespace

TEST(JsonWriter, IndentedLayoutOfARouteGraphDocument)
{
  Value doc = Value::object();
  doc["type"] = "FeatureCollection";
  doc["name"] = "site";
  doc["features"] = Value::array();
  doc["crs"] = {{"type", "name"}, {"properties", Value::object()}};
  // The spellings expected below show the kinds: 2.0 keeps its point, 1e-5 gets a two-digit
  // exponent and 3 stays an integer.
  doc["coordinates"] = {2.0, -0.5, 1e-5, 3, true, nullptr};
  // Keys come in the order they were added. Empty lists and mappings stay on their key's line, and
  // the text ends without a newline.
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
  // Braces make a mapping only when every item is a pair that starts with a text; {1, 1e16} is
  // therefore a list.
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
  // The exponent alone makes 5e-1 a double; it needs no point.
  EXPECT_TRUE(doc["m"][2].is_number_float());
  EXPECT_EQ(doc["m"][2].get<double>(), 0.5);
}

TEST(JsonReader, ReadsNonFiniteLiteralsOutsideStringsOnly)
{
  // The quoted "NaN" has to stay a text and the real nulls have to stay null beside the non-finite
  // literals.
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
  // The literals count only in their exact spelling, so "nan" and "-NaN" are refused. So are a
  // byte order mark, a trailing comma and anything after the document.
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
    // The JSON library's own prefix must not show in the message, but the position it found must.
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
    // Callers can tell the cause by the error number without taking the message apart.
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
  // The refusal has to come before the old content is touched; the next line would otherwise find
  // it lost or cut short.
  EXPECT_THROW(write_json_file(path, Value(std::nan(""))), ValueError);
  EXPECT_EQ(read_file(path), "{}");
}

TEST_F(JsonFiles, EventsGiveTheValuesOfTheTreeReader)
{
  const std::string path = dir_ + "/graph.geojson";
  // The long integers sit on both sides of the 64-bit limits, where the kind changes:
  // 18446744073709551615 still fits an unsigned integer, one more does not. -1e-400 is too small
  // for a double.
  for (const std::string text : {
      R"({"z": 1, "a": 2.0, "m": [3, -4, 5e-1, -0.0, 1E300, -1e-400, 0.1], "a": 7})",
      "[18446744073709551615, 18446744073709551616, -9223372036854775808, "
      "-9223372036854775809, 123456789012345678901234567890, 1.5e308, 4.9e-324]",
      // The nulls between the literals must stay nulls.
      R"({"a": NaN, "b": [null, -Infinity, "NaN", null, Infinity, null], "d": NaN, "e": null})",
      R"({"NaN": Infinity, "say \"NaN\" \\": "Infinity -Infinity null", "n\\": [NaN]})",
      // Runs of backslashes before a quote: odd ones escape it.
      R"(["\\", "\\\"NaN", "\\\\\"", "x\\\\", NaN, "\"", "\\\\\\\\", null, -Infinity])",
      "[\"\\u00e9\\ud83d\\ude00\", \"K\xc3\xbc" "che\", \"tab\\t\", \"\\\"\", \"\\/\"]",
      " \t\r\n[true, false, null, {}, [], {\"\": \"\"}, [[[]]]] \n",
      "NaN", "-Infinity", "null", "3", "\"x\"", "-0", "-0.0"})
  {
    write_file(path, text);
    EventTree tree;
    EXPECT_TRUE(read_json_events(path, tree)) << text;
    // Comparing written texts also catches a 2 read in place of 2.0, which comparing the values
    // would let pass.
    EXPECT_EQ(kinds_text(tree.root), kinds_text(parse_json(text))) << text;
  }
}

TEST_F(JsonFiles, EventsFailWithTheTreeReadersTexts)
{
  const std::string path = dir_ + "/graph.geojson";
  // 1e400 is an error here, although parse_float reads such a number as infinity. The list also
  // has a byte order mark cut short, texts that never end, and errors after a NaN or Infinity,
  // where a reported position could easily shift.
  for (const std::string text : {"", "   ", "{\"a\": 1} x", "{'a': 1}", "[1,]",
      "\xef\xbb\xbf{}", "\xef\xbb", "\xef{}", "[\"\xff\"]", "[\"\xc3\"]", "nan", "-NaN",
      "{\"a\": tru}", "[NaN, 1,]", "[Infinity x]", "[-Infinity, NaNa]", "[\"NaN]",
      "{\"a\": \"\\q\"}", "[1e]", "[1e400]", "[01]", "[\"\x01\"]", "[1]\n\n  ]", "[\"\\"})
  {
    // This stays in place if parse_json accepts the text, and the ASSERT_NE below then stops the
    // test: without an error there is nothing to compare.
    std::string expected = "parsed";
    try {
      parse_json(text);
    } catch (const ValueError & e) {
      expected = e.what();
    }
    ASSERT_NE(expected, "parsed") << text;
    write_file(path, text);
    EventTree tree;
    try {
      read_json_events(path, tree);
      // Unlike FAIL, this does not leave the test, so the remaining texts are still tried.
      ADD_FAILURE() << "no error for " << text;
    } catch (const ValueError & e) {
      EXPECT_EQ(std::string(e.what()), expected) << text;
    }
  }
  EventTree tree;
  try {
    read_json_events(dir_ + "/missing.json", tree);
    ADD_FAILURE() << "a missing file read";
  } catch (const FileError & e) {
    EXPECT_EQ(std::string(e.what()),
      "[Errno 2] No such file or directory: '" + dir_ + "/missing.json'");
  }
  try {
    read_json_events(dir_, tree);
    ADD_FAILURE() << "a folder read";
  } catch (const FileError & e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + dir_ + "'");
  }
}

// The file is read a megabyte at a time: a literal, an escape or a character cut by the end of
// a block reads as it does whole.
TEST_F(JsonFiles, EventsReadWordsCutByTheEndOfABlock)
{
  const std::string path = dir_ + "/graph.geojson";
  // This has to equal the reader's block size; with any other value the cuts fall inside a block
  // and the test proves nothing.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  struct Case
  {
    std::string item;
    std::vector<std::size_t> cuts;  // bytes of the item in the first block
  };
  // In the last item, a cut of 2 splits the two-byte character, and a cut of 4 leaves one byte of
  // the three-byte character in the first block.
  const std::vector<Case> cases = {
    {"NaN", {1, 2}},
    {"-Infinity", {1, 5, 8}},
    {"null", {2}},
    {"-1.5e-3", {1, 4}},
    // Cut after the escaping backslash, and between two backslashes.
    {"\"\\\"NaN\\\\\"", {2, 7}},
    {"\"\xc3\xa9\xe2\x82\xac\"", {2, 4}},
  };
  for (const Case & c : cases) {
    for (const std::size_t cut : c.cuts) {
      // "[null," takes 6 bytes, so the item starts at kBlock - cut. For "NaN" with a cut of 1
      // there are 1048569 spaces: "N" is the last byte of the first block and "aN" opens the
      // second.
      const std::string text =
        "[null," + std::string(kBlock - cut - 6, ' ') + c.item + ", NaN, null]";
      write_file(path, text);
      EventTree tree;
      ASSERT_TRUE(read_json_events(path, tree));
      // The expected tree comes from the same document without the padding, since spaces between
      // values carry no meaning.
      EXPECT_EQ(kinds_text(tree.root), kinds_text(parse_json("[null," + c.item + ", NaN, null]")))
        << c.item << " cut " << cut;
    }
  }
}

TEST_F(JsonFiles, EventsStopWhenAHandlerSaysSoAndPassItsErrorsOn)
{
  const std::string path = dir_ + "/graph.geojson";
  write_file(path, "[1, 2, 3]");
  struct Stopping : EventTree
  {
    int seen = 0;
    // Numbers without a minus sign arrive here. The first call returns true and the second false,
    // so the 3 must never be delivered and seen stays at 2.
    bool number_unsigned(number_unsigned_t) override {return ++seen < 2;}
  };
  Stopping stopping;
  // A stop asked for by the handler is a false result, not an exception.
  EXPECT_FALSE(read_json_events(path, stopping));
  EXPECT_EQ(stopping.seen, 2);
  struct Throwing : EventTree
  {
    // An error that is not about the JSON text has to come through with its own type, not turned
    // into a ValueError.
    bool number_unsigned(number_unsigned_t) override {throw std::bad_alloc();}
  };
  Throwing throwing;
  EXPECT_THROW(read_json_events(path, throwing), std::bad_alloc);
}
