/*
 * Builds one JSON document from a blob result and a list of tag detections by appending to a
 * single string. A small writer places the commas between the members of one object, while the
 * functions around it write the braces, the array and the commas between tags.
 */
#include "korvane_vision/vision_output.hpp"

#include <cmath>

#include "korvane_common/number_text.hpp"

namespace korvane_control
{
namespace
{

// Appends members to a string owned by the caller, which must outlive the writer. `first_` never
// goes back to true, so each new object needs a new writer.
class DocumentWriter
{
public:
  explicit DocumentWriter(std::string & out)
  : out_(out) {}

  void key(const char * name)
  {
    if (!first_) {
      out_ += ',';
    }
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }
  void number(const char * name, double value)
  {
    key(name);
    // JSON has no spelling for NaN or infinity, so null stands in and the document still parses.
    out_ += std::isfinite(value) ? korvane_common::format_general(value, 6) : "null";
  }
  void integer(const char * name, std::int64_t value)
  {
    key(name);
    out_ += std::to_string(value);
  }
  void text(const char * name, const std::string & value)
  {
    key(name);
    out_ += '"';
    out_ += value;
    out_ += '"';
  }

private:
  std::string & out_;
  bool first_ = true;
};

void writeTag(std::string & out, const TagDetection & t)
{
  out += '{';
  DocumentWriter w(out);
  w.integer("id", t.id);
  w.number("centerX", t.centerX);
  w.number("centerY", t.centerY);
  w.number("x", t.x);
  w.number("y", t.y);
  w.number("z", t.z);
  w.number("forward", t.forward);
  w.number("right", t.right);
  w.number("up", t.up);
  w.number("pnpForward", t.pnpForward);
  w.number("pnpRight", t.pnpRight);
  w.number("pnpUp", t.pnpUp);
  w.number("consistentForward", t.pnpForward);
  w.number("range", t.range);
  w.number("tagSizeMeters", t.tagSizeMeters);
  w.number("tagPixelWidth", t.tagPixelWidth);
  w.number("tagPixelHeight", t.tagPixelHeight);
  w.number("rangeFromPixelWidth", t.rangeFromPixelWidth);
  w.number("rangeFromPixelHeight", t.rangeFromPixelHeight);
  w.text("poseMethod", t.poseMethod);
  w.number("reprojectionError", t.reprojectionError);
  w.text("cameraModel", t.cameraModel);
  w.text("tagSizeSource", t.tagSizeSource);
  w.text("poseImageSource", t.poseImageSource);
  w.text("forwardSource", t.forwardSource);
  w.integer("poseImageWidth", t.poseImageWidth);
  w.integer("poseImageHeight", t.poseImageHeight);
  w.integer("cameraModelWidth", t.cameraModelWidth);
  w.integer("cameraModelHeight", t.cameraModelHeight);
  w.number("fx", t.fx);
  w.number("fy", t.fy);
  w.number("cx", t.cx);
  w.number("cy", t.cy);
  w.number("pitch", t.pitch);
  w.number("roll", t.roll);
  w.number("yaw", t.yaw);
  out += '}';
}

}  // namespace

std::string visionOutputDocument(const BlobResult & blob, const std::vector<TagDetection> & tags)
{
  std::string out;
  // Only a size hint to save regrowth, 64 + 2 * 900 = 1864 bytes for two tags; a longer document
  // still fits.
  out.reserve(64 + tags.size() * 900);
  out += blob.found ? "{\"found\":true" : "{\"found\":false";
  if (blob.found) {
    // "found" was written without the writer, whose first member gets no comma, so the separator
    // has to come from here.
    out += ',';
    DocumentWriter w(out);
    w.number("x", blob.x);
    w.number("y", blob.y);
    w.integer("area", blob.area);
    w.integer("width", blob.width);
    w.integer("height", blob.height);
    w.integer("objectCount", blob.objectCount);
  } else {
    // The same keys appear with and without a blob; only the values change.
    out += ",\"x\":null,\"y\":null,\"area\":0,\"width\":0,\"height\":0,\"objectCount\":0";
  }
  out += ",\"tags\":[";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    writeTag(out, tags[i]);
  }
  out += "]}";
  return out;
}

}  // namespace korvane_control
