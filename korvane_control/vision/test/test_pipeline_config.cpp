/*
 * Pins down how vision pipeline settings are read from JSON-like text. The first two tests call
 * the readJson functions and extractJsonObject directly on literal strings; they search the text
 * for a key instead of parsing it, so malformed or oddly spaced input has a definite result too.
 * The PipelineSettings tests then pass whole documents to onParams and inspect the config that
 * results. Settings build up from one document to the next, so many rows first apply earlier
 * documents to reach a starting state. Log lines are captured where a warning or load message is
 * part of the behaviour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "korvane_vision/pipeline_config.hpp"
#include "vision_test_support.hpp"

using namespace korvane_control;
using korvane_control::testing::LogCapture;
using korvane_control::testing::LoggerLevel;
using korvane_control::testing::TempFile;
using korvane_control::testing::visionLines;
using Names = std::vector<std::string>;

namespace
{
// JSON has no infinity, but the double reader accepts the bare text inf, so the tables need a
// value to compare with.
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(JsonReaders, ScalarValues)
{
  struct BoolCase
  {
    const char * text;
    bool fallback;
    bool expected;
  };
  // Once the key is found, only the bare word true gives true: a quoted "true" or the number 1
  // gives false even though the fallback is true. The fallback comes back when the key or its
  // value is missing. The two rows with a blank before the colon use opposite fallbacks, which
  // shows that the fallback itself is returned and not a fixed value.
  const std::vector<BoolCase> bools = {
    {R"({"enabled":true})", false, true},
    {R"({"enabled": 	
 true})", false, true},
    {R"({"enabled":"true"})", true, false},
    {R"({"enabled":1})", true, false},
    {R"({"enabled":false})", true, false},
    {R"({"enabled" :true})", false, false},  // a blank before the colon hides the key
    {R"({"enabled" :false})", true, true},
    {R"({"enabled":   )", true, true},       // only white space after the needle
    {R"({"other":true})", true, true},
  };
  for (const BoolCase & c : bools) {
    EXPECT_EQ(readJsonBool(c.text, "enabled", c.fallback), c.expected) << c.text;
  }

  struct IntCase
  {
    const char * text;
    int expected;
  };
  // Fractions are cut, not rounded: 3.9 gives 3. The large numbers sit on the edges of a 32-bit
  // int: 2147483647 is still read, while one more, or one below the minimum, gives the fallback -1
  // instead of wrapping or saturating. The last two rows show that the order of keys in a document
  // matters, because the search does not respect nesting.
  const std::vector<IntCase> ints = {
    {R"({"v":42})", 42},
    {R"({"v": -7,)", -7},
    {R"({"v":3.9})", 3},
    {R"({"v":2147483647})", 2147483647},
    {R"({"v":2147483648})", -1},
    {R"({"v":-2147483649})", -1},
    {R"({"v":"5"})", -1},
    {R"({"v":null})", -1},
    {R"({"v":true})", -1},
    {R"({"v" :5})", -1},
    // a key nested in an earlier object is found first
    {R"({"roi":{"v":5},"v":9})", 5},
    // even inside an array
    {R"({"list":[{"v":8}],"v":9})", 8},
  };
  for (const IntCase & c : ints) {
    EXPECT_EQ(readJsonInt(c.text, "v", -1), c.expected) << c.text;
  }

  struct DoubleCase
  {
    const char * text;
    double expected;
  };
  // The reader takes forms that JSON does not allow, such as hexadecimal: 0x1p-2 is 1 times 2 to
  // the power -2, so 0.25. Numbers too small or too large for a double, 1e-400 and 1e400, give the
  // fallback rather than 0 or infinity, whereas a written inf is kept as infinity.
  const std::vector<DoubleCase> doubles = {
    {R"({"v":0.25})", 0.25},
    {R"({"v":-1.5e2})", -150.0},
    {R"({"v":0x1p-2})", 0.25},
    {R"({"v":inf})", kInf},
    {R"({"v":-infinity})", -kInf},
    {R"({"v":1e-400})", -1.0},
    {R"({"v":1e400})", -1.0},
    {R"({"v":"0.5"})", -1.0},
    {R"({"v":.})", -1.0},
  };
  for (const DoubleCase & c : doubles) {
    EXPECT_EQ(readJsonDouble(c.text, "v", -1.0), c.expected) << c.text;
  }
  // NaN compares unequal to itself, so it cannot be a row in the table above. The fallback is 1.0,
  // so a NaN here can only come from the text.
  EXPECT_TRUE(std::isnan(readJsonDouble(R"({"v":nan})", "v", 1.0)));

  struct StringCase
  {
    const char * text;
    const char * expected;
  };
  // The value is whatever lies between the next two quotes after the key, so a missing quote on
  // either side gives the fallback. In the escaped row the backslash is kept and the quote after
  // it ends the value.
  const std::vector<StringCase> strings = {
    {R"({"mode":"roi"})", "roi"},
    {R"({"mode": "a b" })", "a b"},
    {R"({"mode":5,"next":"x"})", "next"},         // skips the number to the next quote
    {R"({"mode":"say \"hi\""})", "say \\"},       // no escape processing
    {R"({"mode":"unclosed)", "fallback"},
    {R"({"mode":null})", "fallback"},
    {R"({"mode" :"roi"})", "fallback"},
  };
  for (const StringCase & c : strings) {
    EXPECT_EQ(readJsonString(c.text, "mode", "fallback"), c.expected) << c.text;
  }
}

TEST(JsonReaders, ObjectsAndArrays)
{
  struct ObjectCase
  {
    const char * text;
    const char * expected;
  };
  // The object ends where its braces balance. Braces inside a string do not count, even after an
  // escaped quote: in the second row the string leaves the depth alone, and the nested b object is
  // returned as part of a. An empty result stands for both a missing and an unclosed object.
  const std::vector<ObjectCase> objects = {
    {R"({"a":{"enabled":true,"radius":5},"x":1})", R"({"enabled":true,"radius":5})"},
    {R"({"a":{"s":"}{\"}","b":{"c":1}},"z":2})", R"({"s":"}{\"}","b":{"c":1}})"},
    {R"({"a":5,"b":{"c":1}})", R"({"c":1})"},  // the next brace anywhere after the needle
    {R"({"a":{"b":{"c":1})", ""},               // never closed
    {R"({"a":[1,2]})", ""},
    {R"({"b":{}})", ""},
  };
  for (const ObjectCase & c : objects) {
    EXPECT_EQ(extractJsonObject(c.text, "a"), c.expected) << c.text;
  }

  struct IntArrayCase
  {
    const char * text;
    std::vector<int> expected;
  };
  // An element that does not start as a number is skipped without ending the read, so 1, "2", x,
  // 3.7, 4 gives 1, 3, 4. Without a closing bracket nothing is returned, not even the numbers
  // already present.
  const std::vector<IntArrayCase> intArrays = {
    {R"({"hue":[10, 20]})", {10, 20}},
    {R"({"hue":[ 1 ,"2", x, 3.7, 4]})", {1, 3, 4}},
    {R"({"hue":[]})", {}},
    {R"({"hue":5})", {}},
    {R"({"hue":[1,2)", {}},
  };
  for (const IntArrayCase & c : intArrays) {
    EXPECT_EQ(readJsonIntArray(c.text, "hue"), c.expected) << c.text;
  }

  struct NameArrayCase
  {
    const char * text;
    Names expected;
  };
  // The reader filters as it goes: a repeated name keeps its first place and a name that is no
  // stage is dropped. In the third row the quote opened before mask closes only beyond the
  // bracket, so that entry is lost and blur remains.
  const std::vector<NameArrayCase> nameArrays = {
    {R"({"pipeline":["blur","mask","blur","sharpen"]})", {"blur", "mask"}},
    {R"({"pipeline":[ "morph" , "colorSpace","aprilTag" ]})", {"morph", "colorSpace", "aprilTag"}},
    {R"({"pipeline":["blur","mask],"x":"morph"})", {"blur"}},  // a string past the bracket
    {R"({"pipeline":[]})", {}},
    {R"({"pipeline":null})", {}},
    {R"({"pipeline":["blur")", {}},
  };
  for (const NameArrayCase & c : nameArrays) {
    EXPECT_EQ(readJsonStringArray(c.text, "pipeline"), c.expected) << c.text;
  }
}

namespace
{

// One row of the onParams tests. The check sees only the config left after the last document, so
// the earlier documents are the way to give a row a state other than the defaults.
struct ParamsCase
{
  const char * name;
  std::vector<std::string> earlier;  // documents applied first
  std::string document;
  std::function<void(const PipelineConfig &)> check;
};

void runParamsCases(const std::vector<ParamsCase> & cases)
{
  for (const ParamsCase & c : cases) {
    // Several rows share expectFlags, whose failures point at the helper's own lines; the trace
    // adds the name of the row that called it.
    SCOPED_TRACE(c.name);
    PipelineSettings settings;
    for (const std::string & earlier : c.earlier) {
      settings.onParams(earlier);
    }
    settings.onParams(c.document);
    c.check(settings.config);
  }
}

// Checks both directions: a flag whose stage is not named in the list must be off. There is no
// flag for mask or colorSpace here, so rows check those through the list and the colorSpace
// string.
void expectFlags(const PipelineConfig & c, const Names & on)
{
  const auto expected = [&on](const char * name) {return hasStage(on, name);};
  EXPECT_EQ(c.resizeEnabled, expected("resize"));
  EXPECT_EQ(c.blurEnabled, expected("blur"));
  EXPECT_EQ(c.thresholdEnabled, expected("threshold"));
  EXPECT_EQ(c.hsvEnabled, expected("hsvThreshold"));
  EXPECT_EQ(c.morphEnabled, expected("morph"));
  EXPECT_EQ(c.aprilTagEnabled, expected("aprilTag"));
}

}  // namespace

// The stage list and the enabled flags can each be derived from the other. A document that
// contains the quoted word pipeline sets the list, and the flags follow it. Without that word the
// list is rebuilt from the flags, including those kept from earlier documents; mask is lost in a
// rebuild, while colorSpace returns as long as a conversion is set.
TEST(PipelineSettings, StageListAndFlags)
{
  runParamsCases({
    {"listed names, repeats and unknown names dropped", {},
      R"({"colorSpace":"grayscale","pipeline":["blur","mask","blur","sharpen"]})",
      [](const PipelineConfig & c) {
        EXPECT_EQ(c.pipeline, (Names{"blur", "mask"}));
        expectFlags(c, {"blur"});
        // The document asks for grayscale, but a list without colorSpace puts the setting back to
        // original.
        EXPECT_EQ(c.colorSpace, "original");
      }},
    {"colorSpace kept while listed", {},
      R"({"colorSpace":"grayscale","pipeline":["colorSpace","threshold"]})",
      [](const PipelineConfig & c) {
        EXPECT_EQ(c.colorSpace, "grayscale");
        expectFlags(c, {"threshold"});
      }},
    {"no pipeline key: rebuilt in the fixed order without mask",
      {R"({"pipeline":["morph","blur","mask","aprilTag"]})"}, "{}",
      [](const PipelineConfig & c) {
        // The earlier list had morph before blur; a rebuild does not keep that order.
        EXPECT_EQ(c.pipeline, (Names{"blur", "morph", "aprilTag"}));
      }},
    {"text that is no JSON rebuilds from the flags",
      {R"({"colorSpace":"grayscale","pipeline":["mask","threshold","colorSpace"]})"},
      "not json at all",
      [](const PipelineConfig & c) {
        EXPECT_EQ(c.pipeline, (Names{"colorSpace", "threshold"}));
        EXPECT_EQ(c.colorSpace, "grayscale");
      }},
    {"empty array switches everything off", {R"({"pipeline":["blur","morph","mask"]})"},
      R"({"pipeline":[]})",
      [](const PipelineConfig & c) {
        EXPECT_TRUE(c.pipeline.empty());
        expectFlags(c, {});
      }},
    {"null pipeline switches everything off", {R"({"pipeline":["resize","aprilTag"]})"},
      R"({"pipeline":null})",
      [](const PipelineConfig & c) {
        EXPECT_TRUE(c.pipeline.empty());
        expectFlags(c, {});
      }},
    {"the quoted word pipeline without a colon empties the list", {R"({"pipeline":["blur"]})"},
      R"({"note":"pipeline","blur":{"enabled":true}})",
      [](const PipelineConfig & c) {
        // The word as a mere value is enough to select the list path. No array follows it, so the
        // list is empty, and that outweighs the enabled:true in blur's object.
        EXPECT_TRUE(c.pipeline.empty());
        EXPECT_FALSE(c.blurEnabled);
      }},
    {"a listed stage is on even when its object says off", {},
      R"({"pipeline":["blur"],"blur":{"enabled":false,"radius":7}})",
      [](const PipelineConfig & c) {
        EXPECT_TRUE(c.blurEnabled);
        // The list overrules only the object's enabled key; its other settings are still read.
        EXPECT_EQ(c.blurRadius, 7);
      }},
    {"quoted true reads as false", {R"({"pipeline":["blur"]})"},
      R"({"blur":{"enabled":"true"}})",
      [](const PipelineConfig & c) {EXPECT_TRUE(c.pipeline.empty());}},
    {"bare true switches a stage on", {}, R"({"morph":{"enabled":true,"mode":"dilate"}})",
      [](const PipelineConfig & c) {
        EXPECT_EQ(c.pipeline, Names{"morph"});
        EXPECT_EQ(c.morphMode, "dilate");
      }},
    {"a blank before the colon leaves the setting", {R"({"pipeline":["blur"]})"},
      R"({"blur":{"enabled" :false}})",
      [](const PipelineConfig & c) {EXPECT_EQ(c.pipeline, Names{"blur"});}},
    {"roi before the resize's own enabled decides the flag", {},
      R"({"resize":{"roi":{"enabled":true,"x":3,"y":4,"width":50,"height":60},)"
      R"("enabled":false,"mode":"roi"}})",
      [](const PipelineConfig & c) {
        // The first enabled found inside resize is the roi's true, so the stage's own false
        // further on has no effect.
        EXPECT_EQ(c.pipeline, Names{"resize"});
        EXPECT_EQ(c.resizeMode, "roi");
        EXPECT_EQ(c.roiX, 3);
        EXPECT_EQ(c.roiY, 4);
        EXPECT_EQ(c.roiWidth, 50);
        EXPECT_EQ(c.roiHeight, 60);
      }},
  });
}

// Apart from unreadable values, settings are stored as they come, without ordering or range
// checks; limits on scale factors and kernel sizes belong to the stages.
TEST(PipelineSettings, StageSettings)
{
  runParamsCases({
    {"resize settings", {},
      R"({"resize":{"fx":0.5,"fy":2,"interpolation":"INTER_AREA"},"threshold":{"value":77}})",
      [](const PipelineConfig & c) {
        EXPECT_EQ(c.resizeFx, 0.5);
        EXPECT_EQ(c.resizeFy, 2.0);
        EXPECT_EQ(c.interpolation, "INTER_AREA");
        EXPECT_EQ(c.thresholdValue, 77);
      }},
    {"infinite scale factors are kept for the stage's clamp", {},
      R"({"resize":{"fx":inf,"fy":-inf}})",
      [](const PipelineConfig & c) {
        EXPECT_EQ(c.resizeFx, kInf);
        EXPECT_EQ(c.resizeFy, -kInf);
      }},
    {"a NaN scale factor is unreadable", {R"({"resize":{"fx":0.5,"fy":3}})"},
      R"({"resize":{"fx":nan,"fy":-nan}})",
      [](const PipelineConfig & c) {
        // readJsonDouble itself hands back NaN, so the rejection happens on the way into the
        // config, and the factors of the earlier document remain.
        EXPECT_EQ(c.resizeFx, 0.5);
        EXPECT_EQ(c.resizeFy, 3.0);
      }},
    {"hue pair replaced unordered", {}, R"({"hsvThreshold":{"hue":[100,20],"value":[5,6]}})",
      [](const PipelineConfig & c) {
        EXPECT_EQ(c.hueMin, 100);
        EXPECT_EQ(c.hueMax, 20);
        EXPECT_EQ(c.valueMin, 5);
        EXPECT_EQ(c.valueMax, 6);
        EXPECT_EQ(c.saturationMin, 0);
        EXPECT_EQ(c.saturationMax, 255);
      }},
    {"hue with one, three or quoted numbers unchanged", {R"({"hsvThreshold":{"hue":[1,2]}})"},
      R"({"hsvThreshold":{"hue":[7],"saturation":[1,2,3],"value":["4","5",6]}})",
      [](const PipelineConfig & c) {
        // A pair is replaced only when exactly two numbers are read. The value array has three
        // elements, but its quoted ones are skipped, which leaves one number, so 0 and 255 stay.
        EXPECT_EQ(c.hueMin, 1);
        EXPECT_EQ(c.hueMax, 2);
        EXPECT_EQ(c.saturationMin, 0);
        EXPECT_EQ(c.saturationMax, 255);
        EXPECT_EQ(c.valueMin, 0);
        EXPECT_EQ(c.valueMax, 255);
      }},
    {"settings absent from a document stay", {R"({"blur":{"radius":9}})"},
      R"({"threshold":{"value":3}})",
      [](const PipelineConfig & c) {EXPECT_EQ(c.blurRadius, 9);}},
  });
}

// A readable size is limited to the range 0.01 to 2.0, so 0.001 becomes 0.01 and infinity becomes
// 2.0. A quoted number or NaN is unreadable and changes nothing.
TEST(PipelineSettings, TagSizeClamp)
{
  struct Case
  {
    const char * size;
    double expected;
  };
  const std::vector<Case> cases = {
    {"0.16", 0.16}, {"0.001", 0.01}, {"5", 2.0}, {"\"0.5\"", 0.1}, {"inf", 2.0},
    {"-inf", 0.01}, {"nan", 0.1}, {"-5", 0.01},
  };
  for (const Case & c : cases) {
    PipelineSettings settings;
    // Neither a bound nor the default of 0.056, so an untouched size can be told from a clamped
    // one.
    settings.config.tagSizeMeters = 0.1;
    // The size is pasted in as raw text so that inf and nan reach the reader without quotes.
    settings.onParams(std::string(R"({"aprilTag":{"family":"16h5","sizeMeters":)") + c.size + "}}");
    EXPECT_EQ(settings.config.tagSizeMeters, c.expected) << c.size;
    EXPECT_EQ(settings.config.aprilTagFamily, "16h5");
  }
}

// While tagConfigFromTagMap is set, family and size from a document are dropped with a single
// warning, but the rest of the aprilTag object still applies, so the stage does get switched on.
TEST(PipelineSettings, TagMapGuardsFamilyAndSize)
{
  const char * document = R"({"aprilTag":{"enabled":true,"family":"16h5","sizeMeters":0.5}})";
  const std::string warning =
    "frame_inspector_node: ignoring AprilTag family/sizeMeters from /tarvos/vision/params; "
    "tag navigation uses tag_family/tag_size from TARVOS_TAGS_YAML";
  {
    LogCapture log;
    PipelineSettings settings;
    settings.tagConfigFromTagMap = true;
    settings.config.tagSizeMeters = 0.16;
    settings.onParams(document);
    // The same document again must not add a second line to the log.
    settings.onParams(document);
    EXPECT_EQ(settings.config.pipeline, Names{"aprilTag"});
    EXPECT_EQ(settings.config.tagSizeMeters, 0.16);
    EXPECT_EQ(settings.config.aprilTagFamily, "DICT_APRILTAG_36h11");
    EXPECT_EQ(visionLines(log, RCUTILS_LOG_SEVERITY_WARN), std::vector<std::string>{warning});
  }
  {
    // An object without either key warns about nothing.
    LogCapture log;
    PipelineSettings settings;
    settings.tagConfigFromTagMap = true;
    settings.onParams(R"({"aprilTag":{"enabled":true}})");
    EXPECT_FALSE(settings.tagConfigOverrideWarned);
    EXPECT_TRUE(visionLines(log, RCUTILS_LOG_SEVERITY_WARN).empty());
  }
  {
    // With WARN lines off the warning counts as given: it never turns up later.
    LogCapture log;
    PipelineSettings settings;
    settings.tagConfigFromTagMap = true;
    {
      // Only the first document is applied at the raised level. The second has to stay silent
      // because the warning is already marked as given.
      LoggerLevel quiet(RCUTILS_LOG_SEVERITY_ERROR);
      settings.onParams(document);
    }
    EXPECT_TRUE(settings.tagConfigOverrideWarned);
    settings.onParams(document);
    EXPECT_TRUE(visionLines(log, RCUTILS_LOG_SEVERITY_WARN).empty());
  }
}

TEST(PipelineSettings, LoadFromFile)
{
  {
    LogCapture log;
    PipelineSettings settings;
    settings.loadParamsFromFile("/nonexistent/pipeline.json");
    EXPECT_EQ(
      visionLines(log, RCUTILS_LOG_SEVERITY_WARN),
      std::vector<std::string>{"frame_inspector_node: could not open config file "
        "'/nonexistent/pipeline.json', using defaults"});
    EXPECT_TRUE(visionLines(log, RCUTILS_LOG_SEVERITY_INFO).empty());
    // A file that cannot be opened leaves the config at its defaults, without an exception.
    EXPECT_TRUE(settings.config.pipeline.empty());
    EXPECT_EQ(settings.config.tagSizeMeters, 0.056);
  }
  {
    LogCapture log;
    // The blanks and line breaks match how a hand-written file looks; the readers have to skip
    // them after a colon and between array elements.
    TempFile file("{\n  \"pipeline\": [\"threshold\", \"mask\"],\n  \"threshold\": {\"value\": 90}\n}\n");
    PipelineSettings settings;
    settings.loadParamsFromFile(file.path());
    EXPECT_EQ(settings.config.pipeline, (Names{"threshold", "mask"}));
    EXPECT_EQ(settings.config.thresholdValue, 90);
    EXPECT_EQ(
      visionLines(log, RCUTILS_LOG_SEVERITY_INFO),
      std::vector<std::string>{"frame_inspector_node: loaded pipeline config from '" +
        file.path() + "'"});
  }
}
