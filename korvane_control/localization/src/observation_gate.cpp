/*
 * Turns raw vision detections into tag observations and drops those unfit for localization.
 * Ranking sends each object with a convertible id through observation_from_detection, sorts the
 * survivors, and best_observation takes the front. The tag map, the ignored tags and the settings
 * decide together; the first failed check supplies the reason, which goes to the debug sink alone,
 * so callers just see no observation.
 */
#include "korvane_localization/observation_gate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "korvane_common/conversions.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_localization/value_readers.hpp"

namespace korvane_localization
{

using korvane_common::Value;

namespace
{

constexpr double kPi = 3.14159265358979323846;

// A missing key and a value that is unconvertible, NaN or infinite all give nothing. The gates
// rely on this: a NaN angle would pass them, since comparing it with a limit is false.
std::optional<double> member(const Value & detection, const char * key)
{
  const auto it = detection.find(key);
  if (it == detection.end()) {
    return std::nullopt;
  }
  return finite_float(*it);
}

std::string member_text(const Value & detection, const char * key)
{
  const auto it = detection.find(key);
  return it == detection.end() ? std::string() : korvane_common::to_text(*it);
}

std::string optional_text(std::optional<double> value)
{
  return value ? korvane_common::double_text(*value) : std::string("None");
}

}  // namespace

// A missing id gives -1, an id that does not convert gives nothing. Callers drop the latter
// without a word, while -1 goes on to the map lookup and is rejected there with a debug line
// unless the map holds a tag -1.
std::optional<std::int64_t> detection_tag_id(const Value & detection)
{
  const auto it = detection.find("id");
  if (it == detection.end()) {
    return -1;
  }
  return korvane_common::try_to_integer(*it);
}

ObservationGate::ObservationGate(GateSettings settings, TagMap tag_map, DebugSink debug)
: settings_(settings), tag_map_(std::move(tag_map)), debug_(std::move(debug))
{
}

// Forward, right, vertical and yaw are required; pitch, roll and reprojection error are gated only
// when present. A limit of 0 or less switches its gate off, and a value equal to the limit passes:
// with a yaw limit of 60, 60.0 stays and -60.1 is rejected.
std::optional<TagObservation> ObservationGate::observation_from_detection(
  const Value & detection) const
{
  if (!detection.is_object()) {
    return std::nullopt;
  }
  const auto tag_id = detection_tag_id(detection);
  if (!tag_id) {
    return std::nullopt;
  }
  const auto forward = member(detection, "pnpForward");
  const auto right = member(detection, "pnpRight");
  const auto vertical = member(detection, "pnpUp");
  const auto yaw_deg = member(detection, "yaw");
  const auto pitch_deg = member(detection, "pitch");
  const auto roll_deg = member(detection, "roll");
  const auto reprojection_error = member(detection, "reprojectionError");
  // Unscaled: the rejection lines show the detection as the vision node reported it.
  std::optional<double> distance;
  if (forward && right && vertical) {
    distance = std::hypot(*forward, *right, *vertical);  // no overflow of the squares
  }

  const GateSettings & s = settings_;
  const char * reason = nullptr;
  if (tag_map_.count(*tag_id) == 0) {
    reason = "tag id is not in map";
  } else if (ignored_.count(*tag_id) != 0) {
    reason = "tag ignored: its sightings disagree with its map position";
  } else if (!forward || *forward <= 0.0) {
    reason = "pnpForward missing or <= 0";
  } else if (!right || !vertical) {
    reason = "pnpRight or pnpUp missing";
  } else if (!yaw_deg) {
    reason = "yaw missing";
  } else if (s.max_abs_yaw_deg > 0.0 && std::abs(*yaw_deg) > s.max_abs_yaw_deg) {
    reason = "yaw over gate";
  } else if (s.max_abs_pitch_deg > 0.0 && pitch_deg && std::abs(*pitch_deg) > s.max_abs_pitch_deg) {
    reason = "pitch over gate";
  } else if (s.max_abs_roll_deg > 0.0 && roll_deg && std::abs(*roll_deg) > s.max_abs_roll_deg) {
    reason = "roll over gate";
  } else if (s.max_reprojection_error > 0.0 && reprojection_error &&
    *reprojection_error > s.max_reprojection_error)
  {
    reason = "reprojectionError over gate";
  }
  // Offsets so large that the distance is no number (the squares of 1e200 overflow) would
  // hand an infinite pose on.
  if (reason == nullptr && !std::isfinite(std::hypot(*forward * s.pnp_forward_scale,
    *right * s.pnp_sideways_scale, *vertical)))
  {
    reason = "pnp offsets out of range";
  }
  // Past this return the four required values are known to be present, since a missing one has set
  // a reason; the dereferences below depend on it.
  if (reason != nullptr) {
    reject_observation(
      *tag_id, reason, yaw_deg, pitch_deg, roll_deg, distance, reprojection_error);
    return std::nullopt;
  }

  // The sign flips the reported yaw but not the offset, which is in radians: 90 degrees with sign
  // -1 and offset 0.1 gives -1.571 + 0.1 = -1.471 before normalizing.
  const double yaw_rad = normalize_yaw(
    s.vision_yaw_sign * (*yaw_deg * kPi / 180.0) + s.vision_yaw_offset);
  const double scaled_forward = *forward * s.pnp_forward_scale;
  const double scaled_right = *right * s.pnp_sideways_scale;
  // Recomputed from the scaled offsets, because the distance above is the unscaled one meant for
  // rejection lines.
  const double scaled_distance = std::hypot(scaled_forward, scaled_right, *vertical);
  return TagObservation(
    *tag_id, scaled_forward, scaled_right, *vertical, yaw_rad, pitch_deg, roll_deg, *yaw_deg,
    scaled_distance, reprojection_error, member_text(detection, "cameraModel"),
    member_text(detection, "poseImageSource"));
}

// The second list holds the ids the map lacks, one entry per sighting in input order, so an id can
// repeat. Input that is not an array gives two empty lists.
std::pair<std::vector<TagObservation>, std::vector<std::int64_t>>
ObservationGate::ranked_observations(const Value & detections) const
{
  std::vector<std::int64_t> unknown_ids;
  std::vector<TagObservation> observations;
  if (!detections.is_array()) {
    return {observations, unknown_ids};
  }
  for (const Value & detection : detections) {
    if (!detection.is_object()) {
      continue;
    }
    const auto tag_id = detection_tag_id(detection);
    if (!tag_id) {
      continue;
    }
    const bool mapped = tag_map_.count(*tag_id) != 0;
    if (!mapped) {
      unknown_ids.push_back(*tag_id);
    }
    // Called for unmapped tags as well: it yields nothing for them but writes their rejection
    // line.
    auto observation = observation_from_detection(detection);
    if (mapped && observation) {
      observations.push_back(std::move(*observation));
    }
  }
  // Lower is better, and 45 degrees of yaw weigh as much as 2 m. Yaw 0 at 2 m scores 1.0 and beats
  // yaw 30 at 1 m, 0.67 + 0.5 = 1.17. Equal scores go to the smaller reprojection error, a missing
  // one last; full ties keep the input order through the stable sort.
  const auto key = [](const TagObservation & o) {
      return std::make_pair(
        std::abs(o.yaw_deg()) / 45.0 + o.distance() / 2.0,
        o.reprojection_error().value_or(std::numeric_limits<double>::infinity()));
    };
  std::stable_sort(
    observations.begin(), observations.end(),
    [&](const TagObservation & a, const TagObservation & b) {return key(a) < key(b);});
  return {observations, unknown_ids};
}

std::pair<std::optional<TagObservation>, std::vector<std::int64_t>>
ObservationGate::best_observation(const Value & detections) const
{
  auto [observations, unknown_ids] = ranked_observations(detections);
  if (observations.empty()) {
    return {std::nullopt, unknown_ids};
  }
  return {observations.front(), unknown_ids};
}

void ObservationGate::reject_observation(
  std::int64_t tag_id, const std::string & reason, std::optional<double> yaw_deg,
  std::optional<double> pitch_deg, std::optional<double> roll_deg,
  std::optional<double> distance, std::optional<double> reprojection_error) const
{
  // A sink without an enabled callback counts as on. Testing first avoids building the text for
  // nothing.
  if (!debug_.write || (debug_.enabled && !debug_.enabled())) {
    return;
  }
  debug_.write(
    "Tag " + std::to_string(tag_id) + ": rejected - " + reason + "; yaw=" +
    optional_text(yaw_deg) + " pitch=" + optional_text(pitch_deg) + " roll=" +
    optional_text(roll_deg) + " distance=" + optional_text(distance) + " reprojectionError=" +
    optional_text(reprojection_error) + "; " + localization_gate_summary());
}

std::string ObservationGate::localization_gate_summary() const
{
  using korvane_common::format_fixed;
  const GateSettings & s = settings_;
  return "max_abs_yaw_deg=" + format_fixed(s.max_abs_yaw_deg, 1) +
         " max_abs_pitch_deg=" + format_fixed(s.max_abs_pitch_deg, 1) +
         " max_abs_roll_deg=" + format_fixed(s.max_abs_roll_deg, 1) +
         " max_reprojection_error=" + format_fixed(s.max_reprojection_error, 2) +
         " max_correction_distance=" + format_fixed(s.max_correction_distance, 2) +
         " max_correction_yaw_deg=" + format_fixed(s.max_correction_yaw_deg, 1) +
         " correction_alpha_pos=" + format_fixed(s.correction_alpha_pos, 2) +
         " correction_alpha_yaw=" + format_fixed(s.correction_alpha_yaw, 2) +
         " min_stable_frames=" + std::to_string(s.min_stable_frames);
}

}  // namespace korvane_localization
