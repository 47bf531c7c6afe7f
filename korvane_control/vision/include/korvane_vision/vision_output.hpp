// The per-frame result document of the vision node (VisionOutput): the largest blob of the
// mask stage and the detected tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvane_vision/tag_detection.hpp"

namespace korvane_control
{

/// The mask stage's result; all zero or false at the start of every frame.
struct BlobResult
{
  bool found = false;
  std::int32_t objectCount = 0;
  double x = 0;
  double y = 0;
  std::int32_t area = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

/// The document's JSON text: keys in their fixed order, no white space, numbers as printf's
/// "%g", strings as stored. A number that is not finite is written as null (JSON has no
/// infinity or NaN), so a reader loses that field only.
std::string visionOutputDocument(const BlobResult & blob, const std::vector<TagDetection> & tags);

}  // namespace korvane_control
