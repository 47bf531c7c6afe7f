// Gating of the AprilTag detections of one vision document and the choice of the one to
// localize from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/value.hpp"
#include "korvane_localization/geometry.hpp"
#include "korvane_localization/tag_map.hpp"

namespace korvane_localization
{

/// The sighting gates, the fix gates and blending, and the vision frame corrections. A gate
/// limit of 0 or less switches that gate off.
struct GateSettings
{
  double max_abs_yaw_deg = 55.0;
  double max_abs_pitch_deg = 45.0;
  double max_abs_roll_deg = 45.0;
  double max_reprojection_error = 5.0;
  double max_correction_distance = 0.75;
  double max_correction_yaw_deg = 45.0;
  double correction_alpha_pos = 0.35;
  double correction_alpha_yaw = 0.35;
  std::int64_t min_stable_frames = 2;
  double vision_yaw_sign = 1.0;
  /// Radians.
  double vision_yaw_offset = 0.0;
  double pnp_forward_scale = 1.0;
  double pnp_sideways_scale = 1.0;
};

/// Where the per-detection rejection lines go. The line is only built when `enabled` says
/// so, since most documents carry rejected detections and the level is usually off.
struct DebugSink
{
  std::function<bool()> enabled;
  std::function<void(const std::string &)> write;
};

/// The tag id of a detection: its `id` (-1 when missing) as an integer (7.9 gives 7, the text
/// "7" gives 7); nothing for null, other texts, lists, mappings and non-finite numbers.
std::optional<std::int64_t> detection_tag_id(const korvane_common::Value & detection);

class ObservationGate
{
public:
  ObservationGate(GateSettings settings, TagMap tag_map, DebugSink debug = {});

  const GateSettings & settings() const noexcept {return settings_;}
  const TagMap & tag_map() const noexcept {return tag_map_;}

  /// From now on detections of `tag_id` are refused ("tag ignored: its sightings disagree
  /// with its map position"), so that another tag of the same document can be chosen.
  void ignore_tag(std::int64_t tag_id) {ignored_.insert(tag_id);}

  /// One tag object of a vision document as an observation, or nothing when its id does not
  /// convert (silently) or a gate refuses it (with a rejection line).
  std::optional<TagObservation> observation_from_detection(
    const korvane_common::Value & detection) const;

  /// The best observation of the document's `tags` value and the ids of the entries that are
  /// not in the tag map (document order, repeats kept). The best has the smallest
  /// |yaw_deg| / 45 + distance / 2, then the smallest reprojection error (a missing one
  /// last), then comes first in the document.
  std::pair<std::optional<TagObservation>, std::vector<std::int64_t>> best_observation(
    const korvane_common::Value & detections) const;
  /// Every usable observation of the document, the best first (in `best_observation`'s
  /// order), and the ids not in the tag map.
  std::pair<std::vector<TagObservation>, std::vector<std::int64_t>> ranked_observations(
    const korvane_common::Value & detections) const;

  /// Writes "Tag <id>: rejected - <reason>; yaw=.. pitch=.. roll=.. distance=..
  /// reprojectionError=..; <summary>" to the debug sink when it is enabled.
  void reject_observation(
    std::int64_t tag_id, const std::string & reason, std::optional<double> yaw_deg,
    std::optional<double> pitch_deg, std::optional<double> roll_deg,
    std::optional<double> distance, std::optional<double> reprojection_error) const;

  /// The nine gate and blending settings in one line.
  std::string localization_gate_summary() const;

private:
  GateSettings settings_;
  TagMap tag_map_;
  std::set<std::int64_t> ignored_;
  DebugSink debug_;
};

}  // namespace korvane_localization
