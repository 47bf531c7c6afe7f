// Vision node output documents, as the tag localization reads them from its topic.
#pragma once

#include <string>
#include <vector>

namespace localization_test
{

// A sighting of a tag `forward` metres straight ahead, `right` to the right.
inline std::string tag_json(int id, double forward, double right = 0.0, double yaw = 0.0)
{
  return "{\"id\":" + std::to_string(id) + ",\"pnpForward\":" + std::to_string(forward) +
         ",\"pnpRight\":" + std::to_string(right) + ",\"pnpUp\":0,\"yaw\":" +
         std::to_string(yaw) + ",\"tagSizeMeters\":0.16}";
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
