// Vision node output documents, as the tag localization reads them from its topic.
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace localization_test
{

// Where a mapped tag appears to a camera looking straight ahead from the robot's base.
struct TagView
{
  double forward;  // metres along the optical axis
  double right;  // metres to the right of it
  double yaw_deg;  // the tag's yaw as the vision node reports it: 0 when it faces the camera
};

// The view of the tag at (tag_x, tag_y) facing tag_yaw from a robot at (x, y) facing yaw (map
// metres and radians).
inline TagView view_of(
  double x, double y, double yaw, double tag_x, double tag_y, double tag_yaw)
{
  const double pi = 3.14159265358979323846;
  const double dx = tag_x - x;
  const double dy = tag_y - y;
  const double left = -std::sin(yaw) * dx + std::cos(yaw) * dy;
  const double facing = std::remainder(yaw - tag_yaw - pi, 2 * pi);
  return {std::cos(yaw) * dx + std::sin(yaw) * dy, -left, facing * 180 / pi};
}

// A sighting of a tag `forward` metres straight ahead, `right` to the right.
inline std::string tag_json(int id, double forward, double right = 0.0, double yaw = 0.0)
{
  return "{\"id\":" + std::to_string(id) + ",\"pnpForward\":" + std::to_string(forward) +
         ",\"pnpRight\":" + std::to_string(right) + ",\"pnpUp\":0,\"yaw\":" +
         std::to_string(yaw) + ",\"tagSizeMeters\":0.16}";
}

// The sighting of tag `id` as seen in `view`.
inline std::string tag_json(int id, const TagView & view)
{
  return tag_json(id, view.forward, view.right, view.yaw_deg);
}

inline std::string document(const std::vector<std::string> & tags)
{
  std::string joined;
  for (const std::string & tag : tags) {
    joined += (joined.empty() ? "" : ",") + tag;
  }
  return "{\"found\":true,\"tags\":[" + joined + "]}";
}

}  // namespace localization_test
