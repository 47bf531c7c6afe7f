// VisionOutput documents as the tag localization reads them: the JSON text, its "tags" list
// through the sighting gates against a small tag map. An observation that passes has finite
// values, names a mapped tag, and gives a finite robot pose.
#include <cmath>
#include <string>

#include "fuzz_support.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_localization/observation_gate.hpp"

namespace kl = korvane_localization;

namespace
{

// A missing value passes; one that is present must be neither NaN nor infinite. The optional
// pitch, roll and reprojection error go through this.
bool finite_or_missing(const std::optional<double> & value)
{
  return !value || std::isfinite(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  // Built on the first input and reused by later ones. Only ids 0, 3 and 7 are mapped.
  static const kl::ObservationGate gate(kl::GateSettings{},
    kl::TagMap{{0, {0.0, 0.0, 0.0}}, {3, {1.5, -2.0, 1.57}}, {7, {-4.0, 10.0, -3.1}}});
  static const kl::Transform2D base_from_camera(0.1, 0.0, 0.0);
  korvane_common::Value payload;
  try {
    payload = korvane_common::parse_json(korvane_fuzz::as_text(data, size));
  } catch (const korvane_common::Error &) {
    return 0;
  }
  if (!payload.is_object()) {
    return 0;
  }
  const auto tags = payload.find("tags");
  if (tags == payload.end()) {
    return 0;
  }
  // The id reader is run on each object entry just for what it might throw; its result is dropped.
  if (tags->is_array()) {
    for (const korvane_common::Value & entry : *tags) {
      if (entry.is_object()) {
        (void)kl::detection_tag_id(entry);
      }
    }
  }
  // The gate gets "tags" whatever its JSON type, so a number or a string there reaches it too.
  const auto [observation, unknown] = gate.best_observation(*tags);
  // Checked before the early return, so it also covers inputs where no sighting passes. An unknown
  // id 5 is fine, an unknown 3 fails.
  for (const std::int64_t id : unknown) {
    FUZZ_CHECK(gate.tag_map().count(id) == 0, "a mapped tag listed as unknown");
  }
  if (!observation) {
    return 0;
  }
  // Comes before the pose, because at() below throws for an id the map lacks.
  FUZZ_CHECK(gate.tag_map().count(observation->tag_id()) == 1, "an unmapped tag observed");
  FUZZ_CHECK(std::isfinite(observation->forward()) && std::isfinite(observation->right()) &&
    std::isfinite(observation->vertical()) && std::isfinite(observation->yaw_rad()) &&
    std::isfinite(observation->yaw_deg()) && std::isfinite(observation->distance()) &&
    finite_or_missing(observation->pitch_deg()) && finite_or_missing(observation->roll_deg()) &&
    finite_or_missing(observation->reprojection_error()), "an observation not finite");
  const kl::Pose2D pose = kl::robot_pose_from_tag_direct(
    gate.tag_map().at(observation->tag_id()), *observation, base_from_camera);
  FUZZ_CHECK(std::isfinite(pose.x) && std::isfinite(pose.y) && std::isfinite(pose.yaw),
    "a robot pose not finite");
  return 0;
}
