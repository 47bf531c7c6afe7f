// Corrected preview per frame (cached tables, remap) against cv::undistort of the same frame,
// which rebuilds its tables on every call. One OpenCV thread. Exit 1 when the cached path is
// not faster.
#include <cstdio>
#include <mutex>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "bench_timing.hpp"
#include "korvane_vision/camera_model.hpp"
#include "rcutils/logging.h"

int main()
{
  cv::setNumThreads(1);
  if (rcutils_logging_set_logger_level("frame_inspector_node", RCUTILS_LOG_SEVERITY_WARN) != RCUTILS_RET_OK) {}
  const std::string path = "/tmp/vision_camera_bench_calibration.yaml";
  {
    FILE * file = std::fopen(path.c_str(), "w");
    std::fputs(
      "image_width: 1280\nimage_height: 720\ncamera_matrix:\n"
      "  data: [1000, 0, 640, 0, 1000, 360, 0, 0, 1]\n"
      "distortion_coefficients:\n  data: [-0.3, 0.1, 0.001, -0.001, 0]\n", file);
    std::fclose(file);
  }
  korvane_control::CameraModel camera;
  camera.loadCameraCalibrationFromFile(path);
  std::remove(path.c_str());
  std::mutex configMutex;

  bool allFaster = true;
  for (const cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
    cv::Mat frame(size, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
    const korvane_control::PoseCameraModel model = camera.poseCameraModel(size.width, size.height);
    cv::Mat reference;
    const std::string label = "corrected preview " + std::to_string(size.width) + "x" +
      std::to_string(size.height) + " vs cv::undistort";
    const double ratio = korvane_control::bench::compare(
      label.c_str(),
      [&] {
        bool corrected = false;
        cv::Mat out = korvane_control::rectifiedFrameForPreview(
          camera, configMutex, frame, corrected);
      },
      [&] {cv::undistort(frame, reference, model.matrix, model.distortion);});
    allFaster = allFaster && ratio < 1.0;
  }
  return allFaster ? 0 : 1;
}
