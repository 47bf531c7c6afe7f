// Corrected preview per frame at 640 x 480 and 1280 x 720 (the cached tables and remap of the
// frame callback) against cv::remap with tables from cv::initUndistortRectifyMap built once
// before the timing: the same work, so the ratio is what the cache look-up and its lock cost.
// One OpenCV thread; each side writes a new image per frame, as the callback hands its preview
// on. Exit 1 when a ratio is above kBound, or when the preview is not corrected or differs from
// the reference's pixels.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_report.hpp"
#include "bench_timing.hpp"
#include "korvane_vision/camera_model.hpp"
#include "rcutils/logging.h"
#include "warm_heap.hpp"

namespace
{

// Measured at 0.90 to 1.34 (1.18 and less but once): the same remap on both sides. The preview
// at twice its time read 2.05 to 2.24.
constexpr double kBound = 1.5;

// A 1280 x 720 calibration with strong barrel distortion, read the way the node reads it.
bool loadCalibration(korvane_control::CameraModel & camera)
{
  std::string folder =
    (std::filesystem::temp_directory_path() / "vision_camera_bench_XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    return false;
  }
  const std::string path = folder + "/camera_calibration.yaml";
  std::ofstream(path) <<
    "image_width: 1280\nimage_height: 720\ncamera_matrix:\n"
    "  data: [1000, 0, 640, 0, 1000, 360, 0, 0, 1]\n"
    "distortion_coefficients:\n  data: [-0.3, 0.1, 0.001, -0.001, 0]\n";
  camera.loadCameraCalibrationFromFile(path);
  std::filesystem::remove_all(folder);
  return true;
}

}  // namespace

int main()
{
  korvane_bench::report_title(
    "vision_camera_bench",
    "corrected preview (cached tables) against cv::remap with tables built once, one thread");
  korvane_bench::keep_freed_memory();
  cv::setNumThreads(1);
  if (rcutils_logging_set_logger_level("frame_inspector_node", RCUTILS_LOG_SEVERITY_WARN) !=
    RCUTILS_RET_OK)
  {
    std::fprintf(stderr, "could not quieten the vision logger\n");
  }
  korvane_control::CameraModel camera;
  if (!loadCalibration(camera)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::mutex configMutex;

  bool ok = true;
  for (const cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
    const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
    cv::Mat frame(size, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
    const korvane_control::PoseCameraModel model = camera.poseCameraModel(size.width, size.height);
    cv::Mat map1;
    cv::Mat map2;
    cv::initUndistortRectifyMap(
      model.matrix, model.distortion, cv::Mat(), model.matrix, size, CV_16SC2, map1, map2);

    bool corrected = false;
    cv::Mat preview;
    cv::Mat reference;
    const double ratio = korvane_control::bench::compare(
      ("corrected preview " + dims).c_str(),
      [&] {
        preview = korvane_control::rectifiedFrameForPreview(camera, configMutex, frame, corrected);
      },
      [&] {
        reference = cv::Mat();
        cv::remap(frame, reference, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
      });
    ok &= korvane_bench::report_ratio(
      ("preview / cv::remap " + dims).c_str(), ratio, kBound);
    ok &= korvane_bench::report_check(
      ("preview corrected (the reference differs from the frame) " + dims).c_str(),
      corrected && cv::norm(reference, frame, cv::NORM_INF) > 0);
    ok &= korvane_bench::report_check(
      ("preview has the reference's pixels " + dims).c_str(),
      preview.size() == reference.size() && preview.type() == reference.type() &&
      cv::norm(preview, reference, cv::NORM_INF) == 0);
  }
  return ok ? 0 : 1;
}
