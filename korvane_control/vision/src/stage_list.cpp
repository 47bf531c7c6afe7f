#include "korvane_vision/stage_list.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "korvane_common/image_codec.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/text.hpp"

namespace korvane_control
{
namespace
{

// Whether the working image still uses the frame's pixels, so that drawing into it would write
// the decoded camera frame.
bool sharesFrame(const cv::Mat & work, const cv::Mat & frame)
{
  return work.datastart != nullptr && work.datastart == frame.datastart;
}

cv::Mat greyOf(const cv::Mat & image)
{
  if (image.channels() == 1) {
    return image;
  }
  cv::Mat grey;
  cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// An even size grows to the next odd one.
int oddSize(int size)
{
  return size % 2 == 0 ? size + 1 : size;
}

// The odd kernel size a stage uses on `image`: `size` when it is at most 255 and the image's
// shorter side, else the largest odd size within both, noted in `clamps`.
int boundedKernelSize(
  int size, const cv::Mat & image, const char * stage, std::vector<StageClamp> & clamps)
{
  const int limit = std::min(kMaxKernelSize, std::max(1, std::min(image.rows, image.cols)));
  if (size <= limit) {
    return size;
  }
  const int bounded = limit % 2 == 0 ? limit - 1 : limit;
  clamps.push_back(
    {stage, "kernel size " + std::to_string(size) + " is above " +
      std::to_string(kMaxKernelSize) + " or the frame's shorter side; using " +
      std::to_string(bounded)});
  return bounded;
}

// Above this size OpenCV's bit-exact 8-bit Gaussian blur leaves its fast path and takes many
// times as long as its separable float filter with the same kernel (at 255 on 640 x 480,
// about 0.3 s against 0.04 s); the two results differ by a level or two.
constexpr int kBitExactBlurSize = 31;

void gaussianBlur(const cv::Mat & work, cv::Mat & blurred, int size)
{
  if (size <= kBitExactBlurSize) {
    cv::GaussianBlur(work, blurred, cv::Size(size, size), 0, 0);
    return;
  }
  // The kernel GaussianBlur derives from the size (sigma 0), and its default border.
  const cv::Mat kernel = cv::getGaussianKernel(size, 0, CV_32F);
  cv::sepFilter2D(work, blurred, -1, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
}

std::string factorText(double factor)
{
  return korvane_common::format_general(factor);
}

void resizeStage(
  const PipelineConfig & c, int interpolation, cv::Mat & work, std::vector<StageClamp> & clamps)
{
  if (c.resizeMode == "scale") {
    double fx = std::clamp(c.resizeFx, 0.05, 4.0);
    double fy = std::clamp(c.resizeFy, 0.05, 4.0);
    if (fx == 1.0 && fy == 1.0) {
      return;
    }
    // Each side at most 4096 pixels: a larger frame costs every later stage dearly.
    const double widest = korvane_common::kWidestFrame;
    if (work.cols * fx > widest || work.rows * fy > widest) {
      const double requestedX = fx;
      const double requestedY = fy;
      fx = std::min(fx, widest / work.cols);
      fy = std::min(fy, widest / work.rows);
      clamps.push_back(
        {"resize", "factors " + factorText(requestedX) + " x " + factorText(requestedY) +
          " would make the " + std::to_string(work.cols) + " x " + std::to_string(work.rows) +
          " frame larger than " + std::to_string(korvane_common::kWidestFrame) + " x " +
          std::to_string(korvane_common::kWidestFrame) + "; using " + factorText(fx) + " x " +
          factorText(fy)});
    }
    cv::Mat resized;
    cv::resize(work, resized, cv::Size(), fx, fy, interpolation);
    work = resized;
  } else if (c.resizeMode == "roi") {
    if (c.roiWidth < 1 || c.roiHeight < 1) {
      return;
    }
    const int left = c.roiX < 0 ? 0 : std::min(c.roiX, work.cols - 1);
    const int top = c.roiY < 0 ? 0 : std::min(c.roiY, work.rows - 1);
    const cv::Rect rect(
      left, top, std::min(c.roiWidth, work.cols - left), std::min(c.roiHeight, work.rows - top));
    cv::Mat cropped = cv::Mat::zeros(work.size(), work.type());
    work(rect).copyTo(cropped(rect));
    work = cropped;
  }
}

}  // namespace

int interpolationCode(const std::string & name)
{
  if (name == "INTER_NEAREST") {
    return cv::INTER_NEAREST;
  }
  if (name == "INTER_AREA") {
    return cv::INTER_AREA;
  }
  if (name == "INTER_CUBIC") {
    return cv::INTER_CUBIC;
  }
  return cv::INTER_LINEAR;
}

BlobResult findLargestBlob(cv::Mat & image)
{
  BlobResult blob;
  if (image.empty()) {
    return blob;
  }
  // findContours leaves its input alone, so a grey image is searched in place.
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(greyOf(image), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  if (contours.empty()) {
    return blob;
  }
  std::size_t largest = 0;
  double largestArea = -1.0;
  int counted = 0;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    const double area = cv::contourArea(contours[i]);
    if (area > largestArea) {
      largest = i;
      largestArea = area;
    }
    if (area >= 100.0) {
      ++counted;
    }
  }
  if (largestArea < 100.0) {
    return blob;
  }
  blob.objectCount = counted;
  const cv::Moments moments = cv::moments(contours[largest]);
  if (std::fabs(moments.m00) <= 2.220446049250313e-16) {
    return blob;
  }
  const cv::Rect box = cv::boundingRect(contours[largest]);
  blob.found = true;
  blob.area = static_cast<std::int32_t>(std::lround(largestArea));
  blob.x = moments.m10 / moments.m00;
  blob.y = moments.m01 / moments.m00;
  blob.width = box.width;
  blob.height = box.height;

  if (image.channels() == 1) {
    cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
  }
  const int side = std::max(blob.width, blob.height);
  const int left = static_cast<int>(std::lround(blob.x - side / 2.0));
  const int top = static_cast<int>(std::lround(blob.y - side / 2.0));
  cv::rectangle(
    image, cv::Point(left, top), cv::Point(left + side, top + side), cv::Scalar(0, 255, 255), 2,
    cv::LINE_8);
  const cv::Point centre(
    static_cast<int>(std::lround(blob.x)), static_cast<int>(std::lround(blob.y)));
  cv::circle(image, centre, 4, cv::Scalar(0, 0, 255), cv::FILLED, cv::LINE_8);
  return blob;
}

VisionPipeline::VisionPipeline(const VisionLog & log)
{
  settings.log = log;
  camera.log = log;
  detector.log = log;
}

FrameResult VisionPipeline::runStages(const cv::Mat & frame)
{
  FrameResult result;
  result.image = frame;
  const int interpolation = interpolationCode(settings.config.interpolation);
  for (const std::string & stage : settings.config.pipeline) {
    try {
      runStage(stage, frame, interpolation, result);
    } catch (const cv::Exception & error) {
      // OpenCV's text ends with a line feed.
      result.failures.push_back({stage, std::string(korvane_common::rstrip(error.what()))});
    }
  }
  return result;
}

void VisionPipeline::runStage(
  const std::string & stage, const cv::Mat & frame, int interpolation, FrameResult & result)
{
  const PipelineConfig & c = settings.config;
  cv::Mat & work = result.image;
  // Every stage writes a new image and takes it only when OpenCV accepted the input, so a
  // refused stage leaves the working image as it was.
  if (stage == "colorSpace") {
    if (c.colorSpace == "grayscale" && work.channels() > 1) {
      work = greyOf(work);
    }
  } else if (stage == "resize") {
    resizeStage(c, interpolation, work, result.clamps);
  } else if (stage == "blur") {
    const int size = oddSize(c.blurRadius);
    if (size > 0) {
      cv::Mat blurred;
      gaussianBlur(work, blurred, boundedKernelSize(size, work, "blur", result.clamps));
      work = blurred;
    }
  } else if (stage == "threshold") {
    cv::Mat binary;
    cv::threshold(greyOf(work), binary, c.thresholdValue, 255, cv::THRESH_BINARY);
    work = binary;
  } else if (stage == "hsvThreshold") {
    cv::Mat bgr = work;
    if (work.channels() == 1) {
      cv::cvtColor(work, bgr, cv::COLOR_GRAY2BGR);
    }
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat mask;
    cv::inRange(
      hsv, cv::Scalar(c.hueMin, c.saturationMin, c.valueMin),
      cv::Scalar(c.hueMax, c.saturationMax, c.valueMax), mask);
    work = mask;
  } else if (stage == "mask") {
    cv::Mat target = sharesFrame(work, frame) ? frame.clone() : work;
    result.blob = findLargestBlob(target);
    work = target;
  } else if (stage == "aprilTag") {
    if (tagNavigationMode) {
      cv::Mat raw = frame;  // no overlay: the frame is only read
      result.tags = detector.detectAprilTags(raw, "raw", false, settings, camera);
    } else {
      cv::Mat target = sharesFrame(work, frame) ? frame.clone() : work;
      result.tags = detector.detectAprilTags(target, "processed", true, settings, camera);
      work = target;
    }
  } else if (stage == "morph") {
    const int requested = oddSize(c.morphKernelSize);
    if (requested > 0) {
      const int size = boundedKernelSize(requested, work, "morph", result.clamps);
      cv::Mat morphed;
      if (c.morphMode == "dilate") {
        cv::dilate(
          work, morphed, morphKernel(size), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
          cv::morphologyDefaultBorderValue());
      } else {
        cv::erode(
          work, morphed, morphKernel(size), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
          cv::morphologyDefaultBorderValue());
      }
      work = morphed;
    }
  }
}

const cv::Mat & VisionPipeline::morphKernel(int size)
{
  if (cachedKernelSize != size || cachedKernel.empty()) {
    cachedKernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(size, size));
    cachedKernelSize = size;
  }
  return cachedKernel;
}

}  // namespace korvane_control
