// Pipeline configuration documents of the vision node, applied one after another as the node
// applies them (the input's documents are split at NUL bytes). After each the stage list holds
// stage names only, each once, the stage flags say which stages are listed, and the numbers
// the stages clamp are no NaN.
#include <cmath>
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "korvane_vision/pipeline_config.hpp"

namespace kc = korvane_control;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  kc::PipelineSettings settings;
  // Every other input runs as if a tag map fixed the tag family and size.
  settings.tagConfigFromTagMap = size % 2 == 1;
  const kc::PipelineConfig defaults;
  for (const std::string & document :
    korvane_fuzz::split_at_nul(korvane_fuzz::as_text(data, size)))
  {
    settings.onParams(document);
    const kc::PipelineConfig & c = settings.config;
    std::set<std::string> seen;
    for (const std::string & stage : c.pipeline) {
      FUZZ_CHECK(kc::isStageName(stage), "not a stage: " + stage);
      FUZZ_CHECK(seen.insert(stage).second, "listed twice: " + stage);
    }
    FUZZ_CHECK(c.resizeEnabled == kc::hasStage(c.pipeline, "resize"), "resize flag");
    FUZZ_CHECK(c.blurEnabled == kc::hasStage(c.pipeline, "blur"), "blur flag");
    FUZZ_CHECK(c.thresholdEnabled == kc::hasStage(c.pipeline, "threshold"), "threshold flag");
    FUZZ_CHECK(c.hsvEnabled == kc::hasStage(c.pipeline, "hsvThreshold"), "hsv flag");
    FUZZ_CHECK(c.morphEnabled == kc::hasStage(c.pipeline, "morph"), "morph flag");
    FUZZ_CHECK(c.aprilTagEnabled == kc::hasStage(c.pipeline, "aprilTag"), "aprilTag flag");
    FUZZ_CHECK(kc::hasStage(c.pipeline, "colorSpace") || c.colorSpace == "original",
      "a colour space without its stage");
    FUZZ_CHECK(!std::isnan(c.resizeFx) && !std::isnan(c.resizeFy), "resize factor NaN");
    if (settings.tagConfigFromTagMap) {
      FUZZ_CHECK(c.tagSizeMeters == defaults.tagSizeMeters &&
        c.aprilTagFamily == defaults.aprilTagFamily, "the tag map's family or size changed");
    } else {
      FUZZ_CHECK(c.tagSizeMeters >= 0.01 && c.tagSizeMeters <= 2.0, "tag size out of range");
    }
  }
  return 0;
}
