// Every reader of outside text, each given one line or value of 1 MiB: the files and texts,
// a run of the reader, and the outcome it must give, shared by the table test and the
// benchmark of the readers' times (which also times them on a quarter of that length).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_common/leading_number.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/yaml_reader.hpp"
#include "korvane_driver/kestro_usb.hpp"
#include "korvane_localization/map_description_lines.hpp"
#include "korvane_localization/observation_gate.hpp"
#include "korvane_localization/tag_map.hpp"
#include "korvane_localization/value_readers.hpp"
#include "korvane_overhead_view/calibration.hpp"
#include "korvane_route_builders/command_line.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/waypoints.hpp"
#include "korvane_route_follower/route_graph.hpp"
#include "korvane_vision/camera_model.hpp"
#include "korvane_vision/pipeline_config.hpp"
#include "rclcpp/rclcpp.hpp"

namespace korvane_long_inputs
{

// The length of the long line or value.
inline constexpr std::size_t kLong = std::size_t{1} << 20;

// One reader on one long input. `files` are written into the case's folder before `run`,
// which reads them (or its texts) and describes what the reader gave. The parameter files and
// ROS arguments are read by the client library (rcl on the robot), not by this package: their
// times are shown without a bound.
struct LongInput
{
  // The benchmark picks cases by searching this name for its arguments. Cases of one reader share
  // the name, so one word selects them together.
  std::string reader;
  // Tells apart the cases that share a reader's name; it is printed beside it and plays no part in
  // the picking.
  std::string input;
  // Pairs of file name and content, the name relative to the case's folder. Empty for a reader
  // that takes its text from memory.
  std::vector<std::pair<std::string, std::string>> files;
  // Called several times on the same files, so a run must leave them as they are and start from
  // fresh state. It outlives long_inputs(), so it has to own each text it uses and may not refer
  // to that function's locals.
  std::function<std::string(const std::string & folder)> run;
  // Compared byte for byte with what `run` returns. It is built for the length of its own case,
  // since counts and sizes in it change with the length.
  std::string expected;
  // False takes only the growth ratio out of the verdict; the answers are still compared with
  // `expected`.
  bool bounded = true;
};

// Adds whole pieces until the text has at least `length` bytes, so a list never ends inside an
// item. The result can be longer by up to one byte less than a piece: "1, " for 1048576 bytes
// takes 349526 pieces, 1048578 bytes. An expected count must therefore come from the size of the
// result, not from `length`. An empty piece would loop forever for any length above zero.
inline std::string repeated(const std::string & piece, std::size_t length)
{
  std::string text;
  // The last piece may run past `length`, so room for one more piece spares a reallocation of the
  // whole text.
  text.reserve(length + piece.size());
  while (text.size() < length) {
    text += piece;
  }
  return text;
}


// Replaces a file that is already there and writes the bytes unchanged, so sizes in the expected
// outcomes hold. The folder must exist: opening a stream creates the file but no directories.
inline void write_file(const std::string & path, const std::string & text)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The first line of a text, cut to 48 bytes, for outcomes that hold a reader's message.
inline std::string gist(const std::string & text)
{
  // Without a line break find() gives npos, and substr() then takes the whole text.
  std::string line = text.substr(0, text.find('\n'));
  // The "..." comes on top of the 48 bytes. In "integer out of range: '777..." the words and the
  // quote take 23 bytes, which leaves 25 digits; the expected texts are written out to that count.
  return line.size() > 48 ? line.substr(0, 48) + "..." : line;
}

// The outcome of a reader that returns a value or throws a ValueError or FileError.
template<typename Read>
std::string value_or_error(Read && read)
{
  // An exception that is not a korvane_common::Error passes through to the caller instead of
  // becoming an outcome.
  try {
    return read();
  } catch (const korvane_common::Error & error) {
    // The prefix is added after the cut, so it takes nothing from the 48 bytes of the message.
    return "error: " + gist(error.what());
  }
}

// Describes a value by its kind and, for texts and lists, its size, which keeps the expected
// outcomes short for a value of 1 MiB and still shows a reader that dropped part of it.
inline std::string kind_of(const korvane_common::Value & value)
{
  if (value.is_string()) {
    // Takes the size through a reference: a copy of the long text here would be counted in the
    // reader's time.
    return "text of " + std::to_string(value.get_ref<const std::string &>().size()) + " bytes";
  }
  if (value.is_array()) {
    return "list of " + std::to_string(value.size());
  }
  // Separates reals from integers, so a number read as the wrong kind gives a different outcome
  // even when its value is equal.
  if (value.is_number_float()) {
    return "real " + korvane_common::double_text(value.get<double>());
  }
  // What remains, such as integers, booleans, null and objects, is shown as its JSON text, cut
  // like a message.
  return gist(value.dump());
}

// An overflow to infinity is a value here and prints as "inf", so it stays distinct from a reader
// that gave no number.
inline std::string optional_number(const std::optional<double> & value)
{
  return value ? korvane_common::double_text(*value) : "nothing";
}

// A node named control_server given the arguments, as the robot starts one; its parameter
// `name` (as text) or the error the client library raised.
inline std::string node_with_arguments(const std::vector<std::string> & arguments,
  const std::string & name)
{
  // The node is created in the default context, so rclcpp::init() must have run before a case that
  // comes here; the benchmark calls it ahead of its first run.
  try {
    rclcpp::NodeOptions options;
    // These arguments belong to this node alone. They need their own "--ros-args" for the client
    // library to parse what follows as ROS arguments.
    options.arguments(arguments);
    auto node = std::make_shared<rclcpp::Node>("control_server", options);
    // The node never declares the parameter, so it is looked up among the overrides, which hold
    // what the arguments and parameter files supplied.
    const auto overrides = node->get_node_parameters_interface()->get_parameter_overrides();
    const auto found = overrides.find(name);
    if (found == overrides.end()) {
      // Also the expected outcome of cases that set something other than `name`: it shows that the
      // node started with the long argument.
      return "node without " + name;
    }
    const rclcpp::ParameterValue & value = found->second;
    // A string array is measured in items, any other type by the bytes of its text form, which for
    // a string is the string itself.
    const std::string size = value.get_type() == rclcpp::PARAMETER_STRING_ARRAY ?
      std::to_string(value.get<std::vector<std::string>>().size()) + " items" :
      std::to_string(rclcpp::to_string(value).size()) + " bytes";
    return "node with " + name + ", " + rclcpp::to_string(value.get_type()) + " of " + size;
  } catch (const std::exception & error) {
    // Catches std::exception, wider than value_or_error does, because the client library's errors
    // are not korvane_common errors.
    return "error: " + gist(error.what());
  }
}

// The cases, with lines or values of `length` bytes.
inline std::vector<LongInput> long_inputs(std::size_t length = kLong)
{
  namespace kc = korvane_common;
  namespace kr = korvane_route_builders;
  namespace kl = korvane_localization;
  // The benchmark pairs the cases of two lengths by their index, so the number and order of cases
  // must not depend on `length`.
  std::vector<LongInput> cases;
  const auto add = [&cases](LongInput c) {cases.push_back(std::move(c));};
  const auto bytes = [](std::size_t n) {return std::to_string(n) + " bytes";};
  // The long texts, made once here: the runs that read them make no copy of their own.
  const std::string digits(length, '7');
  // "0." and digits: a real whose value is a plain one.
  const std::string long_real = "0." + std::string(length, '5');
  // One unbroken word, for names, keys, plain text and options.
  const std::string word(length, 'w');
  // In YAML \N is U+0085 and \_ is U+00A0, two bytes each in UTF-8. With the x a piece is 5 bytes
  // both before and after reading, so the expected size is simply that of the source.
  const std::string escapes = repeated("\\N\\_x", length);  // 5 bytes each once read
  // Each piece ends in a separator, so the texts built from this list close it with one more item:
  // size / 3 + 1 items, 349527 at the full length.
  const std::string yaml_list = repeated("1, ", length);
  const std::string json_list = repeated("1,", length);
  const std::string device_list = repeated("a, ", length);
  // The shape of a base-60 integer in YAML 1.1. The typing case expects it back as text.
  const std::string base60 = "1:" + digits;

  // The shared value text library: YAML, JSON and number text.
  for (const auto & [input, text, expected] :
    std::vector<std::tuple<std::string, std::string, std::string>>{
      {"plain integer value", "a: " + digits,
        "error: integer out of range: '7777777777777777777777777..."},
      {"plain real value", "a: " + long_real, "real 0.5555555555555556"},
      {"plain text value", "a: " + word, "text of " + bytes(length)},
      {"double-quoted value with escapes", "a: \"" + escapes + "\"",
        "text of " + bytes(escapes.size())},
      {"flow list on one line", "a: [" + yaml_list + "1]",
        "list of " + std::to_string(yaml_list.size() / 3 + 1)},
      // yaml-cpp, as YAML itself, takes a key without "?" of at most 1024 characters.
      {"key", word + ": 1", "error: " + gist("yaml-cpp: error at line 1, column " +
        std::to_string(length + 1) + ": illegal map value")},
    })
  {
    // The text is copied into the closure by an init-capture: a structured binding cannot be
    // captured by name in C++17, and the tuple it refers to is gone once the loop ends.
    add({"parse_yaml", input, {},
        [text = text](const std::string &) {
          return value_or_error([&] {
              const kc::Value doc = kc::parse_yaml(text);
              // The texts wrap the value in a map with one key, which is taken off here so that
              // the outcome describes the long value itself.
              return kind_of(doc.is_object() && doc.size() == 1 ? doc.begin().value() : doc);
            });
        }, expected});
  }
  // Here the long value is the whole document, so nothing has to be unwrapped. So many sevens
  // exceed a double as well as a 64-bit integer, hence the overflow error. The list has size / 2 +
  // 1 items, 524289 at the full length.
  for (const auto & [input, text, expected] :
    std::vector<std::tuple<std::string, std::string, std::string>>{
      {"integer", digits, "error: number overflow parsing '77777777777777777777777..."},
      {"real", long_real, "real 0.5555555555555556"},
      {"string", "\"" + word + "\"", "text of " + bytes(length)},
      {"list on one line", "[" + json_list + "1]",
        "list of " + std::to_string(json_list.size() / 2 + 1)},
    })
  {
    add({"parse_json", input, {},
        [text = text](const std::string &) {
          return value_or_error([&] {return kind_of(kc::parse_json(text));});
        }, expected});
  }
  add({"number text", "integer digits", {},
      [digits](const std::string &) {
        // The two families treat overflow differently: try_parse_float gives infinity for the
        // digits, leading_double gives nothing. The expected text fixes both answers, followed in
        // each pair by that of the integer reader.
        return optional_number(kc::try_parse_float(digits)) + ", " +
        (kc::try_parse_int(digits) ? "an integer" : "no integer") + ", " +
        optional_number(kc::leading_double(digits)) + ", " +
        (kc::leading_int(digits) ? "a leading integer" : "no leading integer");
      }, "inf, no integer, nothing, no leading integer"});
  add({"number text", "real digits", {},
      [long_real](const std::string &) {
        // For a real in range both readers must give the same double, rounded from all the digits.
        return optional_number(kc::try_parse_float(long_real)) + ", " +
        optional_number(kc::leading_double(long_real));
      }, "0.5555555555555556, 0.5555555555555556"});
  add({"plain scalar typing", "integer, real and base-60 digits", {},
      [digits, long_real, base60](const std::string &) {
        // Only the integer is expected to throw, so only it is wrapped; an error from either of
        // the other two would leave the run as an exception.
        return value_or_error([&] {return kind_of(kc::type_plain_scalar(digits));}) + ", " +
        kind_of(kc::type_plain_scalar(long_real)) + ", " +
        kind_of(kc::type_plain_scalar(base60));
      }, "error: integer out of range: '7777777777777777777777777..., "
      "real 0.5555555555555556, text of " + bytes(base60.size())});

  // The route builders' readers: map description, waypoint file, command line.
  const std::string image = "P5\n2 2\n255\n\x00\xff\x80\xff";
  // The first text puts the digits after "0.0", giving 0.0777... and not 0.777.... The last uses
  // the long word as a file name, which no file in the folder has, so the load has to fail.
  for (const auto & [input, text, expected] :
    std::vector<std::tuple<std::string, std::string, std::string>>{
      {"resolution digits", "image: map.pgm\norigin: [0, 0, 0]\nresolution: 0.0" + digits,
        "resolution 0.07777777777777778"},
      {"origin list on one line", "image: map.pgm\nresolution: 0.05\norigin: [" +
        yaml_list + "1]", "resolution 0.05"},
      {"image name", "resolution: 0.05\norigin: [0, 0, 0]\nimage: " + word,
        "ERROR: map image not found: "},
    })
  {
    add({"load_map_yaml", input, {{"map.pgm", image}, {"map.yaml", text}},
        [](const std::string & folder) {
          std::ostringstream err;
          const auto description = kr::load_map_yaml(folder + "/map.yaml", err);
          if (!description) {
            // The message goes on with the path of a temporary folder that differs from run to
            // run, so it is cut where the folder begins.
            return err.str().substr(0, err.str().find(folder));
          }
          return "resolution " + kc::double_text(description->resolution);
        }, expected});
  }
  // The real coordinate is "1" followed by "0.555...", so it reads as 10.555.... The first case
  // expects the reader to report a warning and return no entries rather than throw.
  for (const auto & [input, text, expected] :
    std::vector<std::tuple<std::string, std::string, std::string>>{
      {"integer coordinate", "waypoints:\n  - {name: w, x: " + digits + ", y: 2}\n",
        "WARNING: failed to load waypoints (integer out of range), 0 entries"},
      {"real coordinate", "waypoints:\n  - {name: w, x: 1" + long_real + ", y: 2}\n",
        "1 entries"},
      {"name", "waypoints:\n  - {name: " + word + ", x: 1, y: 2}\n", "1 entries"},
    })
  {
    add({"read_waypoint_file", input, {{"site.points.yaml", text}},
        [](const std::string & folder) {
          std::ostringstream err;
          const auto file = kr::read_waypoint_file(folder + "/site.points.yaml", err);
          std::string outcome = std::to_string(file.entries.size()) + " entries";
          // Looks for the reason alone, since the rest of the warning is not part of the outcome.
          if (err.str().find("integer out of range") != std::string::npos) {
            outcome = "WARNING: failed to load waypoints (integer out of range), " + outcome;
          }
          return outcome;
        }, expected});
  }
  // Both negative values begin with a dash like an option, so they also check that the parser
  // takes them as the value of the option before them. Each case passes --map-yaml, which leaves
  // the long argument as the only possible cause of a refusal.
  for (const auto & [input, args, expected] :
    std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
      {"negative real value", {"--map-yaml", "m", "--spacing", "-0." + digits},
        "spacing -0.7777777777777778"},
      {"negative integer value", {"--map-yaml", "m", "--seed", "-" + digits},
        "status 2: argument --seed: invalid int value: '-7777777777..."},
      {"text value", {"--map-yaml", word}, "map_yaml of " + bytes(length)},
      {"unknown option", {"--map-yaml", "m", "-" + word},
        "status 2: unrecognized arguments: -wwwwwwwwwwwwwwwwwwwwwww..."},
    })
  {
    add({"command line", input, {},
        [args = args](const std::string &) {
          // A new parser for each run: its set-up is timed too, but costs the same at both
          // lengths.
          kr::CommandLineParser parser("route_builder", "Builds a route graph.", "");
          parser.add(kr::text_option("--map-yaml", "PATH", "Path to map YAML file", true));
          parser.add(kr::real_option("--spacing", "M", "Node spacing", 0.5));
          parser.add(kr::integer_option("--seed", "N", "Random seed", 7));
          std::ostringstream out;
          std::ostringstream err;
          const kr::ParseOutcome outcome = parser.parse(args, out, err);
          if (!outcome.options) {
            const std::string text = err.str();
            // Other text may precede the error on the stream. The outcome starts after the marker,
            // whose length is the 7 added below, or at the beginning if there is no marker.
            const std::size_t at = text.find("error: ");
            return "status " + std::to_string(outcome.exit_status) + ": " +
            gist(at == std::string::npos ? text : text.substr(at + 7));
          }
          // The size is checked first because the text case has just two arguments. A --seed value
          // accepted by mistake would fall through to the map_yaml outcome and fail the
          // comparison.
          if (args.size() > 2 && args[2] == "--spacing") {
            return "spacing " + kc::double_text(*outcome.options->real("spacing"));
          }
          return "map_yaml of " + std::to_string(outcome.options->text("map_yaml")->size()) +
          " bytes";
        }, expected});
  }

  // The route follower's graph file.
  const std::string point_feature =
    "{\"type\": \"Feature\", \"properties\": {\"id\": 0}, \"geometry\": {\"type\": \"Point\", "
    "\"coordinates\": [";
  // Each feature carries id 0, so however many fit on the line, the graph ends up with one node.
  // point_feature stops inside the coordinates, and each text closes the brackets itself.
  for (const auto & [input, text, expected] :
    std::vector<std::tuple<std::string, std::string, std::string>>{
      {"coordinate digits", "{\"type\": \"FeatureCollection\", \"features\": [" + point_feature +
        long_real + ", 2]}}]}", "1 nodes"},
      {"features on one line", "{\"type\": \"FeatureCollection\", \"features\": [" +
        repeated(point_feature + "1, 2]}}, ", length) + point_feature + "1, 2]}}]}", "1 nodes"},
    })
  {
    // The graph is read from its file inside the run, so the time covers opening and reading the
    // file as well as parsing it.
    add({"RouteGraph", input, {{"graph.geojson", text}},
        [](const std::string & folder) {
          return value_or_error([&] {
              return std::to_string(
                korvane_route_follower::RouteGraph(folder + "/graph.geojson").node_count()) +
              " nodes";
            });
        }, expected});
  }

  // The tag localization's tag map, map description and vision document readers.
  const std::string map_yaml = "resolution: 0.05\norigin: [1, 2, 0]\n";
  // The same file goes through the YAML reader and the line reader, which may rightly differ: the
  // entry in braces gives one tag by YAML and none by lines.
  for (const auto & [input, text, expected] :
    std::vector<std::tuple<std::string, std::string, std::string>>{
      // Too long for an integer: the line parser reads the file, and skips the entry whose
      // coordinate is no finite number.
      {"integer coordinate", "tags:\n  - id: 1\n    x: " + digits + "\n    y: 2\n"
        "  - id: 2\n    x: 1\n    y: 2\n", "tags 1, tags 1 by lines"},
      {"real coordinate", "tags:\n  - {id: 1, x: " + long_real + ", y: 2}\n",
        "tags 1, tags 0 by lines"},
      {"tag size", "tag_size: 0." + digits + "\ntags: []\n", "size 0.7777777777777778, "
        "size 0.7777777777777778 by lines"},
      {"line of text", word + "\n", "tags 0, tags 0 by lines"},
    })
  {
    add({"tag map readers", input, {{"site.tags.yaml", text}, {"site.yaml", map_yaml}},
        [](const std::string & folder) {
          const std::string tags = folder + "/site.tags.yaml";
          const kl::TagConfig config = kl::read_tag_config(tags);
          const kl::TagConfig lines = kl::read_tag_config_lines(tags);
          // Only the tag size case sets a size, and it has no tags to count. Testing either
          // reader's size makes a size that just one of them found show up as "nothing" beside the
          // other.
          if (config.size || lines.size) {
            return "size " + optional_number(config.size) + ", size " +
            optional_number(lines.size) + " by lines";
          }
          // The line reader is handed the map geometry, while read_tag_map gets the path of the
          // map description.
          const kl::MapGeometry geometry = kl::map_geometry_from_yaml(folder + "/site.yaml");
          return "tags " + std::to_string(kl::read_tag_map(tags, folder + "/site.yaml").tags.size()) +
          ", tags " + std::to_string(kl::read_tag_map_lines(tags, geometry).tags.size()) +
          " by lines";
        }, expected});
  }
  // However many numbers the origin line holds, the expected origin has three. A missing key gives
  // "nothing" for its own field and leaves the others alone, as does an image height too long for
  // an integer.
  for (const auto & [input, text, expected] :
    std::vector<std::tuple<std::string, std::string, std::string>>{
      {"origin numbers on one line", "resolution: 0.05\norigin: [" + repeated("1.5, ", length) +
        "]\nimage: map.pgm\n", "resolution 0.05, origin of 3, height 2"},
      {"origin digits", "origin: [" + digits + ", 2, 0]\nimage: map.pgm\n",
        "resolution nothing, origin of 3, height 2"},
      {"image header", "image: tall.pgm\nresolution: 0." + digits + "\n",
        "resolution 0.7777777777777778, origin nothing, height nothing"},
    })
  {
    // All three files are written for each case; the `image` line of the case's text decides which
    // picture the height comes from.
    add({"map description lines", input,
        {{"map.pgm", image}, {"tall.pgm", "P5\n2 " + digits + "\n255\n"}, {"map.yaml", text}},
        [](const std::string & folder) {
          const kl::MapScalars scalars = kl::read_scalar_yaml(folder + "/map.yaml");
          const auto height = kl::pgm_height_from_yaml(folder + "/map.yaml");
          return "resolution " + optional_number(scalars.resolution) + ", origin " +
          (scalars.origin ? "of " + std::to_string(scalars.origin->size()) : "nothing") +
          ", height " + (height ? std::to_string(*height) : "nothing");
        }, expected});
  }
  // The long id is already refused by parse_json, so the gate is never asked. In the long list no
  // entry can match: the gate's map holds tag 3 alone, the entries have id 9, and the last one has
  // no id.
  for (const auto & [input, text, expected] :
    std::vector<std::tuple<std::string, std::string, std::string>>{
      {"tag id digits", "{\"tags\": [{\"id\": " + digits + ", \"forward\": 1}]}",
        "error: number overflow parsing '77777777777777777777777..."},
      {"tag list on one line", "{\"tags\": [" + repeated("{\"id\": 9}, ", length) + "{}]}",
        "no observation"},
    })
  {
    add({"vision documents", input, {},
        [text = text](const std::string &) {
          return value_or_error([&] {
              // Default settings and a map of one tag are enough, since the gate is expected to
              // find nothing.
              const kl::ObservationGate gate(kl::GateSettings{}, kl::TagMap{{3, {1.0, 2.0, 0.0}}});
              const kc::Value doc = kc::parse_json(text);
              return std::string(gate.best_observation(doc.at("tags")).first ? "an observation" :
              "no observation");
            });
        }, expected});
  }
  add({"environment numbers", "variable value", {},
      [long_real](const std::string &) {
        ::setenv("KORVANE_LONG_INPUT", long_real.c_str(), 1);
        // The fallback 9.0 differs from the expected number, so the outcome shows that the
        // variable was read and not replaced. The variable is process-wide, so it is removed
        // straight after the call.
        const double value = kl::env_float("KORVANE_LONG_INPUT", 9.0);
        ::unsetenv("KORVANE_LONG_INPUT");
        return kc::double_text(value);
      }, "0.5555555555555556"});

  // The vision node's pipeline documents and calibration, the bird's-eye calibration.
  for (const auto & [input, text, expected] :
    std::vector<std::tuple<std::string, std::string, std::string>>{
      {"number digits", "{\"blurKernel\": " + digits + ", \"pipeline\": [\"blur\"]}",
        "1 stages"},
      {"stage list on one line", "{\"pipeline\": [" + repeated("\"blur\", ", length) +
        "\"resize\"]}", "2 stages"},
    })
  {
    // A stage named many times counts once: thousands of "blur" and one "resize" make 2 stages.
    // The oversized kernel number must not cost the document its stage list.
    add({"pipeline documents", input, {},
        [text = text](const std::string &) {
          // New settings for each run, so stages from an earlier run cannot add to the count.
          korvane_control::PipelineSettings settings;
          settings.onParams(text);
          return std::to_string(settings.config.pipeline.size()) + " stages";
        }, expected});
  }
  // Ends inside the list of matrix entries, so each case supplies the entries and the closing
  // bracket.
  const std::string matrix =
    "image_width: 640\nimage_height: 480\ncamera_matrix:\n  rows: 3\n  cols: 3\n  data: [";
  const std::string distortion = "distortion_coefficients:\n  data: [";
  for (const auto & [input, text, expected] :
    std::vector<std::tuple<std::string, std::string, std::string>>{
      {"matrix entry digits", matrix + "500." + digits + ", 0, 320, 0, 500, 240, 0, 0, 1]\n" +
        distortion + "0, 0, 0, 0, 0]\n", "kept, kept"},
      {"camera name", "camera_name: " + word + "\n" + matrix +
        "500, 0, 320, 0, 500, 240, 0, 0, 1]\n" + distortion + "0, 0, 0, 0, 0]\n", "kept, kept"},
      // Neither reader takes more than 14 coefficients.
      {"distortion list on one line", matrix + "500, 0, 320, 0, 500, 240, 0, 0, 1]\n" +
        distortion + repeated("0.01, ", length) + "0]\n", "not kept, not kept"},
      {"line of text", word + "\n", "not kept, not kept"},
    })
  {
    // Two separate readers take the same file, and the outcome gives the answer of each, the
    // camera model's first.
    add({"camera calibration", input, {{"camera_calibration.yaml", text}},
        [](const std::string & folder) {
          const std::string path = folder + "/camera_calibration.yaml";
          // A new camera each run, so calibrationLoaded cannot still be set from an earlier file.
          korvane_control::CameraModel camera;
          camera.loadCameraCalibrationFromFile(path);
          return std::string(camera.calibrationLoaded ? "kept" : "not kept") + ", " +
          (korvane_control::_load_calibration(path) ? "kept" : "not kept");
        }, expected});
  }

  // The parameter files and arguments of the client library, as the robot's nodes get them.
  for (const auto & [input, text, expected] :
    std::vector<std::tuple<std::string, std::string, std::string>>{
      {"text value", "control_server:\n  ros__parameters:\n    v: " + word + "\n",
        "node with v, string of " + bytes(length)},
      // Too long for a 64-bit integer or a finite real: rcl keeps the text.
      {"integer value", "control_server:\n  ros__parameters:\n    v: " + digits + "\n",
        "node with v, string of " + bytes(length)},
      {"device list on one line", "control_server:\n  ros__parameters:\n    v: [" +
        device_list + "b]\n",
        "node with v, string_array of " + std::to_string(device_list.size() / 3 + 1) + " items"},
    })
  {
    // The texts put the parameter under control_server, which must stay the name of the node made
    // in node_with_arguments, or the override would not reach it. The final false takes these
    // cases out of the growth bound.
    add({"parameter file", input, {{"params.yaml", text}},
        [](const std::string & folder) {
          return node_with_arguments({"--ros-args", "--params-file", folder + "/params.yaml"}, "v");
        }, expected, false});
  }
  // Only the first case sets v. The other three use the long word as a parameter name, a remapping
  // source and a logger name, and expect a node that starts without v.
  for (const auto & [input, args, expected] :
    std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
      {"parameter value", {"--ros-args", "-p", "v:=" + word},
        "node with v, string of " + bytes(length)},
      {"parameter name", {"--ros-args", "-p", word + ":=1"}, "node without v"},
      {"remapping", {"--ros-args", "-r", word + ":=b"}, "node without v"},
      {"log level", {"--ros-args", "--log-level", word + ":=info"}, "node without v"},
    })
  {
    add({"ROS arguments", input, {},
        [args = args](const std::string &) {return node_with_arguments(args, "v");}, expected,
        false});
  }

  // The distance sensor's USB byte stream: a text line keeps its first 2048 bytes.
  add({"USB sensor stream", "text line", {},
      [stream_bytes = word + "\nOK\n"](const std::string &) {
        // Both counters are local to the run and filled by the line callback. They are read right
        // after consume(), so the lines have to be delivered within that call.
        std::size_t lines = 0;
        std::size_t longest = 0;
        korvane_driver::KestroUsbStream stream([](const korvane_driver::KestroUsbFrame &) {},
          [&](const std::string & line) {
            ++lines;
            longest = std::max(longest, line.size());
          });
        stream.consume(reinterpret_cast<const unsigned char *>(stream_bytes.data()),
          stream_bytes.size());
        // Two lines show that the rest of the cut line is dropped rather than delivered as further
        // lines, and that the stream picks up again at the short "OK" line after it.
        return std::to_string(lines) + " lines, longest " + std::to_string(longest);
      }, "2 lines, longest 2048"});
  return cases;
}

}  // namespace korvane_long_inputs
