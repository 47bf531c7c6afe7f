/*
 * Reads pipeline settings out of JSON-like text and merges them into the stored configuration.
 * PipelineSettings::onParams() cuts out one object per stage and passes it to the small readers
 * with the stored value as the fallback, so an absent key leaves its setting alone. It then
 * settles the stage list and rewrites the enabled flags from it, so that the two agree. Nothing
 * here takes a lock; callers that share the settings between threads must hold their own.
 */
#include "korvane_vision/pipeline_config.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/leading_number.hpp"
#include "korvane_vision/vision_log.hpp"

// The documents are read by plain substring search instead of a JSON parser on purpose: the
// tools that publish them rely on the first `"key":` anywhere in the text deciding, including
// one nested in an earlier object or sitting inside a string, and on malformed text still
// yielding the keys it holds. No JSON library reads a document that way.

namespace korvane_control
{
namespace
{

// Spelled as in the documents; readJsonStringArray() drops other names. mask has no enabled flag
// in onParams(), so it enters the pipeline there only when a list names it.
const char * const kStageNames[] = {
  "colorSpace", "resize", "blur", "threshold", "hsvThreshold", "mask", "aprilTag", "morph"};

// Index just after the first `"key":` of `text`, or npos.
std::size_t afterNeedle(const std::string & text, const std::string & key)
{
  // The closing quote and the colon are part of the search, so a stage name in a list is not taken
  // for its object: in "pipeline":["blur"],"blur":{} the key blur matches at the second place. A
  // blank before the colon prevents a match.
  const std::string needle = "\"" + key + "\":";
  const std::size_t at = text.find(needle);
  return at == std::string::npos ? std::string::npos : at + needle.size();
}

std::size_t skipJsonBlanks(const std::string & text, std::size_t at)
{
  while (at < text.size() &&
    (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
  {
    ++at;
  }
  // At most text.size(), for which substr() gives an empty string, so callers may pass the result
  // on unchecked.
  return at;
}

}  // namespace

bool isStageName(const std::string & name)
{
  return std::any_of(
    std::begin(kStageNames), std::end(kStageNames),
    [&name](const char * stage) {return name == stage;});
}

bool hasStage(const std::vector<std::string> & pipeline, const std::string & name)
{
  return std::find(pipeline.begin(), pipeline.end(), name) != pipeline.end();
}

bool readJsonBool(const std::string & text, const std::string & key, bool fallback)
{
  std::size_t at = afterNeedle(text, key);
  if (at == std::string::npos) {
    return fallback;
  }
  at = skipJsonBlanks(text, at);
  if (at >= text.size()) {
    return fallback;
  }
  // Only text starting with true counts as true: 1, or "true" in quotes, gives false and not the
  // fallback.
  return text.compare(at, 4, "true") == 0;
}

int readJsonInt(const std::string & text, const std::string & key, int fallback)
{
  const std::size_t at = afterNeedle(text, key);
  if (at == std::string::npos) {
    return fallback;
  }
  return korvane_common::leading_int(text.substr(skipJsonBlanks(text, at))).value_or(fallback);
}

double readJsonDouble(const std::string & text, const std::string & key, double fallback)
{
  const std::size_t at = afterNeedle(text, key);
  if (at == std::string::npos) {
    return fallback;
  }
  return korvane_common::leading_double(text.substr(skipJsonBlanks(text, at)))
         .value_or(fallback);
}

std::string readJsonString(
  const std::string & text, const std::string & key, const std::string & fallback)
{
  const std::size_t at = afterNeedle(text, key);
  if (at == std::string::npos) {
    return fallback;
  }
  const std::size_t open = text.find('"', at);
  if (open == std::string::npos) {
    return fallback;
  }
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string::npos) {
    return fallback;
  }
  // The value ends at the next quote, since escapes are not interpreted. An empty pair of quotes
  // gives an empty string, not the fallback.
  return text.substr(open + 1, close - open - 1);
}

// The result includes the braces, so a found object is at least two characters long and callers
// can take an empty string to mean missing or not closed.
std::string extractJsonObject(const std::string & text, const std::string & key)
{
  const std::size_t at = afterNeedle(text, key);
  if (at == std::string::npos) {
    return "";
  }
  const std::size_t open = text.find('{', at);
  if (open == std::string::npos) {
    return "";
  }
  // Counts open braces: for {"roi":{"x":1}} the depth goes 1, 2, 1, 0, and the brace that reaches
  // 0 ends the object. Braces inside strings are passed over.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return text.substr(open, i - open + 1);
    }
  }
  return "";
}

std::vector<int> readJsonIntArray(const std::string & text, const std::string & key)
{
  std::vector<int> values;
  const std::size_t at = afterNeedle(text, key);
  if (at == std::string::npos) {
    return values;
  }
  const std::size_t open = text.find('[', at);
  if (open == std::string::npos) {
    return values;
  }
  const std::size_t close = text.find(']', open + 1);
  if (close == std::string::npos) {
    return values;
  }
  std::stringstream parts(text.substr(open + 1, close - open - 1));
  std::string part;
  while (std::getline(parts, part, ',')) {
    // A part without a number is left out, not replaced: [10,x,20] gives 10 and 20. Callers that
    // need a fixed count must check the size.
    if (const auto value = korvane_common::leading_int(part)) {
      values.push_back(*value);
    }
  }
  return values;
}

std::vector<std::string> readJsonStringArray(const std::string & text, const std::string & key)
{
  std::vector<std::string> names;
  const std::size_t at = afterNeedle(text, key);
  if (at == std::string::npos) {
    return names;
  }
  const std::size_t open = text.find('[', at);
  if (open == std::string::npos) {
    return names;
  }
  const std::size_t close = text.find(']', open + 1);
  if (close == std::string::npos) {
    return names;
  }
  std::size_t from = open + 1;
  // Keeps document order and drops unknown names and repeats: ["blur","foo","blur","resize"] gives
  // blur, resize. A quote past the bracket belongs to a later key and ends the loop.
  while (true) {
    const std::size_t first = text.find('"', from);
    if (first == std::string::npos || first > close) {
      break;
    }
    const std::size_t second = text.find('"', first + 1);
    if (second == std::string::npos || second > close) {
      break;
    }
    std::string name = text.substr(first + 1, second - first - 1);
    if (isStageName(name) && !hasStage(names, name)) {
      names.push_back(std::move(name));
    }
    from = second + 1;
  }
  return names;
}

namespace
{

// A number read for a setting whose range is enforced by a clamp: NaN passes every clamp, so
// it counts as unreadable and the setting keeps its value.
double readClampableDouble(const std::string & text, const std::string & key, double current)
{
  const double value = readJsonDouble(text, key, current);
  return std::isnan(value) ? current : value;
}

}  // namespace

void PipelineSettings::onParams(const std::string & document)
{
  PipelineConfig & c = config;
  c.colorSpace = readJsonString(document, "colorSpace", c.colorSpace);
  // Kept apart from the list because an empty list is a request too: "pipeline":[] turns the
  // stages off, while a document without the key falls back on the enabled flags.
  const bool listsPipeline = document.find("\"pipeline\"") != std::string::npos;
  std::vector<std::string> list = readJsonStringArray(document, "pipeline");

  // Each stage is read from its own object because keys such as enabled and mode occur in several;
  // in the whole document the first one would answer for all.
  const std::string resize = extractJsonObject(document, "resize");
  if (!resize.empty()) {
    c.resizeEnabled = readJsonBool(resize, "enabled", c.resizeEnabled);
    c.resizeMode = readJsonString(resize, "mode", c.resizeMode);
    c.resizeFx = readClampableDouble(resize, "fx", c.resizeFx);
    c.resizeFy = readClampableDouble(resize, "fy", c.resizeFy);
    c.interpolation = readJsonString(resize, "interpolation", c.interpolation);
    const std::string roi = extractJsonObject(resize, "roi");
    if (!roi.empty()) {
      c.roiX = readJsonInt(roi, "x", c.roiX);
      c.roiY = readJsonInt(roi, "y", c.roiY);
      c.roiWidth = readJsonInt(roi, "width", c.roiWidth);
      c.roiHeight = readJsonInt(roi, "height", c.roiHeight);
    }
  }

  const std::string blur = extractJsonObject(document, "blur");
  if (!blur.empty()) {
    c.blurEnabled = readJsonBool(blur, "enabled", c.blurEnabled);
    c.blurRadius = readJsonInt(blur, "radius", c.blurRadius);
  }

  const std::string threshold = extractJsonObject(document, "threshold");
  if (!threshold.empty()) {
    c.thresholdEnabled = readJsonBool(threshold, "enabled", c.thresholdEnabled);
    c.thresholdValue = readJsonInt(threshold, "value", c.thresholdValue);
  }

  const std::string morph = extractJsonObject(document, "morph");
  if (!morph.empty()) {
    c.morphEnabled = readJsonBool(morph, "enabled", c.morphEnabled);
    c.morphMode = readJsonString(morph, "mode", c.morphMode);
    c.morphKernelSize = readJsonInt(morph, "kernelSize", c.morphKernelSize);
  }

  const std::string hsv = extractJsonObject(document, "hsvThreshold");
  if (!hsv.empty()) {
    c.hsvEnabled = readJsonBool(hsv, "enabled", c.hsvEnabled);
    // Both ends change together or not at all: [10,170] sets them, while one number or three leave
    // the stored pair.
    const auto readPair = [&hsv](const char * key, int & low, int & high) {
        const std::vector<int> pair = readJsonIntArray(hsv, key);
        if (pair.size() == 2) {
          low = pair[0];
          high = pair[1];
        }
      };
    readPair("hue", c.hueMin, c.hueMax);
    readPair("saturation", c.saturationMin, c.saturationMax);
    readPair("value", c.valueMin, c.valueMax);
  }

  const std::string aprilTag = extractJsonObject(document, "aprilTag");
  if (!aprilTag.empty()) {
    c.aprilTagEnabled = readJsonBool(aprilTag, "enabled", c.aprilTagEnabled);
    if (!tagConfigFromTagMap) {
      c.aprilTagFamily = readJsonString(aprilTag, "family", c.aprilTagFamily);
      // The clamp turns 16 into 2.0 and 0.005 into 0.01. It also applies to the stored size when
      // the key is absent.
      c.tagSizeMeters =
        std::clamp(readClampableDouble(aprilTag, "sizeMeters", c.tagSizeMeters), 0.01, 2.0);
    } else if (!tagConfigOverrideWarned &&  // NOLINT
      (aprilTag.find("\"family\"") != std::string::npos ||
      aprilTag.find("\"sizeMeters\"") != std::string::npos))
    {
      // The flag is set whether or not WARN lines are shown, so the line can never come later.
      tagConfigOverrideWarned = true;
      log.warn(
        "frame_inspector_node: ignoring AprilTag family/sizeMeters from /tarvos/vision/params; "
        "tag navigation uses tag_family/tag_size from TARVOS_TAGS_YAML");
    }
  }

  if (!listsPipeline) {
    list.clear();
    // Without a list the stages are entered in this fixed order, whatever order an earlier list
    // had. colorSpace has no flag of its own, so the value grayscale stands for it.
    const std::pair<bool, const char *> flagged[] = {
      {c.colorSpace == "grayscale", "colorSpace"}, {c.resizeEnabled, "resize"},
      {c.blurEnabled, "blur"}, {c.thresholdEnabled, "threshold"},
      {c.hsvEnabled, "hsvThreshold"}, {c.morphEnabled, "morph"},
      {c.aprilTagEnabled, "aprilTag"}};
    for (const auto & [on, name] : flagged) {
      if (on) {
        list.emplace_back(name);
      }
    }
  }
  c.pipeline = std::move(list);

  // The list has the last word: "pipeline":["resize"] switches blur off even if its object says
  // enabled is true. The flags then carry the choice to a later document without a list.
  c.resizeEnabled = hasStage(c.pipeline, "resize");
  c.blurEnabled = hasStage(c.pipeline, "blur");
  c.thresholdEnabled = hasStage(c.pipeline, "threshold");
  c.hsvEnabled = hasStage(c.pipeline, "hsvThreshold");
  c.aprilTagEnabled = hasStage(c.pipeline, "aprilTag");
  c.morphEnabled = hasStage(c.pipeline, "morph");
  if (!hasStage(c.pipeline, "colorSpace")) {
    // Otherwise a stored grayscale would put colorSpace back into the pipeline at the next
    // document without a list.
    c.colorSpace = "original";
  }
}

// Only a FileError from reading is handled: the callback is then not called and the result is
// false. Exceptions from the callback pass to the caller.
bool loadParamsFromFile(
  const std::string & path, const std::function<void(const std::string &)> & onParams,
  const VisionLog & log)
{
  std::string text;
  try {
    text = korvane_common::read_file(path);
  } catch (const korvane_common::FileError &) {
    log.warn(
      "frame_inspector_node: could not open config file '%s', using defaults",
      path.c_str());
    return false;
  }
  onParams(text);
  log.info(
    "frame_inspector_node: loaded pipeline config from '%s'", path.c_str());
  return true;
}

void PipelineSettings::loadParamsFromFile(const std::string & path)
{
  // The qualified name is needed because inside the class the plain one finds this member.
  korvane_control::loadParamsFromFile(
    path, [this](const std::string & document) {onParams(document);}, log);
}

}  // namespace korvane_control
