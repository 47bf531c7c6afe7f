// AprilTag detection with pose per frame, on synthetic 640 x 480 frames holding 0, 1 and 4
// tags (36h11, 0.16 m, field-of-view camera model), one OpenCV thread:
// - detectAprilTags against the bare OpenCV calls it makes (grey, detectMarkers,
//   solvePnPGeneric per tag): the cost of its records and bookkeeping, target ratio <= 1.10;
// - detectAprilTags against the AprilTag 3 C library (one thread, no decimation,
//   estimate_tag_pose per detection) on the same frames, printed for comparison.
// Exit 1 when the two detectors find different ids or a ratio to OpenCV exceeds the target.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <apriltag.h>
#include <apriltag_pose.h>
#include <tag36h11.h>
}

#include "bench_timing.hpp"
#include "korvane_vision/tag_detection.hpp"
#include "rcutils/logging.h"
#include "synthetic_tags.hpp"

namespace
{

using namespace korvane_control;
using namespace korvane_control::testing;

constexpr double kTagSize = 0.16;
constexpr double kTargetRatio = 1.10;

struct Frame
{
  std::string name;
  cv::Mat image;
};

MarkerPose poseAt(const cv::Vec3d & translation, const cv::Matx33d & turn)
{
  MarkerPose pose;
  pose.rotation = turn * facingRotation();
  pose.translation = translation;
  return pose;
}

std::vector<Frame> syntheticFrames(const cv::Mat & k)
{
  const cv::Ptr<cv::aruco::Dictionary> dictionary =
    cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_36h11);
  std::vector<Frame> frames;
  frames.push_back({"0 tags", greyFrame640()});

  Frame one{"1 tag", greyFrame640()};
  drawMarkerAt(
    one.image, dictionary, 7, kTagSize, poseAt({0.2, -0.1, 1.5}, cameraAxisRotation(1, 20)), k);
  frames.push_back(one);

  // Four tags in the four quadrants, at different ranges and turns.
  Frame four{"4 tags", greyFrame640()};
  drawMarkerAt(
    four.image, dictionary, 3, kTagSize, poseAt({-0.45, -0.3, 1.4}, cameraAxisRotation(1, 15)), k);
  drawMarkerAt(
    four.image, dictionary, 11, kTagSize, poseAt({0.4, -0.28, 1.3}, cameraAxisRotation(0, -20)), k);
  drawMarkerAt(
    four.image, dictionary, 25, kTagSize, poseAt({-0.35, 0.25, 1.1}, cameraAxisRotation(2, 10)), k);
  drawMarkerAt(
    four.image, dictionary, 40, kTagSize, poseAt({0.42, 0.3, 1.5}, cameraAxisRotation(1, -25)), k);
  frames.push_back(four);
  return frames;
}

// The OpenCV calls of detectAprilTags and nothing else: grey, markers, IPPE square per marker.
std::vector<int> bareOpenCv(
  const cv::Mat & image, const cv::Ptr<cv::aruco::Dictionary> & dictionary,
  const cv::Ptr<cv::aruco::DetectorParameters> & parameters, const cv::Mat & k, const cv::Mat & d)
{
  cv::Mat gray;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  std::vector<int> ids;
  std::vector<std::vector<cv::Point2f>> corners;
  cv::aruco::detectMarkers(gray, dictionary, corners, ids, parameters);
  const float h = static_cast<float>(kTagSize / 2);
  const std::vector<cv::Point3f> object = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  for (const auto & quad : corners) {
    std::vector<cv::Mat> rvecs;
    std::vector<cv::Mat> tvecs;
    cv::Mat errors;
    cv::solvePnPGeneric(
      object, quad, k, d, rvecs, tvecs, false, cv::SOLVEPNP_IPPE_SQUARE, cv::noArray(),
      cv::noArray(), errors);
  }
  return ids;
}

// The AprilTag 3 library's detector, one thread, full resolution.
class AprilTagLibrary
{
public:
  AprilTagLibrary()
  : family_(tag36h11_create()), detector_(apriltag_detector_create())
  {
    apriltag_detector_add_family(detector_, family_);
    detector_->nthreads = 1;
    detector_->quad_decimate = 1;
  }
  ~AprilTagLibrary()
  {
    apriltag_detector_destroy(detector_);
    tag36h11_destroy(family_);
  }
  AprilTagLibrary(const AprilTagLibrary &) = delete;
  AprilTagLibrary & operator=(const AprilTagLibrary &) = delete;

  std::vector<int> detect(const cv::Mat & image, const cv::Mat & k)
  {
    cv::cvtColor(image, gray_, cv::COLOR_BGR2GRAY);
    image_u8_t frame = {gray_.cols, gray_.rows, static_cast<int32_t>(gray_.step), gray_.data};
    zarray_t * detections = apriltag_detector_detect(detector_, &frame);
    std::vector<int> ids;
    for (int i = 0; i < zarray_size(detections); ++i) {
      apriltag_detection_t * detection = nullptr;
      zarray_get(detections, i, &detection);
      ids.push_back(detection->id);
      apriltag_detection_info_t info{
        detection, kTagSize, k.at<double>(0, 0), k.at<double>(1, 1), k.at<double>(0, 2),
        k.at<double>(1, 2)};
      apriltag_pose_t pose{nullptr, nullptr};
      estimate_tag_pose(&info, &pose);
      // The library exports no matrix destructor; each matrix is one allocation.
      std::free(pose.R);
      std::free(pose.t);
    }
    apriltag_detections_destroy(detections);
    return ids;
  }

private:
  apriltag_family_t * family_;
  apriltag_detector_t * detector_;
  cv::Mat gray_;
};

std::vector<int> sorted(std::vector<int> ids)
{
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string idText(const std::vector<int> & ids)
{
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    text += (i ? ", " : "") + std::to_string(ids[i]);
  }
  return text + "]";
}

}  // namespace

int main()
{
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  cv::setNumThreads(1);
  // The once-per-model INFO and the field-of-view WARN are not part of what is timed.
  if (rcutils_logging_set_logger_level("frame_inspector_node", RCUTILS_LOG_SEVERITY_ERROR) !=
    RCUTILS_RET_OK)
  {
    std::fprintf(stderr, "could not quieten the vision logger\n");
  }

  PipelineSettings settings;
  settings.config.tagSizeMeters = kTagSize;
  CameraModel camera;
  TagDetector detector;
  const PoseCameraModel model = camera.poseCameraModel(640, 480);
  const std::vector<Frame> frames = syntheticFrames(model.matrix);

  const cv::Ptr<cv::aruco::Dictionary> dictionary =
    cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_36h11);
  const cv::Ptr<cv::aruco::DetectorParameters> parameters =
    cv::aruco::DetectorParameters::create();
  AprilTagLibrary library;

  bool ok = true;
  for (const Frame & frame : frames) {
    cv::Mat work = frame.image.clone();
    std::vector<int> ours;
    for (const TagDetection & tag :
      detector.detectAprilTags(work, "processed", false, settings, camera))
    {
      ours.push_back(tag.id);
    }
    const std::vector<int> opencvIds =
      bareOpenCv(frame.image, dictionary, parameters, model.matrix, model.distortion);
    const std::vector<int> libraryIds = library.detect(frame.image, model.matrix);
    std::printf(
      "%s: ids ours %s, OpenCV %s, AprilTag library %s\n", frame.name.c_str(),
      idText(sorted(ours)).c_str(), idText(sorted(opencvIds)).c_str(),
      idText(sorted(libraryIds)).c_str());
    if (sorted(ours) != sorted(libraryIds) || sorted(ours) != sorted(opencvIds)) {
      std::printf("%s: the detectors found different ids\n", frame.name.c_str());
      ok = false;
    }

    const std::string opencvLabel = frame.name + ", detectAprilTags vs bare OpenCV calls";
    const double opencvRatio = korvane_control::bench::compare(
      opencvLabel.c_str(),
      [&] {
        cv::Mat image = frame.image;
        detector.detectAprilTags(image, "processed", false, settings, camera);
      },
      [&] {bareOpenCv(frame.image, dictionary, parameters, model.matrix, model.distortion);});
    if (opencvRatio > kTargetRatio) {
      std::printf("%s: ratio above the target %.2f\n", frame.name.c_str(), kTargetRatio);
      ok = false;
    }
    const std::string libraryLabel = frame.name + ", detectAprilTags vs AprilTag library";
    korvane_control::bench::compare(
      libraryLabel.c_str(),
      [&] {
        cv::Mat image = frame.image;
        detector.detectAprilTags(image, "processed", false, settings, camera);
      },
      [&] {library.detect(frame.image, model.matrix);});
  }
  return ok ? 0 : 1;
}
