// The vision classes' lines go to the sink they are given, and nowhere else.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "korvane_vision/stage_list.hpp"
#include "korvane_vision/vision_log.hpp"
#include "vision_test_support.hpp"

using namespace korvane_control;
using korvane_control::testing::LogCapture;
using korvane_control::testing::TempFile;

namespace
{

using Line = std::pair<VisionLogLevel, std::string>;

// The returned log keeps a reference to `lines`, so the vector must outlive the log and everything
// the log is handed to.
VisionLog recordingLog(std::vector<Line> & lines)
{
  return VisionLog([&lines](VisionLogLevel level, const std::string & text) {
             lines.emplace_back(level, text);
           });
}

// Describes a 64x48 image with its principal point at the centre (32, 24), the same size as the
// frame used in the corrected preview case.
const char * const kCalibration =
  "image_width: 64\nimage_height: 48\ncamera_matrix:\n  data: [60, 0, 32, 0, 60, 24, 0, 0, 1]\n"
  "distortion_coefficients:\n  data: [-0.3, 0.1, 0, 0, 0]\n";

}  // namespace

// A pipeline built with a sink hands it to its settings, camera model and detector; each of
// their lines reaches that sink whole, at its level, and none goes through rcutils.
TEST(VisionLogSink, EachClassOfAPipelineLogsToTheSinkItWasGiven)
{
  const TempFile calibration(kCalibration, ".yaml");
  // Built at run time because the scratch path differs from one process to the next.
  const std::string loaded =
    "frame_inspector_node: loaded camera calibration from '" + calibration.path() + "'";
  struct Case
  {
    const char * name;
    // Receives a freshly built pipeline and triggers the lines under test.
    std::function<void(VisionPipeline &)> run;
    // Compared in order, with levels, so an extra, missing or swapped line fails the case.
    std::vector<Line> expected;
  };
  const std::vector<Case> cases = {
    {"camera model",
      [](VisionPipeline & p) {p.camera.loadCameraCalibrationFromFile("/nonexistent/cal.yaml");},
      {{VisionLogLevel::Info,
          "frame_inspector_node: no camera calibration at '/nonexistent/cal.yaml', using FOV "
          "defaults"}}},
    {"corrected preview",
      [&](VisionPipeline & p) {
        // The calibration has to load first: its line is the first one expected, and the corrected
        // preview line follows from the model it fills.
        p.camera.loadCameraCalibrationFromFile(calibration.path());
        std::mutex configMutex;
        bool corrected = false;
        rectifiedFrameForPreview(
          p.camera, configMutex, cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(90)), corrected);
      },
      {{VisionLogLevel::Info, loaded},
        {VisionLogLevel::Info,
          "frame_inspector_node: publishing calibration-corrected camera preview on "
          "/tarvos/camera/color/image_rect/compressed"}}},
    {"pipeline file",
      [](VisionPipeline & p) {p.settings.loadParamsFromFile("/nonexistent/pipeline.json");},
      {{VisionLogLevel::Warn,
          "frame_inspector_node: could not open config file '/nonexistent/pipeline.json', using "
          "defaults"}}},
    {"tag map",
      [](VisionPipeline & p) {loadTagConfigFromFile("/nonexistent/tags.yaml", p.settings);},
      {{VisionLogLevel::Warn,
          "frame_inspector_node: could not open tag config '/nonexistent/tags.yaml'; using "
          "AprilTag size 0.056m"}}},
    {"detector",
      [](VisionPipeline & p) {
        // A family name with no matching dictionary, so detection warns and falls back; the black
        // image gives it no tag to find.
        p.settings.config.aprilTagFamily = "tag99h1";
        cv::Mat image(48, 64, CV_8UC1, cv::Scalar::all(0));
        p.detector.detectAprilTags(image, "raw", false, p.settings, p.camera);
      },
      {{VisionLogLevel::Warn,
          "frame_inspector_node: unsupported marker dictionary 'tag99h1'; using "
          "DICT_APRILTAG_36h11"}}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the pipeline so that it is destroyed after it, since the sink writes into
    // this vector.
    std::vector<Line> lines;
    // Starts before the pipeline is built, so lines logged during construction are watched too.
    // Construction must also leave `lines` empty, as no case expects anything from it.
    LogCapture capture;
    VisionPipeline pipeline(recordingLog(lines));
    c.run(pipeline);
    EXPECT_EQ(lines, c.expected);
    EXPECT_TRUE(capture.lines_of(kVisionLoggerName).empty());
  }
}

// A 5000-character path would expose a fixed-size buffer that cuts the text, and the arguments
// after it would be lost with it. 0.0566 under %.3f rounds to 0.057.
TEST(VisionLogSink, FormatsLinesOfAnyLength)
{
  std::vector<Line> lines;
  const VisionLog log = recordingLog(lines);
  const std::string longPath(5000, 'p');
  log.warn("frame_inspector_node: '%s' %d %.3f", longPath.c_str(), 7, 0.0566);
  // A short line after the long one shows that nothing of the earlier text is carried over.
  log.info("frame_inspector_node: ready");
  const std::vector<Line> expected = {
    {VisionLogLevel::Warn, "frame_inspector_node: '" + longPath + "' 7 0.057"},
    {VisionLogLevel::Info, "frame_inspector_node: ready"}};
  EXPECT_EQ(lines, expected);
}
