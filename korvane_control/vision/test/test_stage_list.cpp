/*
 * Runs stage lists on synthetic frames and checks the image, blob, tags, failures and clamps that
 * come back. The run helper passes a document to the pipeline's settings, calls runStages and
 * confirms that the input frame kept its pixels. Stages work in list order, each on the image left
 * by the one before, and when none of them produces a new image the result shares the frame's
 * buffer. Expected images come from direct OpenCV calls or from pixel counts worked out by hand on
 * small frames. Separate tests cover size limits, the morph kernel cache, a stage that OpenCV
 * refuses, and tag detection.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "korvane_vision/stage_list.hpp"
#include "synthetic_tags.hpp"
#include "vision_test_support.hpp"

using namespace korvane_control;
using namespace korvane_control::testing;

namespace
{

// A 640 x 480 frame of noise: every stage that changes pixels shows it.
cv::Mat noiseFrame()
{
  cv::Mat frame(480, 640, CV_8UC3);
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  cv::RNG rng(12345);
  // The upper bound of a uniform fill is exclusive, so 256 is needed for the value 255 to occur.
  rng.fill(frame, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  return frame;
}

// A black frame with white filled rectangles.
cv::Mat blobFrame(const std::vector<cv::Rect> & squares, int type = CV_8UC3)
{
  // 120 rows by 160 columns: the clamp tests rely on the shorter side being 120.
  cv::Mat frame(120, 160, type, cv::Scalar::all(0));
  for (const cv::Rect & square : squares) {
    // Indexing with a rectangle gives a view on the same pixels, so setTo writes into the frame.
    // The rectangle must lie inside the frame, or OpenCV throws.
    frame(square).setTo(cv::Scalar::all(255));
  }
  return frame;
}

// Compares where the pixel data starts, not its contents: true means the result is the frame's own
// memory and nothing was copied.
bool sameBuffer(const cv::Mat & a, const cv::Mat & b) {return a.datastart == b.datastart;}

bool equal(const cv::Mat & a, const cv::Mat & b)
{
  // Size and type come first because cv::norm throws on images that differ in them. The infinity
  // norm is the largest single difference, so 0 means identical pixels.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

cv::Mat blurred(const cv::Mat & frame, int size)
{
  cv::Mat out;
  // A sigma of 0 lets OpenCV derive it from the kernel size. The size must be odd, which callers
  // have to ensure.
  cv::GaussianBlur(frame, out, cv::Size(size, size), 0, 0);
  return out;
}

// Runs `document`'s stage list on `frame` and checks that the frame kept its pixels.
FrameResult run(VisionPipeline & pipeline, const std::string & document, const cv::Mat & frame)
{
  pipeline.settings.onParams(document);
  // A plain Mat assignment would share the pixels and change along with the frame, hiding the very
  // write this looks for.
  const cv::Mat before = frame.clone();
  FrameResult result = pipeline.runStages(frame);
  EXPECT_TRUE(equal(frame, before)) << "the frame was written by " << document;
  return result;
}

}  // namespace

// Every row runs on a fresh pipeline, so neither settings nor the cached morph kernel carry over
// from one row to the next.
TEST(StageList, Stages)
{
  struct Case
  {
    const char * name;
    const char * document;
    cv::Mat frame;
    std::function<void(const cv::Mat & frame, const FrameResult & result)> check;
  };
  // The rows hold this image by reference to the same pixels, so a stage that wrote into its input
  // would spoil the rows after it.
  const cv::Mat noise = noiseFrame();
  const std::vector<Case> cases = {
    {"empty list: the frame's buffer", R"({"pipeline":[]})", noise,
      [](const cv::Mat & frame, const FrameResult & r) {
        EXPECT_TRUE(sameBuffer(r.image, frame));
        EXPECT_FALSE(r.blob.found);
        EXPECT_TRUE(r.tags.empty());
      }},
    {"colorSpace original: the frame's buffer",
      R"({"pipeline":["colorSpace"],"colorSpace":"original"})", noise,
      [](const cv::Mat & frame, const FrameResult & r) {EXPECT_TRUE(sameBuffer(r.image, frame));}},
    {"colorSpace grayscale: one channel",
      R"({"pipeline":["colorSpace"],"colorSpace":"grayscale"})", noise,
      [](const cv::Mat & frame, const FrameResult & r) {
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        EXPECT_TRUE(equal(r.image, grey));
      }},
    {"scale 1 and 1: the frame's buffer",
      R"({"pipeline":["resize"],"resize":{"mode":"scale","fx":1,"fy":1}})", noise,
      [](const cv::Mat & frame, const FrameResult & r) {EXPECT_TRUE(sameBuffer(r.image, frame));}},
    {"scale 10 and 0 used as 4 and 0.05",
      R"({"pipeline":["resize"],"resize":{"mode":"scale","fx":10,"fy":0}})", noise,
      [](const cv::Mat &, const FrameResult & r) {
        // The factors are limited to 4 and 0.05, giving 640 x 4 = 2560 columns and 480 x 0.05 = 24
        // rows.
        EXPECT_EQ(r.image.cols, 2560);
        EXPECT_EQ(r.image.rows, 24);
      }},
    {"scale 0.5 with nearest neighbour takes every other pixel",
      R"({"pipeline":["resize"],"resize":{"mode":"scale","fx":0.5,"fy":0.5,)"
      R"("interpolation":"INTER_NEAREST"}})", noise,
      [](const cv::Mat & frame, const FrameResult & r) {
        // Stops here on a wrong size, since the pixel access below does not check its indices in a
        // release build.
        ASSERT_EQ(r.image.size(), cv::Size(320, 240));
        EXPECT_EQ(r.image.at<cv::Vec3b>(7, 9), frame.at<cv::Vec3b>(14, 18));
      }},
    {"roi (-5, 10, 100, 50): columns 0 to 99 of rows 10 to 59, black elsewhere",
      R"({"pipeline":["resize"],"resize":{"mode":"roi","roi":{"x":-5,"y":10,"width":100,)"
      R"("height":50}}})", noise,
      [](const cv::Mat & frame, const FrameResult & r) {
        ASSERT_EQ(r.image.size(), frame.size());
        ASSERT_EQ(r.image.type(), frame.type());
        // The start is moved from -5 to 0 but the width stays 100; it is not shortened by the five
        // columns that lay outside.
        const cv::Rect kept(0, 10, 100, 50);
        EXPECT_TRUE(equal(r.image(kept), frame(kept)));
        cv::Mat outside = r.image.clone();
        outside(kept).setTo(cv::Scalar::all(0));
        // countNonZero accepts only one channel, so reshape(1) lays the three channels side by
        // side and each channel value is counted.
        EXPECT_EQ(cv::countNonZero(outside.reshape(1)), 0);
      }},
    {"roi reaching past the edge is cut at it",
      R"({"pipeline":["resize"],"resize":{"mode":"roi","roi":{"x":900,"y":470,"width":50,)"
      R"("height":50}}})", noise,
      [](const cv::Mat & frame, const FrameResult & r) {
        // The start at 900 is pulled back to the last column, 639, which leaves a width of 1; rows
        // 470 to 479 leave a height of 10.
        const cv::Rect kept(639, 470, 1, 10);
        EXPECT_TRUE(equal(r.image(kept), frame(kept)));
        // The kept part is already known to match, so equal counts mean that everything outside it
        // is black.
        EXPECT_EQ(cv::countNonZero(r.image.reshape(1)), cv::countNonZero(frame(kept).clone().reshape(1)));
      }},
    {"roi width 0: the frame's buffer",
      R"({"pipeline":["resize"],"resize":{"mode":"roi","roi":{"x":0,"y":0,"width":0,)"
      R"("height":50}}})", noise,
      [](const cv::Mat & frame, const FrameResult & r) {EXPECT_TRUE(sameBuffer(r.image, frame));}},
    {"blur radius 4: a 5 x 5 kernel", R"({"pipeline":["blur"],"blur":{"radius":4}})", noise,
      [](const cv::Mat & frame, const FrameResult & r) {
        // The radius setting serves as the full kernel width, raised to the next odd number: 4
        // becomes 5 and 0 becomes 1.
        EXPECT_TRUE(equal(r.image, blurred(frame, 5)));
      }},
    {"blur radius 0: a 1 x 1 kernel in a new buffer",
      R"({"pipeline":["blur"],"blur":{"radius":0}})", noise,
      [](const cv::Mat & frame, const FrameResult & r) {
        // The 1 x 1 kernel changes no pixel, yet the stage still runs and writes to its own
        // output; a negative radius is what skips it.
        EXPECT_FALSE(sameBuffer(r.image, frame));
        EXPECT_TRUE(equal(r.image, frame));
      }},
    {"blur radius -1: no blur", R"({"pipeline":["blur"],"blur":{"radius":-1}})", noise,
      [](const cv::Mat & frame, const FrameResult & r) {EXPECT_TRUE(sameBuffer(r.image, frame));}},
    {"threshold on colour: one channel of 0 and 255 above the value",
      R"({"pipeline":["threshold"],"threshold":{"value":128}})",
      cv::Mat(1, 3, CV_8UC3, cv::Scalar::all(128)),
      [](const cv::Mat &, const FrameResult & r) {
        EXPECT_EQ(r.image.type(), CV_8UC1);
        EXPECT_EQ(cv::countNonZero(r.image), 0);  // 128 is not above 128
      }},
    {"threshold of a noise frame holds only 0 and 255",
      R"({"pipeline":["threshold"],"threshold":{"value":100}})", noise,
      [](const cv::Mat & frame, const FrameResult & r) {
        ASSERT_EQ(r.image.type(), CV_8UC1);
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        // The comparison is strict: grey 101 turns white and grey 100 black. The two counts
        // together cover all pixels, so no third value can be present.
        EXPECT_EQ(cv::countNonZero(r.image == 255), cv::countNonZero(grey > 100));
        EXPECT_EQ(cv::countNonZero(r.image == 0), cv::countNonZero(grey <= 100));
      }},
    {"hsvThreshold: 255 inside the bounds, both ends included",
      R"({"pipeline":["hsvThreshold"],"hsvThreshold":{"hue":[0,0],"saturation":[255,255],)"
      R"("value":[200,255]}})",
      // pure red, a darker red, green
      [] {
        // Pixels are in BGR order. Both reds have hue 0 and full saturation, so only the value
        // bound separates them: 199 is one below the lower limit of 200. Green has full saturation
        // and value and fails on hue alone.
        cv::Mat f(1, 3, CV_8UC3);
        f.at<cv::Vec3b>(0, 0) = {0, 0, 255};
        f.at<cv::Vec3b>(0, 1) = {0, 0, 199};
        f.at<cv::Vec3b>(0, 2) = {0, 255, 0};
        return f;
      }(),
      [](const cv::Mat &, const FrameResult & r) {
        ASSERT_EQ(r.image.type(), CV_8UC1);
        EXPECT_EQ(r.image.at<uchar>(0, 0), 255);
        EXPECT_EQ(r.image.at<uchar>(0, 1), 0);
        EXPECT_EQ(r.image.at<uchar>(0, 2), 0);
      }},
    {"hsvThreshold after threshold: the grey mask is read as BGR",
      R"({"pipeline":["threshold","hsvThreshold"],"threshold":{"value":10},)"
      R"("hsvThreshold":{"hue":[0,179],"saturation":[0,0],"value":[255,255]}})",
      blobFrame({{10, 20, 20, 20}}),
      [](const cv::Mat & frame, const FrameResult & r) {
        ASSERT_EQ(r.image.type(), CV_8UC1);
        // The white square has saturation 0 and value 255 and passes, 20 x 20 = 400 pixels; the
        // black background has value 0 and fails.
        EXPECT_EQ(cv::countNonZero(r.image), 400);
        EXPECT_EQ(r.image.at<uchar>(25, 15), 255);
        (void)frame;
      }},
    {"mask on black: nothing found, a copy without overlay", R"({"pipeline":["mask"]})",
      blobFrame({}),
      [](const cv::Mat & frame, const FrameResult & r) {
        EXPECT_FALSE(r.blob.found);
        EXPECT_EQ(r.blob.objectCount, 0);
        // mask returns a copy even when there is nothing to draw, unlike the stages that pass the
        // frame's buffer through.
        EXPECT_FALSE(sameBuffer(r.image, frame));
        EXPECT_EQ(cv::countNonZero(r.image.reshape(1)), 0);
      }},
    {"mask on a filled 20 x 20 square at (10, 20)", R"({"pipeline":["mask"]})",
      blobFrame({{10, 20, 20, 20}}),
      [](const cv::Mat & frame, const FrameResult & r) {
        EXPECT_TRUE(r.blob.found);
        EXPECT_EQ(r.blob.area, 361);  // polygon through the pixel centres: 19 x 19
        // The white columns are 10 to 29, whose mean is 19.5, and the rows 20 to 39 average 29.5.
        // The width and height count pixels and so give 20, not the 19 that the area is based on.
        EXPECT_DOUBLE_EQ(r.blob.x, 19.5);
        EXPECT_DOUBLE_EQ(r.blob.y, 29.5);
        EXPECT_EQ(r.blob.width, 20);
        EXPECT_EQ(r.blob.height, 20);
        EXPECT_EQ(r.blob.objectCount, 1);
        // The yellow square and the red centre dot went into the copy.
        EXPECT_EQ(r.image.at<cv::Vec3b>(29, 19), cv::Vec3b(0, 0, 255));
        EXPECT_EQ(r.image.at<cv::Vec3b>(25, 30), cv::Vec3b(0, 255, 255));  // right side, x 30
        EXPECT_FALSE(sameBuffer(r.image, frame));
      }},
    {"an 11 x 11 square has area exactly 100 and counts", R"({"pipeline":["mask"]})",
      blobFrame({{40, 40, 11, 11}}),
      [](const cv::Mat &, const FrameResult & r) {
        EXPECT_TRUE(r.blob.found);
        // The outline through the pixel centres is 10 x 10. The minimum area is inclusive, so
        // exactly 100 is accepted, while the 81 of the next case is not.
        EXPECT_EQ(r.blob.area, 100);
        EXPECT_EQ(r.blob.objectCount, 1);
      }},
    {"a 10 x 10 square (area 81) is too small", R"({"pipeline":["mask"]})",
      blobFrame({{40, 40, 10, 10}}),
      [](const cv::Mat &, const FrameResult & r) {
        EXPECT_FALSE(r.blob.found);
        EXPECT_EQ(r.blob.objectCount, 0);
        EXPECT_EQ(r.image.at<cv::Vec3b>(45, 45), cv::Vec3b(255, 255, 255));  // no dot
      }},
    {"blobs of 150 and 90: the larger, counted alone", R"({"pipeline":["mask"]})",
      blobFrame({{5, 5, 11, 10}, {60, 50, 16, 11}}),
      [](const cv::Mat &, const FrameResult & r) {
        EXPECT_TRUE(r.blob.found);
        // The 16 x 11 rectangle measures 15 x 10 = 150 and the 11 x 10 one 10 x 9 = 90. The count
        // covers only blobs that reach the minimum area, hence 1.
        EXPECT_EQ(r.blob.area, 150);
        EXPECT_EQ(r.blob.objectCount, 1);
        EXPECT_EQ(r.blob.width, 16);
        EXPECT_EQ(r.blob.height, 11);
      }},
    {"a hole in a blob is ignored", R"({"pipeline":["mask"]})",
      [] {
        cv::Mat f = blobFrame({{20, 20, 41, 41}});
        f(cv::Rect(30, 30, 21, 21)).setTo(cv::Scalar::all(0));
        return f;
      }(),
      [](const cv::Mat &, const FrameResult & r) {
        // Only the outer outline is measured, 40 x 40 = 1600; the hole is neither subtracted nor
        // counted as an object.
        EXPECT_EQ(r.blob.area, 1600);
        EXPECT_EQ(r.blob.objectCount, 1);
      }},
    {"mask after threshold: three channels", R"({"pipeline":["threshold","mask"]})",
      blobFrame({{10, 20, 20, 20}}),
      [](const cv::Mat &, const FrameResult & r) {
        EXPECT_TRUE(r.blob.found);
        // threshold leaves one channel, and mask widens it again so that the overlay can be drawn
        // in colour.
        EXPECT_EQ(r.image.type(), CV_8UC3);
      }},
    {"mask on a grey frame: overlay in a three-channel copy", R"({"pipeline":["mask"]})",
      blobFrame({{10, 20, 20, 20}}, CV_8UC1),
      [](const cv::Mat & frame, const FrameResult & r) {
        EXPECT_TRUE(r.blob.found);
        EXPECT_EQ(r.image.type(), CV_8UC3);
        EXPECT_EQ(frame.type(), CV_8UC1);
      }},
    {"morph with an unknown mode erodes",
      R"({"pipeline":["morph"],"morph":{"mode":"open","kernelSize":3}})",
      blobFrame({{10, 20, 20, 20}}),
      [](const cv::Mat &, const FrameResult & r) {
        // A 3 x 3 erosion takes one pixel off each side, so 20 becomes 18; the factor 3 is for the
        // channels counted separately.
        EXPECT_EQ(cv::countNonZero(r.image.reshape(1)), 18 * 18 * 3);
      }},
    {"morph dilate grows the square, the frame's edge does not",
      R"({"pipeline":["morph"],"morph":{"mode":"dilate","kernelSize":2}})",
      blobFrame({{0, 20, 20, 20}}),
      [](const cv::Mat &, const FrameResult & r) {
        // Kernel size 2 is raised to 3, which adds one pixel per side. The square touches the left
        // edge, so its width grows only to the right, to 21, while its height grows both ways, to
        // 22.
        EXPECT_EQ(cv::countNonZero(r.image.reshape(1)), 21 * 22 * 3);
      }},
    {"erode at the frame's edge: the border never wins",
      R"({"pipeline":["morph"],"morph":{"mode":"erode","kernelSize":3}})",
      cv::Mat(10, 10, CV_8UC1, cv::Scalar(255)),
      [](const cv::Mat &, const FrameResult & r) {EXPECT_EQ(cv::countNonZero(r.image), 100);}},
    {"morph kernel 0 (odd 1) and -2 (odd -1)",
      R"({"pipeline":["morph"],"morph":{"mode":"erode","kernelSize":-2}})", noise,
      [](const cv::Mat & frame, const FrameResult & r) {EXPECT_TRUE(sameBuffer(r.image, frame));}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    VisionPipeline pipeline;
    const FrameResult result = run(pipeline, c.document, c.frame);
    EXPECT_TRUE(result.failures.empty());
    // Holds for the out-of-range rows too: scale 10 or a negative kernel size is handled without a
    // report.
    EXPECT_TRUE(result.clamps.empty());
    c.check(c.frame, result);
  }
}

TEST(StageList, LargeBlurKernelsStayGaussian)
{
  // Above 31 the blur takes OpenCV's separable filter: within two levels of GaussianBlur.
  const cv::Mat noise = noiseFrame();
  // Raised to odd sizes these are 31, the last one not above the switch, then 51 and 255, the
  // largest kernel allowed.
  for (const int radius : {30, 50, 254}) {
    VisionPipeline pipeline;
    const FrameResult result = run(
      pipeline, R"({"pipeline":["blur"],"blur":{"radius":)" + std::to_string(radius) + "}}",
      noise);
    EXPECT_TRUE(result.clamps.empty()) << radius;
    ASSERT_EQ(result.image.size(), noise.size());
    // The radii are all even, so radius + 1 is the odd size that the stage uses.
    EXPECT_LE(cv::norm(result.image, blurred(noise, radius + 1), cv::NORM_INF), 2) << radius;
  }
}

// Each clamp must be reported with its stage and exact message, and the result must match the
// reduced setting. The limit follows the image that reaches the stage: a 640 x 480 frame scaled by
// 0.25 has a shorter side of 120, so blur is cut to 119 there and not to 255.
TEST(StageList, OutOfBoundsSettingsAreClamped)
{
  struct Case
  {
    const char * name;
    std::string document;
    cv::Mat frame;
    std::vector<std::pair<std::string, std::string>> clamps;  // stage, message
    std::function<void(const cv::Mat & frame, const FrameResult & result)> check;
  };
  const cv::Mat noise = noiseFrame();
  const cv::Mat blobs = blobFrame({{10, 20, 20, 20}, {100, 60, 30, 30}});
  // At a factor of 4 the 1500 columns would become 6000, so that factor is cut to 4096 / 1500 =
  // 2.73067, while the 20 rows keep their 4 and become 80. The transposed strip tests the same
  // limit on rows.
  const cv::Mat strip(20, 1500, CV_8UC1, cv::Scalar(77));
  // Reference erosion with OpenCV's default border value, under which pixels outside the frame
  // never decide the minimum.
  const auto eroded = [](const cv::Mat & frame, int size) {
      cv::Mat out;
      cv::erode(
        frame, out, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(size, size)),
        cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
      return out;
    };
  const std::vector<Case> cases = {
    {"blur radius 3001: 255", R"({"pipeline":["blur"],"blur":{"radius":3001}})", noise,
      {{"blur", "kernel size 3001 is above 255 or the frame's shorter side; using 255"}},
      [](const cv::Mat & frame, const FrameResult & r) {
        EXPECT_LE(cv::norm(r.image, blurred(frame, 255), cv::NORM_INF), 2);
      }},
    {"blur radius 256 (odd 257): 255", R"({"pipeline":["blur"],"blur":{"radius":256}})", noise,
      {{"blur", "kernel size 257 is above 255 or the frame's shorter side; using 255"}},
      [](const cv::Mat & frame, const FrameResult & r) {
        // The message names the size after it was made odd, 257, and not the 256 from the
        // document.
        EXPECT_LE(cv::norm(r.image, blurred(frame, 255), cv::NORM_INF), 2);
      }},
    {"blur above the shorter side of 120: 119", R"({"pipeline":["blur"],"blur":{"radius":200}})",
      blobs, {{"blur", "kernel size 201 is above 255 or the frame's shorter side; using 119"}},
      [](const cv::Mat & frame, const FrameResult & r) {
        // The shorter side of 120 is even, so the largest odd size that fits is 119.
        EXPECT_LE(cv::norm(r.image, blurred(frame, 119), cv::NORM_INF), 2);
      }},
    {"blur of a resized frame: its own shorter side",
      R"({"pipeline":["resize","blur"],"resize":{"mode":"scale","fx":0.25,"fy":0.25},)"
      R"("blur":{"radius":150}})", noise,
      {{"blur", "kernel size 151 is above 255 or the frame's shorter side; using 119"}},
      [](const cv::Mat &, const FrameResult & r) {EXPECT_EQ(r.image.size(), cv::Size(160, 120));}},
    {"morph kernel 3001: 255", R"({"pipeline":["morph"],"morph":{"kernelSize":3001}})", noise,
      {{"morph", "kernel size 3001 is above 255 or the frame's shorter side; using 255"}},
      [&eroded](const cv::Mat & frame, const FrameResult & r) {
        // Morphology has to match the reference exactly, without the two levels of tolerance the
        // blur is given.
        EXPECT_TRUE(equal(r.image, eroded(frame, 255)));
      }},
    {"morph above the shorter side of 120: 119",
      R"({"pipeline":["morph"],"morph":{"mode":"dilate","kernelSize":121}})", blobs,
      {{"morph", "kernel size 121 is above 255 or the frame's shorter side; using 119"}},
      [](const cv::Mat & frame, const FrameResult & r) {
        cv::Mat dilated;
        cv::dilate(
          frame, dilated, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(119, 119)),
          cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
        EXPECT_TRUE(equal(r.image, dilated));
      }},
    {"resize beyond 4096 columns: that axis only",
      R"({"pipeline":["resize"],"resize":{"mode":"scale","fx":4,"fy":4}})", strip,
      {{"resize", "factors 4 x 4 would make the 1500 x 20 frame larger than 4096 x 4096; "
        "using 2.73067 x 4"}},
      [](const cv::Mat &, const FrameResult & r) {EXPECT_EQ(r.image.size(), cv::Size(4096, 80));}},
    {"resize beyond 4096 rows", R"({"pipeline":["resize"],"resize":{"mode":"scale","fx":0.5,)"
      R"("fy":3}})", strip.t(),
      {{"resize", "factors 0.5 x 3 would make the 20 x 1500 frame larger than 4096 x 4096; "
        "using 0.5 x 2.73067"}},
      [](const cv::Mat &, const FrameResult & r) {EXPECT_EQ(r.image.size(), cv::Size(10, 4096));}},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    VisionPipeline pipeline;
    const FrameResult result = run(pipeline, c.document, c.frame);
    EXPECT_TRUE(result.failures.empty());
    // Copied into pairs so that one comparison covers the number, the order and the text of the
    // clamps.
    std::vector<std::pair<std::string, std::string>> clamps;
    for (const StageClamp & clamp : result.clamps) {
      clamps.emplace_back(clamp.stage, clamp.message);
    }
    EXPECT_EQ(clamps, c.clamps);
    c.check(c.frame, result);
  }

  // At the bounds nothing is clamped: kernels of 255 (radius 254 grows to 255) and a frame
  // made exactly 4096 wide.
  for (const std::string document : {
      R"({"pipeline":["blur"],"blur":{"radius":254}})",
      R"({"pipeline":["morph"],"morph":{"kernelSize":255}})",
      R"({"pipeline":["resize"],"resize":{"mode":"scale","fx":4,"fy":1.5}})"})
  {
    VisionPipeline pipeline;
    // 1024 x 4 is exactly 4096, which the noise frame's 640 columns would not reach.
    const cv::Mat frame = document.find("resize") != std::string::npos ?
      cv::Mat(20, 1024, CV_8UC1, cv::Scalar(5)) : noise;
    const FrameResult result = run(pipeline, document, frame);
    EXPECT_TRUE(result.clamps.empty()) << document;
    EXPECT_TRUE(result.failures.empty()) << document;
  }
}

// Names are matched by exact case, and one that does not match gives linear interpolation rather
// than an error, as inter_cubic shows.
TEST(StageList, InterpolationCodes)
{
  const std::vector<std::pair<const char *, int>> cases = {
    {"INTER_NEAREST", cv::INTER_NEAREST}, {"INTER_LINEAR", cv::INTER_LINEAR},
    {"INTER_AREA", cv::INTER_AREA}, {"INTER_CUBIC", cv::INTER_CUBIC},
    {"inter_cubic", cv::INTER_LINEAR}, {"", cv::INTER_LINEAR}};
  for (const auto & [name, code] : cases) {
    EXPECT_EQ(interpolationCode(name), code) << name;
  }
}

// One pipeline is used for all three runs on purpose, since the cache lives in it.
TEST(StageList, MorphKernelCache)
{
  VisionPipeline pipeline;
  const cv::Mat frame = blobFrame({{10, 20, 20, 20}});
  run(pipeline, R"({"pipeline":["morph"],"morph":{"kernelSize":3}})", frame);
  EXPECT_EQ(pipeline.cachedKernelSize, 3);
  EXPECT_EQ(pipeline.cachedKernel.size(), cv::Size(3, 3));

  run(pipeline, R"({"pipeline":["morph"],"morph":{"kernelSize":4}})", frame);
  // The cache is keyed by the odd size actually used, so a setting of 4 is stored as 5 and serves
  // the later request for 5.
  EXPECT_EQ(pipeline.cachedKernelSize, 5);
  ASSERT_EQ(pipeline.cachedKernel.size(), cv::Size(5, 5));
  // All 25 cells are set, so the kernel is a full rectangle.
  EXPECT_EQ(cv::countNonZero(pipeline.cachedKernel), 25);
  const uchar * const five = pipeline.cachedKernel.datastart;

  const FrameResult result =
    run(pipeline, R"({"pipeline":["morph"],"morph":{"kernelSize":5}})", frame);
  EXPECT_EQ(pipeline.cachedKernel.datastart, five);  // not rebuilt
  // The reused kernel still erodes correctly: two pixels off each side turn 20 into 16.
  EXPECT_EQ(cv::countNonZero(result.image.reshape(1)), 16 * 16 * 3);
}

TEST(StageList, RefusedStageIsSkippedAndTheRestRun)
{
  // 0.05 x 10 pixels rounds to no pixels, which cv::resize refuses.
  VisionPipeline pipeline;
  const cv::Mat frame = blobFrame({{2, 2, 5, 5}}).rowRange(0, 10).colRange(0, 10).clone();
  const FrameResult result = run(
    pipeline,
    R"({"pipeline":["resize","threshold"],"resize":{"mode":"scale","fx":0.05,"fy":0.05}})",
    frame);
  ASSERT_EQ(result.failures.size(), 1u);
  // The exception from OpenCV does not leave runStages; it is recorded under the name of the stage
  // that raised it.
  EXPECT_EQ(result.failures[0].stage, "resize");
  EXPECT_NE(result.failures[0].message.find("dsize"), std::string::npos)
    << result.failures[0].message;
  // OpenCV's exception text ends in a line break, which must be stripped from the stored message.
  EXPECT_NE(result.failures[0].message.back(), '\n');
  // threshold received the image as it was before the refused resize, so the size is still 10 x 10
  // and the 5 x 5 square gives 25 white pixels.
  EXPECT_EQ(result.image.size(), cv::Size(10, 10));
  EXPECT_EQ(result.image.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(result.image), 25);
}

// A marker with id 3 is drawn into a grey frame at a known pose. The threshold stage before
// aprilTag makes the raw frame and the working image differ, so the test can tell which of them
// the pose came from.
TEST(StageList, AprilTagStage)
{
  const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_36h11);
  cv::Mat frame = greyFrame640();
  MarkerPose pose;
  pose.translation = {0.15, -0.05, 1.0};
  drawMarkerAt(frame, dictionary, 3, 0.16, pose, fovMatrix640());

  struct Case
  {
    const char * name;
    bool tagNavigation;
    const char * source;
    int channels;
    bool overlay;
  };
  const std::vector<Case> cases = {
    {"tag navigation: the raw frame, no overlay", true, "raw", 1, false},
    {"otherwise: the working image with the overlay", false, "processed", 3, true},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    VisionPipeline pipeline;
    pipeline.tagNavigationMode = c.tagNavigation;
    // Matches the 0.16 the marker was drawn with. The document gives no sizeMeters, so onParams
    // leaves it alone.
    pipeline.settings.config.tagSizeMeters = 0.16;
    const FrameResult result = run(
      pipeline, R"({"pipeline":["threshold","aprilTag"],"threshold":{"value":100}})", frame);
    // The checks below index the first tag, so the test must stop if there is none.
    ASSERT_EQ(result.tags.size(), 1u);
    EXPECT_EQ(result.tags[0].id, 3);
    EXPECT_EQ(result.tags[0].poseImageSource, c.source);
    // With tag navigation the result is still threshold's single-channel mask; the coloured
    // overlay is what brings it to three channels.
    EXPECT_EQ(result.image.channels(), c.channels);
    if (c.overlay) {
      // The blue dot at the tag's centre.
      const cv::Point centre(cvRound(result.tags[0].centerX), cvRound(result.tags[0].centerY));
      EXPECT_EQ(result.image.at<cv::Vec3b>(centre), cv::Vec3b(255, 0, 0));
    }
  }

  // Without a stage before it the overlay goes into a copy, never into the frame.
  VisionPipeline pipeline;
  const FrameResult result = run(pipeline, R"({"pipeline":["aprilTag"]})", frame);
  EXPECT_EQ(result.tags.size(), 1u);
  EXPECT_FALSE(sameBuffer(result.image, frame));
}
