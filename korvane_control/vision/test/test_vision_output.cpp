/*
 * Pins the exact JSON text that visionOutputDocument produces from one blob result and a list of
 * tags. A fixed tag and its expected text are kept side by side, so a change to a field's value,
 * order or number format has to be made in both. One test compares whole documents, and the other
 * puts NaN and infinities into single fields and looks for null in their place.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "korvane_vision/vision_output.hpp"

using namespace korvane_control;

namespace
{

// Only the id varies between tags, which lets one expected text serve them all. Many values are
// picked to exercise number formatting at six significant digits.
TagDetection fixedTag(int id)
{
  TagDetection t;
  t.id = id;
  t.centerX = 320.25;
  t.centerY = 200;
  t.forward = t.x = 1.5;
  t.right = t.y = -0.2;
  t.up = t.z = 1.5e-05;
  // Differs from forward (1.5) on purpose: the expected consistentForward is 1.46, which shows
  // that it follows this field.
  t.pnpForward = 1.46;
  t.pnpRight = -0.2;
  t.pnpUp = 1.5e-05;
  t.range = 1.51327;
  t.tagSizeMeters = 0.16;
  t.tagPixelWidth = 12.5;
  // Six significant digits turn this into 51.5701, and fx below from 483.4666 into 483.467.
  t.tagPixelHeight = 51.5701234;
  t.rangeFromPixelWidth = 6.1875;
  t.rangeFromPixelHeight = 1.474;
  t.poseMethod = "estimatePoseSingleMarkers:fallback+pinhole_forward";
  t.reprojectionError = -1;
  t.cameraModel = "fov_default";
  t.tagSizeSource = "tag_map";
  t.poseImageSource = "raw";
  t.forwardSource = "pinhole_marker_size";
  t.poseImageWidth = 640;
  t.poseImageHeight = 480;
  t.cameraModelWidth = 1280;
  t.cameraModelHeight = 720;
  t.fx = 483.4666;
  t.fy = 475.1190;
  t.cx = 320;
  t.cy = 240;
  // Negative zero keeps its sign and is written as -0.
  t.pitch = -0.0;
  // Seven digits before the point exceed the precision, so this becomes 1.23457e+06.
  t.roll = 1234567.0;
  // The excess digits round away and leave plain 30.
  t.yaw = 30.0000004;
  return t;
}

// Starts just after the id and ends with the tag's closing brace, so each expected document
// supplies the opening brace and the id itself.
const char * const kFixedTagText =
  "\"centerX\":320.25,\"centerY\":200,\"x\":1.5,\"y\":-0.2,\"z\":1.5e-05,"
  "\"forward\":1.5,\"right\":-0.2,\"up\":1.5e-05,\"pnpForward\":1.46,\"pnpRight\":-0.2,"
  "\"pnpUp\":1.5e-05,\"consistentForward\":1.46,\"range\":1.51327,\"tagSizeMeters\":0.16,"
  "\"tagPixelWidth\":12.5,\"tagPixelHeight\":51.5701,\"rangeFromPixelWidth\":6.1875,"
  "\"rangeFromPixelHeight\":1.474,"
  "\"poseMethod\":\"estimatePoseSingleMarkers:fallback+pinhole_forward\","
  "\"reprojectionError\":-1,\"cameraModel\":\"fov_default\",\"tagSizeSource\":\"tag_map\","
  "\"poseImageSource\":\"raw\",\"forwardSource\":\"pinhole_marker_size\","
  "\"poseImageWidth\":640,\"poseImageHeight\":480,\"cameraModelWidth\":1280,"
  "\"cameraModelHeight\":720,\"fx\":483.467,\"fy\":475.119,\"cx\":320,\"cy\":240,"
  "\"pitch\":-0,\"roll\":1.23457e+06,\"yaw\":30}";

}  // namespace

TEST(VisionOutputDocument, ByteForByte)
{
  BlobResult blob;
  blob.found = true;
  blob.x = 20.5;
  blob.y = 40.5;
  blob.area = 150;
  blob.width = 12;
  blob.height = 14;
  blob.objectCount = 2;

  // found keeps its default, which the expected text shows as false.
  BlobResult notFound;
  notFound.x = 3;
  notFound.area = 99;  // ignored: the fixed block is written when not found
  notFound.objectCount = 4;

  struct Case
  {
    const char * name;
    BlobResult blob;
    std::vector<TagDetection> tags;
    std::string expected;
  };
  const std::vector<Case> cases = {
    {"nothing found", BlobResult{}, {},
      R"({"found":false,"x":null,"y":null,"area":0,"width":0,"height":0,"objectCount":0,)"
      R"("tags":[]})"},
    {"not found ignores the blob's values", notFound, {},
      R"({"found":false,"x":null,"y":null,"area":0,"width":0,"height":0,"objectCount":0,)"
      R"("tags":[]})"},
    {"a blob", blob, {},
      R"({"found":true,"x":20.5,"y":40.5,"area":150,"width":12,"height":14,"objectCount":2,)"
      R"("tags":[]})"},
    {"two tags in order", BlobResult{}, {fixedTag(3), fixedTag(-1)},
      std::string(
        R"({"found":false,"x":null,"y":null,"area":0,"width":0,"height":0,"objectCount":0,)") +
      R"("tags":[{"id":3,)" + kFixedTagText + R"(,{"id":-1,)" + kFixedTagText + "]}"},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(visionOutputDocument(c.blob, c.tags), c.expected) << c.name;
  }
}

// JSON has no literal for NaN or infinity, so each such number has to become null while its
// neighbours stay intact.
TEST(VisionOutputDocument, NonFiniteNumbersAreNull)
{
  TagDetection tag = fixedTag(1);
  tag.reprojectionError = std::numeric_limits<double>::quiet_NaN();
  tag.yaw = -std::numeric_limits<double>::infinity();
  // Spoils two outputs, because consistentForward is derived from it.
  tag.pnpForward = std::numeric_limits<double>::infinity();
  BlobResult blob;
  blob.found = true;
  blob.x = std::numeric_limits<double>::quiet_NaN();
  const std::string text = visionOutputDocument(blob, {tag});
  // y was never set and still prints as 0, so a bad x does not blank the other coordinate.
  EXPECT_NE(text.find(R"("found":true,"x":null,"y":0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("reprojectionError":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("pnpForward":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("consistentForward":null,)"), std::string::npos) << text;
  // yaw is the last field of a tag, hence the brace in the pattern.
  EXPECT_NE(text.find(R"("yaw":null})"), std::string::npos) << text;
  // Searches the whole document, which works because none of the fixture's keys or strings
  // contains "nan" or "inf".
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}
