#include "korvane_vision/stage_list.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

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

void resizeStage(const PipelineConfig & c, int interpolation, cv::Mat & work)
{
  if (c.resizeMode == "scale") {
    const double fx = std::clamp(c.resizeFx, 0.05, 4.0);
    const double fy = std::clamp(c.resizeFy, 0.05, 4.0);
    if (fx == 1.0 && fy == 1.0) {
      return;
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
    resizeStage(c, interpolation, work);
  } else if (stage == "blur") {
    const int size = oddSize(c.blurRadius);
    if (size > 0) {
      cv::Mat blurred;
      cv::GaussianBlur(work, blurred, cv::Size(size, size), 0, 0);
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
    const int size = oddSize(c.morphKernelSize);
    if (size > 0) {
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
