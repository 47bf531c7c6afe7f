// The stage list and the frame callback per frame at 640 x 480 and 1280 x 720, each against the
// bare OpenCV calls of the same work in the same run, one OpenCV thread:
//   (a) blur + hsvThreshold + mask + morph;
//   (b) the same plus aprilTag on the raw frame (tag navigation);
//   (c) the whole frame callback with an empty stage list, processed image and document
//       subscribed, against decoding the frame alone (the camera's bytes are passed on);
//   (d) after a settings message with blur radius 3001, the node's stage run of a 640 x 480
//       frame (the kernel clamped to 255), against OpenCV's GaussianBlur with that kernel;
//       best of seven runs taken in turns.
// Exit 1 when (a) is above kStagesBound, (b) above kTagsBound, (c) above kCallbackBound or (d)
// above kHugeBlurBound, or when a
// case would time less than it claims: the disc or the tag not found, a frame callback that
// publishes no processed image or document (it drops a frame it cannot handle with a warning
// not shown here), or a (d) that logs no clamp or leaves the frame unblurred.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_report.hpp"
#include "bench_timing.hpp"
#include "log_capture.hpp"
#include "korvane_common/image_codec.hpp"
#include "korvane_vision/frame_inspector_node.hpp"
#include "korvane_vision/stage_list.hpp"
#include "rcutils/logging.h"
#include "warm_heap.hpp"

using namespace korvane_control;

namespace
{

// Measured at 0.93 to 1.06 for (a), 0.95 to 1.18 for (b) and 0.83 to 1.16 for (c): the same
// OpenCV calls on both sides. With the stage run or the callback at twice its time, each read
// 1.87 and more.
constexpr double kStagesBound = 1.15;
constexpr double kTagsBound = 1.30;
constexpr double kCallbackBound = 1.30;

const char * const kStages =
  R"({"pipeline":["blur","hsvThreshold","mask","morph"],"blur":{"radius":5},)"
  R"("hsvThreshold":{"hue":[100,130],"saturation":[100,255],"value":[50,255]},)"
  R"("morph":{"mode":"erode","kernelSize":3}})";
const char * const kStagesWithTags =
  R"({"pipeline":["blur","hsvThreshold","mask","morph","aprilTag"],"blur":{"radius":5},)"
  R"("hsvThreshold":{"hue":[100,130],"saturation":[100,255],"value":[50,255]},)"
  R"("morph":{"mode":"erode","kernelSize":3},"aprilTag":{"sizeMeters":0.16}})";

// A camera-like frame: noise over grey, a blue disc for the mask stage and one tag.
cv::Mat sceneFrame(cv::Size size)
{
  cv::Mat frame(size, CV_8UC3, cv::Scalar::all(128));
  cv::Mat noise(size, CV_8UC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(12));
  frame += noise;
  cv::circle(
    frame, cv::Point(size.width / 4, size.height / 2), size.height / 8, cv::Scalar(200, 40, 30),
    cv::FILLED);
  const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_36h11);
  cv::Mat marker;
  const int side = size.height / 5;
  cv::aruco::drawMarker(dictionary, 7, side, marker, 1);
  cv::Mat sheet(side * 3 / 2, side * 3 / 2, CV_8UC1, cv::Scalar(255));
  marker.copyTo(sheet(cv::Rect(side / 4, side / 4, side, side)));
  cv::cvtColor(sheet, sheet, cv::COLOR_GRAY2BGR);
  sheet.copyTo(frame(cv::Rect(size.width * 5 / 8, size.height / 3, sheet.cols, sheet.rows)));
  return frame;
}

// The same work as the four stages, written as the plain OpenCV calls.
cv::Mat bareStages(const cv::Mat & frame, const cv::Mat & kernel)
{
  cv::Mat blurred;
  cv::GaussianBlur(frame, blurred, cv::Size(5, 5), 0, 0);
  cv::Mat hsv;
  cv::cvtColor(blurred, hsv, cv::COLOR_BGR2HSV);
  cv::Mat mask;
  cv::inRange(hsv, cv::Scalar(100, 100, 50), cv::Scalar(130, 255, 255), mask);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  std::size_t largest = 0;
  double area = -1;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    const double a = cv::contourArea(contours[i]);
    if (a > area) {
      area = a;
      largest = i;
    }
  }
  if (area >= 100) {
    const cv::Moments m = cv::moments(contours[largest]);
    const cv::Rect box = cv::boundingRect(contours[largest]);
    cv::cvtColor(mask, mask, cv::COLOR_GRAY2BGR);
    const int s = std::max(box.width, box.height);
    const cv::Point c(cvRound(m.m10 / m.m00), cvRound(m.m01 / m.m00));
    cv::rectangle(mask, c - cv::Point(s / 2, s / 2), c + cv::Point(s / 2, s / 2),
      cv::Scalar(0, 255, 255), 2);
    cv::circle(mask, c, 4, cv::Scalar(0, 0, 255), cv::FILLED);
  }
  cv::Mat eroded;
  cv::erode(mask, eroded, kernel);
  return eroded;
}

// Grey, detect and one IPPE-square pose per marker.
void bareTags(
  const cv::Mat & frame, const cv::Ptr<cv::aruco::Dictionary> & dictionary,
  const cv::Ptr<cv::aruco::DetectorParameters> & parameters, const cv::Mat & k)
{
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  std::vector<int> ids;
  std::vector<std::vector<cv::Point2f>> corners;
  cv::aruco::detectMarkers(grey, dictionary, corners, ids, parameters);
  const float h = 0.08f;
  const std::vector<cv::Point3f> object = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  for (const auto & c : corners) {
    std::vector<cv::Mat> rvecs;
    std::vector<cv::Mat> tvecs;
    cv::Mat errors;
    cv::solvePnPGeneric(
      object, c, k, cv::Mat::zeros(1, 5, CV_64F), rvecs, tvecs, false, cv::SOLVEPNP_IPPE_SQUARE,
      cv::noArray(), cv::noArray(), errors);
  }
}

// (d): one settings message asks for a blur of radius 3001, which unclamped costs seconds a
// frame; the frame's stage run must stay within kHugeBlurBound of OpenCV's blur with the
// clamped kernel and say that it clamped.
// Measured at 0.19 to 0.21, and with the frame's processing at twice its time 0.36 to 0.42; the
// unclamped kernel costs a hundred times the clamped one.
constexpr double kHugeBlurBound = 0.3;

bool hugeBlurWithinBound(FrameInspectorNode & node)
{
  auto settings = std::make_shared<std_msgs::msg::String>();
  settings->data = R"({"pipeline":["blur"],"blur":{"radius":3001}})";
  node.onParams(settings);
  const cv::Mat frame = sceneFrame(cv::Size(640, 480));

  std::size_t clampLines = 0;
  cv::Mat blurred;
  {
    korvane_control::testing::LogCapture log;
    if (rcutils_logging_set_logger_level("frame_inspector_node", RCUTILS_LOG_SEVERITY_WARN) != RCUTILS_RET_OK) {}
    blurred = node.processFrame(frame, true);
    for (const std::string & line : log.texts("frame_inspector_node", RCUTILS_LOG_SEVERITY_WARN)) {
      if (line.find("stage 'blur' kernel size 3001") != std::string::npos) {
        std::printf("(d) logged: %s\n", line.c_str());
        ++clampLines;
      }
    }
    if (rcutils_logging_set_logger_level("frame_inspector_node", RCUTILS_LOG_SEVERITY_ERROR) != RCUTILS_RET_OK) {}
  }
  cv::Mat reference;
  const auto best = bench::compareBestOfTurns(
    "(d) blur radius 3001 640x480, clamped, vs GaussianBlur 255",
    [&] {node.processFrame(frame, true);},
    [&] {cv::GaussianBlur(frame, reference, cv::Size(255, 255), 0, 0);}, 7, 2);
  // The frame was blurred, with the clamped kernel: within two levels of OpenCV's own blur.
  const bool blurredAsClamped = blurred.size() == frame.size() && blurred.data != frame.data &&
    cv::norm(blurred, reference, cv::NORM_INF) <= 2;
  bool ok = korvane_bench::report_ratio("(d) 640x480", best.ratio, kHugeBlurBound);
  ok &= korvane_bench::report_check("(d) the clamp was logged once", clampLines == 1);
  ok &= korvane_bench::report_check("(d) the frame was blurred with the clamped kernel",
    blurredAsClamped);
  return ok;
}

}  // namespace

int main(int argc, char ** argv)
{
  korvane_bench::report_title(
    "vision_pipeline_bench", "stage lists and the frame callback against bare OpenCV calls");
  korvane_bench::keep_freed_memory();
  cv::setNumThreads(1);
  if (rcutils_logging_set_logger_level("frame_inspector_node", RCUTILS_LOG_SEVERITY_ERROR) != RCUTILS_RET_OK) {}
  rclcpp::init(argc, argv);
  bool within = true;
  {
    auto node = std::make_shared<FrameInspectorNode>();
    auto viewer = std::make_shared<rclcpp::Node>("vision_pipeline_bench_viewer");
    int processedImages = 0;
    int documents = 0;
    auto processed = viewer->create_subscription<sensor_msgs::msg::CompressedImage>(
      "/tarvos/vision/processed/compressed", 1,
      [&processedImages](std::shared_ptr<const sensor_msgs::msg::CompressedImage>) {
        ++processedImages;
      });
    auto output = viewer->create_subscription<std_msgs::msg::String>(
      "/tarvos/vision/output", 1,
      [&documents](std::shared_ptr<const std_msgs::msg::String>) {++documents;});

    for (const cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
      const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
      const cv::Mat frame = sceneFrame(size);
      const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));

      VisionPipeline stages;
      stages.settings.onParams(kStages);
      if (!stages.runStages(frame).blob.found) {
        std::printf("the scene's disc was not found at %s\n", dims.c_str());
        within = false;
      }
      const double a = bench::compare(
        ("(a) blur+hsvThreshold+mask+morph " + dims).c_str(),
        [&] {stages.runStages(frame);}, [&] {bareStages(frame, kernel);});

      VisionPipeline tagged;
      tagged.tagNavigationMode = true;
      tagged.settings.onParams(kStagesWithTags);
      if (tagged.runStages(frame).tags.size() != 1) {
        std::printf("the scene's tag was not found at %s\n", dims.c_str());
        within = false;
      }
      const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_36h11);
      const auto parameters = cv::aruco::DetectorParameters::create();
      const cv::Mat k = tagged.camera.poseCameraModel(size.width, size.height).matrix;
      const double b = bench::compare(
        ("(b) the same + aprilTag " + dims).c_str(),
        [&] {tagged.runStages(frame);},
        [&] {
          bareStages(frame, kernel);
          bareTags(frame, dictionary, parameters, k);
        });

      auto msg = std::make_shared<sensor_msgs::msg::CompressedImage>();
      msg->format = "jpeg";
      rclcpp::spin_some(viewer);  // what the last size's timing left queued
      processedImages = 0;
      documents = 0;
      if (korvane_common::encode_jpeg(frame, msg->data)) {
        node->onImage(msg);
        rclcpp::spin_some(viewer);
      }
      if (processedImages != 1 || documents != 1) {
        std::printf(
          "the frame callback published %d processed images and %d documents at %s, not one "
          "of each\n", processedImages, documents, dims.c_str());
        within = false;
      }
      const double c = bench::compare(
        ("(c) frame callback, empty list " + dims).c_str(), [&] {node->onImage(msg);},
        [&] {korvane_common::decode_jpeg(msg->data);});
      within &= korvane_bench::report_ratio(("(a) " + dims).c_str(), a, kStagesBound);
      within &= korvane_bench::report_ratio(("(b) " + dims).c_str(), b, kTagsBound);
      within &= korvane_bench::report_ratio(("(c) " + dims).c_str(), c, kCallbackBound);
    }
    within = hugeBlurWithinBound(*node) && within;
  }
  rclcpp::shutdown();
  return within ? 0 : 1;
}
