// The vision node's stage list and stage settings, the small key reader of its JSON documents,
// and the rules that apply one document to the settings.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "korvane_vision/vision_log.hpp"

namespace korvane_control
{

struct PipelineConfig
{
  std::vector<std::string> pipeline;
  std::string colorSpace = "original";
  bool resizeEnabled = false;
  std::string resizeMode = "scale";
  double resizeFx = 1.0;
  double resizeFy = 1.0;
  std::string interpolation = "INTER_LINEAR";
  int roiX = 0;
  int roiY = 0;
  int roiWidth = 0;
  int roiHeight = 0;
  bool blurEnabled = false;
  int blurRadius = 3;
  bool thresholdEnabled = false;
  int thresholdValue = 128;
  bool hsvEnabled = false;
  int hueMin = 0;
  int hueMax = 179;
  int saturationMin = 0;
  int saturationMax = 255;
  int valueMin = 0;
  int valueMax = 255;
  bool morphEnabled = false;
  std::string morphMode = "erode";
  int morphKernelSize = 3;
  bool aprilTagEnabled = false;
  std::string aprilTagFamily = "DICT_APRILTAG_36h11";
  double tagSizeMeters = 0.056;
};

/// Whether `name` is one of the eight stage names.
bool isStageName(const std::string & name);

/// Whether `pipeline` lists `name`.
bool hasStage(const std::vector<std::string> & pipeline, const std::string & name);

// Key readers over a document's text. Each looks for the first `"key":` (quote, key, quote and
// colon, nothing between) anywhere in the text, nested objects and string values included, and
// returns the fallback when the value after it cannot be read.
bool readJsonBool(const std::string & text, const std::string & key, bool fallback);
int readJsonInt(const std::string & text, const std::string & key, int fallback);
double readJsonDouble(const std::string & text, const std::string & key, double fallback);
std::string readJsonString(
  const std::string & text, const std::string & key, const std::string & fallback);
std::string extractJsonObject(const std::string & text, const std::string & key);
std::vector<int> readJsonIntArray(const std::string & text, const std::string & key);
std::vector<std::string> readJsonStringArray(const std::string & text, const std::string & key);

/// The pipeline settings with the two flags of the tag map that guard the tag family and size.
/// Takes no lock: the node calls it with its configuration mutex held.
class PipelineSettings
{
public:
  PipelineConfig config;
  /// The tag map supplied the tag size or family; they no longer change at run time.
  bool tagConfigFromTagMap = false;
  /// The warning about a family or size ignored because of the tag map was given.
  bool tagConfigOverrideWarned = false;
  VisionLog log;

  /// Applies one document: reads the keys it holds and replaces the stage list.
  void onParams(const std::string & document);
  /// Reads a whole file and applies it through onParams.
  void loadParamsFromFile(const std::string & path);
};

/// Reads the whole file at `path` and hands its text to `onParams`; logs the WARN line of a file
/// that cannot be opened (false, nothing applied) or the INFO line of a loaded one to `log`.
bool loadParamsFromFile(
  const std::string & path, const std::function<void(const std::string &)> & onParams,
  const VisionLog & log);

}  // namespace korvane_control
