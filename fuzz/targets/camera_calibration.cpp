// Camera calibration files, read by the camera nodes' one reader. A calibration the vision
// node keeps has a finite camera matrix that, with its distortion, passes the camera nodes'
// calibration rule against the size the file states, gives a finite model for any frame size
// (a size the file does not state leaves the matrix unscaled, and is checked on each pose
// image) and builds preview tables; for a file that states its size, the bird's-eye node takes
// it for frames of that size exactly when the vision node keeps it; the bird's-eye reader never
// throws and keeps at most 14 coefficients.
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "fuzz_support.hpp"
#include "korvane_common/calibration_rule.hpp"
#include "korvane_overhead_view/calibration.hpp"
#include "korvane_vision/camera_model.hpp"

namespace kc = korvane_control;

namespace
{

bool all_finite(const cv::Mat & values)
{
  return cv::checkRange(values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string path = korvane_fuzz::write_scratch("camera_calibration.yaml",
      korvane_fuzz::as_text(data, size));

  kc::CameraModel camera;
  camera.loadCameraCalibrationFromFile(path);
  if (camera.calibrationLoaded) {
    const cv::Mat & k = camera.calibrationMatrix;
    FUZZ_CHECK(k.rows == 3 && k.cols == 3 && all_finite(k), "camera matrix");
    FUZZ_CHECK(k.at<double>(0, 0) > 0.0 && k.at<double>(1, 1) > 0.0, "focal lengths");
    FUZZ_CHECK(all_finite(camera.calibrationDistortion), "distortion not finite");
    const cv::Mat d = camera.calibrationDistortion;
    // A kept size of 0 is one the file does not state.
    korvane_common::StatedSize stated;
    if (camera.calibrationWidth != 0) {
      stated.width = camera.calibrationWidth;
    }
    if (camera.calibrationHeight != 0) {
      stated.height = camera.calibrationHeight;
    }
    FUZZ_CHECK(!korvane_common::calibration_problem(
        k.at<double>(0, 0), k.at<double>(1, 1), k.at<double>(0, 2), k.at<double>(1, 2),
        stated, std::vector<double>(d.begin<double>(), d.end<double>())),
      "kept a calibration the rule refuses");
    for (const auto & [width, height] : {std::pair{640, 480}, std::pair{1, 1}}) {
      const kc::PoseCameraModel model = camera.poseCameraModel(width, height);
      // A file that states its size was checked on it; one that does not, on this image.
      const bool sized = stated.width && stated.height;
      FUZZ_CHECK(model.name == "calibration_file" || (!sized && model.name == "fov_default"),
        "model " + model.name);
      FUZZ_CHECK(all_finite(model.matrix) && all_finite(model.distortion),
        "pose model not finite for " + std::to_string(width) + "x" + std::to_string(height));
    }
    cv::Mat map1;
    cv::Mat map2;
    FUZZ_CHECK(camera.previewTables(16, 12, map1, map2), "no preview tables");
    FUZZ_CHECK(map1.rows == 12 && map1.cols == 16, "preview table size");
  }

  const auto calibration = kc::_load_calibration(path);
  if (calibration) {
    FUZZ_CHECK(calibration->distortion.size() <= 14, "too many coefficients kept");
  }
  if (calibration) {
    const bool taken = !kc::calibration_refusal(*calibration) &&
      !kc::frame_size_problem(*calibration, static_cast<int>(calibration->image_width),
      static_cast<int>(calibration->image_height));
    FUZZ_CHECK(taken == camera.calibrationLoaded,
      taken ? "the bird's-eye node takes a file the vision node refuses" :
      "the vision node keeps a file the bird's-eye node refuses");
  } else if (camera.calibrationLoaded) {
    FUZZ_CHECK(camera.calibrationWidth == 0 || camera.calibrationHeight == 0,
      "the vision node keeps a file the bird's-eye node refuses");
  }
  return 0;
}
