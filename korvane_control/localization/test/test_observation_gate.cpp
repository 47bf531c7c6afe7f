// Gating of vision detections and the choice of the best one.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/json_reader.hpp"
#include "korvane_localization/observation_gate.hpp"

using korvane_common::parse_json;
using korvane_common::Value;
using namespace korvane_localization;

namespace
{

constexpr double kPi = 3.14159265358979323846;
// Full text of the settings summary for a default GateSettings. It is compared character by
// character, so a changed default, field order or number of decimals must be changed here too.
// Angles carry one decimal, while distances, errors and alphas carry two.
const char * const kDefaultSummary =
  "max_abs_yaw_deg=55.0 max_abs_pitch_deg=45.0 max_abs_roll_deg=45.0 "
  "max_reprojection_error=5.00 max_correction_distance=0.75 max_correction_yaw_deg=45.0 "
  "correction_alpha_pos=0.35 correction_alpha_yaw=0.35 min_stable_frames=2";

// Couples a gate to a debug sink that keeps each line in lines_. The map holds tags -1, 5, 7 and
// 9, so the tests use ids 4 and 2 as unmapped ones. Both sink lambdas capture this, so a copied
// fixture would still read and write the members of the one it was copied from.
class GateFixture
{
public:
  explicit GateFixture(GateSettings settings = {}, bool debug_enabled = true)
  : gate_(settings, TagMap{{-1, {0, 0, 0}}, {5, {1, 0, 0}}, {7, {2, 0, 0}}, {9, {3, 0, 0}}},
      DebugSink{[this] {return enabled_;}, [this](const std::string & line) {
          lines_.push_back(line);
        }}),
    enabled_(debug_enabled)
  {
  }

  // Declared first and so initialised before enabled_ and lines_, which its sink reaches through
  // this. The sink may only be called once the whole fixture has been constructed.
  ObservationGate gate_;
  bool enabled_;
  std::vector<std::string> lines_;
};

// A detection of a mapped tag that passes every default gate, with `extra` members merged in.
Value detection(const std::string & extra = "")
{
  Value base = parse_json(
    R"({"id":5,"pnpForward":1.0,"pnpRight":0.0,"pnpUp":0.0,"yaw":0.0,"pitch":0.0,"roll":0.0,)"
    R"("reprojectionError":0.5,"cameraModel":"calibrated","poseImageSource":"raw"})");
  if (!extra.empty()) {
    const Value members = parse_json("{" + extra + "}");
    // A member already in the base is replaced, which is how a case changes a single value. For
    // example, "yaw":-56 overwrites the 0.0 and leaves the rest passing.
    for (const auto & [key, value] : members.items()) {
      base[key] = value;
    }
  }
  return base;
}

// Takes its argument by value, so the caller's detection stays whole and calls can be nested to
// drop several members.
Value without(Value detection, const char * key)
{
  detection.erase(key);
  return detection;
}

}  // namespace

TEST(ObservationGate, Gates)
{
  struct Case
  {
    const char * name;
    GateSettings settings;
    Value detection;
    // The text expected between ": rejected - " and the next "; ".
    const char * reason;  // nullptr: accepted
  };
  // A limit of 0 switches the yaw gate off rather than rejecting every angle: 170 degrees then
  // passes. The yaw member itself is still required.
  GateSettings yaw_gate_off;
  yaw_gate_off.max_abs_yaw_deg = 0.0;
  // So small that a pitch of 0.01 fails, which shows that a missing pitch skips the gate and is
  // not merely within it.
  GateSettings tight_pitch;
  tight_pitch.max_abs_pitch_deg = 0.001;
  // Limits are inclusive and apply to the magnitude: 55.0 passes and -56 fails against 55. Numbers
  // given as text are converted, and a NaN forward gets the same reason as a missing one. For the
  // large offsets, 1e200 squared exceeds the double range of about 1.8e308, yet the true length is
  // only about 1.73e200. Three offsets of 1.5e308 have a length near 2.6e308, which no double can
  // hold.
  const std::vector<Case> cases = {
    {"passes", {}, detection(), nullptr},
    {"not in map", {}, detection(R"("id":4)"), "tag id is not in map"},
    {"forward 0", {}, detection(R"("pnpForward":0)"), "pnpForward missing or <= 0"},
    {"forward negative", {}, detection(R"("pnpForward":-0.2)"), "pnpForward missing or <= 0"},
    {"forward missing", {}, without(detection(), "pnpForward"), "pnpForward missing or <= 0"},
    {"forward as text", {}, detection(R"("pnpForward":"1.2")"), nullptr},
    {"forward NaN", {}, detection(R"("pnpForward":NaN)"), "pnpForward missing or <= 0"},
    {"right missing", {}, without(detection(), "pnpRight"), "pnpRight or pnpUp missing"},
    {"up null", {}, detection(R"("pnpUp":null)"), "pnpRight or pnpUp missing"},
    {"yaw missing", {}, without(detection(), "yaw"), "yaw missing"},
    {"yaw missing, gate off", yaw_gate_off, without(detection(), "yaw"), "yaw missing"},
    {"yaw at the limit", {}, detection(R"("yaw":55.0)"), nullptr},
    {"yaw over", {}, detection(R"("yaw":-56)"), "yaw over gate"},
    {"yaw gate off", yaw_gate_off, detection(R"("yaw":170)"), nullptr},
    {"pitch missing passes a tight gate", tight_pitch, without(detection(), "pitch"), nullptr},
    {"pitch over", tight_pitch, detection(R"("pitch":0.01)"), "pitch over gate"},
    {"roll over", {}, detection(R"("roll":-45.5)"), "roll over gate"},
    {"roll as infinite text", {}, detection(R"("roll":"inf")"), nullptr},
    {"negative error", {}, detection(R"("reprojectionError":-1)"), nullptr},
    {"error at the limit", {}, detection(R"("reprojectionError":5.0)"), nullptr},
    {"error over", {}, detection(R"("reprojectionError":5.5)"), "reprojectionError over gate"},
    // A quad no tag makes, whose angles pass every gate: only its measured error tells.
    {"a skewed quad's estimate", {},
      detection(R"("reprojectionError":9.24,"yaw":-25.6,"pitch":-32.4,"roll":11.5)"),
      "reprojectionError over gate"},
    // Squares that overflow no longer give an infinite distance; a sum beyond double does.
    {"offsets of 1e200", {}, detection(R"("pnpForward":1e200,"pnpRight":1e200,"pnpUp":1e200)"),
      nullptr},
    {"offsets of 1.5e308", {},
      detection(R"("pnpForward":1.5e308,"pnpRight":1.5e308,"pnpUp":1.5e308)"),
      "pnp offsets out of range"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps lines_ limited to what this one detection logged.
    GateFixture fixture(c.settings);
    const auto observation = fixture.gate_.observation_from_detection(c.detection);
    if (c.reason == nullptr) {
      EXPECT_TRUE(observation);
      EXPECT_TRUE(fixture.lines_.empty());
    } else {
      EXPECT_FALSE(observation);
      // Must be an ASSERT, because the next check indexes the first line and would read past an
      // empty vector.
      ASSERT_EQ(fixture.lines_.size(), 1u);
      // The separators on both sides make the whole reason match, so a longer reason that merely
      // contains the expected words does not pass.
      EXPECT_NE(fixture.lines_[0].find(std::string(": rejected - ") + c.reason + "; "),
        std::string::npos) << fixture.lines_[0];
    }
  }
}

TEST(ObservationGate, RejectionLineIsExactAndBuiltOnlyWhenEnabled)
{
  // Pitch, roll and reprojection error are left out on purpose, so that the line has to print None
  // for them.
  const Value tilted = parse_json(R"({"id":7,"pnpForward":1,"pnpRight":0,"pnpUp":0,"yaw":-56})");
  GateFixture fixture;
  EXPECT_FALSE(fixture.gate_.observation_from_detection(tilted));
  ASSERT_EQ(fixture.lines_.size(), 1u);
  EXPECT_EQ(
    fixture.lines_[0],
    std::string("Tag 7: rejected - yaw over gate; yaw=-56.0 pitch=None roll=None distance=1.0 "
    "reprojectionError=None; ") + kDefaultSummary);
  EXPECT_EQ(fixture.gate_.localization_gate_summary(), kDefaultSummary);

  // With the sink disabled the detection is still rejected and only the line disappears, so the
  // outcome does not depend on debugging.
  GateFixture quiet({}, false);
  EXPECT_FALSE(quiet.gate_.observation_from_detection(tilted));
  EXPECT_TRUE(quiet.lines_.empty());

  // The rejection shows the detection as received, the observation the scaled values.
  GateSettings scaled;
  // Doubles forward from 1 to 2. The rejection line below still says distance=1.0, while the
  // accepted observation reports 2.0 for both forward and distance.
  scaled.pnp_forward_scale = 2.0;
  scaled.max_abs_yaw_deg = 0.0;
  // Three decimals, to show the summary rounding to two: 1.234 prints as 1.23.
  scaled.max_correction_distance = 1.234;
  scaled.min_stable_frames = 3;
  GateFixture doubled(scaled);
  const Value far = parse_json(
    R"({"id":9,"pnpForward":1,"pnpRight":0,"pnpUp":0,"yaw":3.25,"reprojectionError":7.5})");
  EXPECT_FALSE(doubled.gate_.observation_from_detection(far));
  ASSERT_EQ(doubled.lines_.size(), 1u);
  EXPECT_EQ(
    doubled.lines_[0],
    "Tag 9: rejected - reprojectionError over gate; yaw=3.25 pitch=None roll=None "
    "distance=1.0 reprojectionError=7.5; max_abs_yaw_deg=0.0 max_abs_pitch_deg=45.0 "
    "max_abs_roll_deg=45.0 max_reprojection_error=5.00 max_correction_distance=1.23 "
    "max_correction_yaw_deg=45.0 correction_alpha_pos=0.35 correction_alpha_yaw=0.35 "
    "min_stable_frames=3");
  // The same detection without its error of 7.5 is accepted, since a missing reprojection error
  // does not trip that gate.
  const auto observation = doubled.gate_.observation_from_detection(
    parse_json(R"({"id":9,"pnpForward":1,"pnpRight":0,"pnpUp":0,"yaw":3.25})"));
  ASSERT_TRUE(observation);
  EXPECT_EQ(observation->forward(), 2.0);
  EXPECT_EQ(observation->distance(), 2.0);
}

TEST(ObservationGate, ObservationFields)
{
  GateSettings settings;
  settings.vision_yaw_sign = -1.0;
  // The sign is applied before the offset: 30 degrees becomes -30, then +90 gives 60 degrees,
  // about 1.047 rad. The other order would give -120.
  settings.vision_yaw_offset = kPi / 2;
  settings.pnp_forward_scale = 1.5;
  settings.pnp_sideways_scale = 0.5;
  GateFixture fixture(settings);
  const auto observation = fixture.gate_.observation_from_detection(detection(
      R"("pnpForward":2.0,"pnpRight":0.4,"pnpUp":-0.3,"yaw":30,"pitch":"4.5","roll":null,)"
      R"("reprojectionError":1.25,"cameraModel":null)"));
  ASSERT_TRUE(observation);
  EXPECT_EQ(observation->tag_id(), 5);
  EXPECT_EQ(observation->forward(), 3.0);
  EXPECT_EQ(observation->right(), 0.2);
  // Neither scale touches the vertical offset. Forward is 2.0 * 1.5 and right is 0.4 * 0.5.
  EXPECT_EQ(observation->vertical(), -0.3);
  EXPECT_NEAR(observation->yaw_rad(), -30 * kPi / 180 + kPi / 2, 1e-15);
  EXPECT_EQ(observation->pitch_deg(), 4.5);
  EXPECT_EQ(observation->roll_deg(), std::nullopt);
  // Stays as received, without the sign and offset that yaw_rad() includes.
  EXPECT_EQ(observation->yaw_deg(), 30.0);
  // Computed from the scaled offsets 3.0, 0.2 and -0.3, hence the squares 9.0, 0.04 and 0.09.
  EXPECT_DOUBLE_EQ(observation->distance(), std::sqrt(9.0 + 0.04 + 0.09));
  EXPECT_EQ(observation->reprojection_error(), 1.25);
  // A null camera model turns into the text "None", whereas an absent member gives an empty
  // string, as the bare detection below shows.
  EXPECT_EQ(observation->camera_model(), "None");
  EXPECT_EQ(observation->pose_image_source(), "raw");

  const auto bare = fixture.gate_.observation_from_detection(
    without(without(detection(), "cameraModel"), "poseImageSource"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->camera_model(), "");
  EXPECT_EQ(bare->pose_image_source(), "");
}

TEST(ObservationGate, TagIds)
{
  struct Case
  {
    const char * id;  // JSON text; nullptr: no id member
    std::optional<std::int64_t> expected;
  };
  // Fractions are cut toward zero, so -7.9 gives -7 where rounding down would give -8. Text must
  // be a whole number, though blanks around it are accepted: " 7 " converts and "7.0" does not. A
  // null id has no value, while an absent one counts as tag -1.
  const std::vector<Case> cases = {
    {"7.9", 7}, {"-7.9", -7}, {"\"7\"", 7}, {"\" 7 \"", 7}, {"true", 1}, {"null", std::nullopt},
    {"\"x\"", std::nullopt}, {"\"7.0\"", std::nullopt}, {"Infinity", std::nullopt},
    {"[7]", std::nullopt}, {nullptr, -1},
  };
  for (const Case & c : cases) {
    const Value entry = c.id ? parse_json(std::string("{\"id\":") + c.id + "}") : Value::object();
    EXPECT_EQ(detection_tag_id(entry), c.expected) << (c.id ? c.id : "<none>");
  }
}

TEST(ObservationGate, BestObservation)
{
  GateFixture fixture;
  const auto best = [&](const std::string & tags) {
      return fixture.gate_.best_observation(parse_json(tags));
    };
  // Gives a braced list a vector type, which EXPECT_EQ cannot deduce from bare braces. The call's
  // parentheses also keep the commas from splitting the macro's arguments.
  const auto ids = [](const std::vector<std::int64_t> & v) {return v;};

  // A: yaw 9 at 1.0 m (score 0.7) beats B: yaw 0 at 1.5 m (0.75).
  auto [a_wins, none] = best(
    R"([{"id":7,"pnpForward":1.5,"pnpRight":0,"pnpUp":0,"yaw":0},)"
    R"({"id":5,"pnpForward":1.0,"pnpRight":0,"pnpUp":0,"yaw":9}])");
  ASSERT_TRUE(a_wins);
  // Tag 5 is listed second and has the larger yaw, so neither document order nor the smallest yaw
  // alone would pick it.
  EXPECT_EQ(a_wins->tag_id(), 5);
  EXPECT_TRUE(none.empty());

  // Equal scores: the lower error, then a present error before a missing one, then the
  // document order.
  const std::string same = R"("pnpForward":1,"pnpRight":0,"pnpUp":0,"yaw":0)";
  struct Case
  {
    const char * name;
    std::string tags;
    std::int64_t winner;
  };
  // An error of 4.9, just under the limit of 5, still beats a missing one. The last case carries
  // yaw twice, 0 and then 1. Both pass the gate and tag 5 is rejected for its error of 9, so the
  // winner is 7 whichever value is kept. The ranking checks below use entries 2 and 3 by index, so
  // new cases belong at the end.
  const std::vector<Case> cases = {
    {"lower error", "[{\"id\":5," + same + ",\"reprojectionError\":2},{\"id\":7," + same +
      ",\"reprojectionError\":1}]", 7},
    {"present before missing", "[{\"id\":5," + same + "},{\"id\":7," + same +
      ",\"reprojectionError\":4.9}]", 7},
    {"document order", "[{\"id\":9," + same + "},{\"id\":5," + same + "},{\"id\":7," + same +
      "}]", 9},
    {"rejected one is not chosen", "[{\"id\":5," + same + ",\"reprojectionError\":9},{\"id\":7,"
      + same + ",\"yaw\":1}]", 7},
  };
  for (const Case & c : cases) {
    auto [observation, unknown] = best(c.tags);
    ASSERT_TRUE(observation) << c.name;
    EXPECT_EQ(observation->tag_id(), c.winner) << c.name;
  }
  // Every usable one in that order, the rejected one left out.
  const auto ranked = [&](const std::string & tags) {
      std::vector<std::int64_t> order;
      for (const auto & o : fixture.gate_.ranked_observations(parse_json(tags)).first) {
        order.push_back(o.tag_id());
      }
      return order;
    };
  EXPECT_EQ(ranked(cases[2].tags), ids({9, 5, 7}));
  EXPECT_EQ(ranked(cases[3].tags), ids({7}));
  EXPECT_EQ(ranked(
      R"([{"id":7,"pnpForward":1.5,"pnpRight":0,"pnpUp":0,"yaw":0},)"
      R"({"id":5,"pnpForward":1.0,"pnpRight":0,"pnpUp":0,"yaw":9}])"), ids({5, 7}));

  // Earlier calls on this shared fixture have already logged rejections, which would spoil the
  // count below.
  fixture.lines_.clear();
  auto [only_unknown, unknown_ids] = best(
    "[{\"id\":4," + same + "},3,{\"id\":null},{\"id\":\"x\"},{\"id\":4," + same + "},{\"id\":2}]");
  EXPECT_FALSE(only_unknown);
  // Repeated ids are kept, in document order. Tag 2 is reported although it has no pose members,
  // so an entry needs only a convertible id to be listed as unknown.
  EXPECT_EQ(unknown_ids, ids({4, 4, 2}));
  // One rejection line per unmapped entry; the entries whose id does not convert are silent.
  EXPECT_EQ(fixture.lines_.size(), 3u);

  // Input that is not an array gives the same empty result as an empty array, without throwing.
  for (const char * tags : {"{}", "3", "[]", "null"}) {
    auto [observation, unknown] = best(tags);
    EXPECT_FALSE(observation) << tags;
    EXPECT_TRUE(unknown.empty()) << tags;
  }
}

TEST(ObservationGate, MissingIdIsTagMinusOne)
{
  GateFixture fixture;
  // The first sink member, the enabled check, is null here, and the line is still expected to
  // arrive: no check counts as enabled. Lines go into the fixture's vector, although its own gate
  // is not involved yet.
  ObservationGate without_minus_one({}, TagMap{{5, {0, 0, 0}}}, {nullptr, [&](const std::string & l) {
      fixture.lines_.push_back(l);
    }});
  auto [observation, unknown] = without_minus_one.best_observation(
    parse_json(R"([{"pnpForward":1,"pnpRight":0,"pnpUp":0,"yaw":0}])"));
  EXPECT_FALSE(observation);
  EXPECT_EQ(unknown, std::vector<std::int64_t>{-1});
  ASSERT_EQ(fixture.lines_.size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this checks the prefix and
  // leaves the rest of the line open.
  EXPECT_EQ(fixture.lines_[0].rfind("Tag -1: rejected - tag id is not in map; ", 0), 0u);

  // The fixture's own map holds -1, so the same entry is usable there.
  auto [mapped, none] = fixture.gate_.best_observation(
    parse_json(R"([{"pnpForward":1,"pnpRight":0,"pnpUp":0,"yaw":0}])"));
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->tag_id(), -1);
}
