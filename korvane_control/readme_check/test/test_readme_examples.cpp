// The README's examples against what they describe: the tag map table's keys, units and
// defaults against the tag map reader and the vision node; the quick start's example tag map
// against its table of positions; the quick start's settings against the sections of the
// programs that read them; and its parameter file against the odometry node beside the device
// nodes started from it (and, for contrast, a two-motor file, whose silent topics the odometry
// names).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvane_common/conversions.hpp"
#include "korvane_common/text.hpp"
#include "korvane_localization/tag_map.hpp"
#include "korvane_readme_check/readme_compare.hpp"
#include "korvane_readme_check/readme_tables.hpp"
#include "readme_under_test.hpp"
#include "korvane_vision/pipeline_config.hpp"
#include "scatter_fixtures.hpp"

#ifdef KORVANE_README_CHECK_COMPONENTS
#include "control_server_fixture.hpp"
#include "korvane_components/attitude.hpp"
#include "korvane_components/vardo.hpp"
#include "korvane_odometry/odometry_node.hpp"
#include "log_capture.hpp"
#include "nav_msgs/msg/odometry.hpp"
#include "sim_clock.hpp"
#endif

namespace
{

using namespace korvane_readme_check;

constexpr double kPi = 3.14159265358979323846;

using readme_test::lines;
using readme_test::readme;

std::string place(int line)
{
  return "README line " + std::to_string(line) + ": ";
}

// The one table with this first header, or a failure.
const ProseTable * table_headed(const std::string & header)
{
  const auto tables = readme().tables_headed(header);
  EXPECT_EQ(tables.size(), 1u) << "the README should hold one table headed " << header;
  return tables.size() == 1 ? tables.front() : nullptr;
}

// The one fenced block of `language` whose text holds `mark`.
std::optional<std::string> block_holding(const std::string & language, const std::string & mark)
{
  std::vector<std::string> found;
  for (const CodeBlock & block : readme().code_blocks) {
    if (block.language == language && block.text().find(mark) != std::string::npos) {
      found.push_back(block.text());
    }
  }
  EXPECT_EQ(found.size(), 1u) << "the README should hold one " << language << " block with " <<
    mark;
  return found.size() == 1 ? std::optional(found.front()) : std::nullopt;
}

std::string cell(const ProseTable & table, std::size_t row, const std::string & header)
{
  for (std::size_t i = 0; i < table.header.size() && i < table.rows[row].size(); ++i) {
    if (korvane_common::ascii_lower(table.header[i]) == header) {
      return table.rows[row][i];
    }
  }
  return "";
}

// ---- the tag map ---------------------------------------------------------------------------

// A map of 10 rows at 0.5 m a pixel with its origin at (1, 2), and tag files beside it.
class TagSite
{
public:
  TagSite()
  {
    scatter_test::write_pgm(folder_ / "map.pgm", std::vector<std::string>(10, "...."));
    scatter_test::write_text(
      folder_ / "map.yaml", "image: map.pgm\nresolution: 0.5\norigin: [1.0, 2.0, 0.0]\n");
  }

  std::string file(const std::string & text) const
  {
    const std::string path = folder_ / ("site" + std::to_string(++files_) + ".tags.yaml");
    scatter_test::write_text(path, text);
    return path;
  }

  korvane_localization::TagMap tags(const std::string & text) const
  {
    return korvane_localization::read_tag_map(file(text), folder_ / "map.yaml").tags;
  }

  static constexpr double kResolution = 0.5;
  static constexpr double kOriginX = 1.0;
  static constexpr double kOriginY = 2.0;
  static constexpr double kRows = 10.0;

private:
  scatter_test::TempFolder folder_;
  mutable int files_ = 0;
};

// What a value written in the README's unit means in map metres or radians, along x, along y
// or as an angle; none for a unit this check does not know.
enum class Axis { X, Y, Angle, Length };

std::optional<double> meant(const std::string & unit, double written, Axis axis)
{
  if (unit == "map-image pixels" && axis == Axis::X) {
    return TagSite::kOriginX + written * TagSite::kResolution;
  }
  if (unit == "map-image pixels" && axis == Axis::Y) {
    return TagSite::kOriginY + (TagSite::kRows - 1.0 - written) * TagSite::kResolution;
  }
  if ((unit == "m" && axis != Axis::Angle) || (unit == "rad" && axis == Axis::Angle)) {
    return written;
  }
  if (unit == "degrees" && axis == Axis::Angle) {
    return written * kPi / 180.0;
  }
  return std::nullopt;
}

// One key of the tag map: how the reader reads a value in the README's unit, and what the
// README's default must be. Each returns the finding, or nothing.
struct KeyProbe
{
  std::string key;
  std::function<std::optional<std::string>(const TagSite &, const std::string & unit)> read;
  std::function<std::optional<std::string>(const std::string & unit,
    const std::string & default_value)> default_is;
};

std::optional<std::string> expect_near(
  const std::string & what, std::optional<double> expected, std::optional<double> actual)
{
  if (!expected) {
    return what + ": the check knows no such unit";
  }
  if (!actual || std::fabs(*actual - *expected) > 1e-9) {
    return what + ": the reader gives " + (actual ? std::to_string(*actual) : "nothing") +
           ", the README's unit means " + std::to_string(*expected);
  }
  return std::nullopt;
}

std::optional<double> yaw_of(const korvane_localization::TagMap & tags)
{
  return tags.count(1) ? std::optional(tags.at(1).yaw) : std::nullopt;
}

std::optional<std::string> no_unit(const std::string & key, const std::string & unit)
{
  return unit.empty() ? std::nullopt : std::optional("`" + key + "` has no unit, the README says " +
         unit);
}

std::optional<std::string> no_default(const std::string & key, const std::string & written)
{
  return written.empty() ? std::nullopt :
         std::optional("`" + key + "` has no default, the README says " + written);
}

std::vector<KeyProbe> tag_map_probes()
{
  using korvane_localization::read_tag_config;
  const auto position = [](Axis axis) {
      return [axis](const TagSite & site, const std::string & unit) {
               const auto tags = site.tags("tags:\n  - {id: 1, x: 7, y: 3}\n");
               std::optional<double> read;
               if (tags.count(1)) {
                 read = axis == Axis::X ? tags.at(1).x : tags.at(1).y;
               }
               return expect_near(axis == Axis::X ? "x 7" : "y 3",
                 meant(unit, axis == Axis::X ? 7.0 : 3.0, axis), read);
             };
    };
  const auto no_default_of = [](const std::string & key) {
      return [key](const std::string &, const std::string & written) {
               return no_default(key, written);
             };
    };
  return {
    {"tag_size",
      [](const TagSite & site, const std::string & unit) {
        return expect_near("tag_size 0.16", meant(unit, 0.16, Axis::Length),
          read_tag_config(site.file("tag_size: 0.16\n")).size);
      },
      [](const std::string & unit, const std::string & written) {
        // The vision node's size when the file gives none.
        const auto size = korvane_common::try_parse_float(written);
        return expect_near("the default tag size",
          size ? meant(unit, *size, Axis::Length) : std::nullopt,
          korvane_control::PipelineConfig{}.tagSizeMeters);
      }},
    {"tag_family",
      [](const TagSite & site, const std::string & unit) -> std::optional<std::string> {
        if (auto finding = no_unit("tag_family", unit)) {
          return finding;
        }
        const auto family = read_tag_config(site.file("tag_family: tag16h5\n")).family;
        return family == std::optional<std::string>("tag16h5") ? std::nullopt :
               std::optional<std::string>("tag_family tag16h5 is not read as written");
      },
      [](const std::string &, const std::string & written) -> std::optional<std::string> {
        const std::string family = korvane_control::PipelineConfig{}.aprilTagFamily;
        return written == family ? std::nullopt :
               std::optional("the default family is " + family + ", the README says " + written);
      }},
    {"tags",
      [](const TagSite & site, const std::string & unit) -> std::optional<std::string> {
        if (auto finding = no_unit("tags", unit)) {
          return finding;
        }
        return site.tags("tags:\n  - {id: 1, x: 0, y: 0}\n").size() == 1 &&
               site.tags("- {id: 1, x: 0, y: 0}\n").size() == 1 ? std::nullopt :
               std::optional<std::string>("a list under tags, or the file as the list, is not read");
      },
      no_default_of("tags")},
    {"id",
      [](const TagSite & site, const std::string & unit) -> std::optional<std::string> {
        if (auto finding = no_unit("id", unit)) {
          return finding;
        }
        return site.tags("tags:\n  - {id: 7, x: 0, y: 0}\n").count(7) == 1 ? std::nullopt :
               std::optional<std::string>("the tag of id 7 is not stored under 7");
      },
      no_default_of("id")},
    {"x", position(Axis::X), no_default_of("x")},
    {"y", position(Axis::Y), no_default_of("y")},
    {"theta",
      [](const TagSite & site, const std::string & unit) {
        return expect_near("theta 30 (with yaw 60)", meant(unit, 30.0, Axis::Angle),
          yaw_of(site.tags("tags:\n  - {id: 1, x: 0, y: 0, theta: 30, yaw: 60}\n")));
      },
      [](const std::string & unit, const std::string & written) {
        // An entry without theta or yaw.
        const TagSite site;
        const auto heading = korvane_common::try_parse_float(written);
        return expect_near("no theta or yaw",
          heading ? meant(unit, *heading, Axis::Angle) : std::nullopt,
          yaw_of(site.tags("tags:\n  - {id: 1, x: 0, y: 0}\n")));
      }},
    {"yaw",
      [](const TagSite & site, const std::string & unit) {
        return expect_near("yaw 30 without theta", meant(unit, 30.0, Axis::Angle),
          yaw_of(site.tags("tags:\n  - {id: 1, x: 0, y: 0, yaw: 30}\n")));
      },
      no_default_of("yaw")},
  };
}

// The tag map table names each key the reader reads, with the unit the reader takes it in and
// the default the programs use.
TEST(ReadmeExamples, TagMapKeysUnitsAndDefaultsAreTheReaders)
{
  const ProseTable * table = table_headed("Tag map key");
  ASSERT_NE(table, nullptr);
  const TagSite site;
  std::vector<std::string> findings;
  std::set<std::string> listed;
  for (std::size_t i = 0; i < table->rows.size(); ++i) {
    const auto key = sole_code_span(table->rows[i].front());
    const int line = table->row_lines[i];
    if (!key) {
      findings.push_back(place(line) + "the first cell is not one key in backticks");
      continue;
    }
    listed.insert(*key);
    const auto probes = tag_map_probes();
    const auto probe = std::find_if(probes.begin(), probes.end(),
        [&key](const KeyProbe & p) {return p.key == *key;});
    if (probe == probes.end()) {
      findings.push_back(place(line) + "`" + *key + "` is no key the tag map reader reads");
      continue;
    }
    const std::string unit(korvane_common::strip(cell(*table, i, "unit")));
    const std::string written(korvane_common::strip(cell(*table, i, "default")));
    if (const auto finding = probe->read(site, unit)) {
      findings.push_back(place(line) + *finding);
    }
    const auto default_value = sole_code_span(written);
    if (const auto finding = probe->default_is(unit, default_value ? *default_value : written)) {
      findings.push_back(place(line) + *finding);
    }
  }
  for (const KeyProbe & probe : tag_map_probes()) {
    if (listed.count(probe.key) == 0) {
      findings.push_back("the tag map table does not list `" + probe.key + "`");
    }
  }
  EXPECT_TRUE(findings.empty()) << "\n" << lines(findings);
}

// The quick start's example tag map, read with the sample site's map, places its tags where its
// table says.
TEST(ReadmeExamples, ExampleTagMapLiesWhereItsTableSays)
{
  const auto example = block_holding("yaml", "tags:");
  const ProseTable * table = table_headed("Example tag");
  ASSERT_TRUE(example.has_value());
  ASSERT_NE(table, nullptr);
  scatter_test::TempFolder folder;
  scatter_test::write_text(folder / "site.tags.yaml", *example);
  const auto reading = korvane_localization::read_tag_map(
    folder / "site.tags.yaml", std::string(KORVANE_SOURCE_DIR) + "/sample_site/sample_site.yaml");
  EXPECT_EQ(reading.skipped_entries, 0u);
  EXPECT_EQ(reading.tags.size(), table->rows.size());
  for (std::size_t i = 0; i < table->rows.size(); ++i) {
    SCOPED_TRACE(place(table->row_lines[i]));
    const auto id = sole_code_span(table->rows[i].front());
    ASSERT_TRUE(id.has_value());
    const auto tag = reading.tags.find(std::stoll(*id));
    ASSERT_NE(tag, reading.tags.end());
    EXPECT_NEAR(tag->second.x, std::stod(cell(*table, i, "x (m)")), 1e-9);
    EXPECT_NEAR(tag->second.y, std::stod(cell(*table, i, "y (m)")), 1e-9);
    EXPECT_NEAR(tag->second.yaw, std::stod(cell(*table, i, "heading (degrees)")) * kPi / 180.0,
      1e-9);
  }
}

// Each TARVOS_ variable of the quick start's settings is listed by the section of every
// program its table says reads it.
TEST(ReadmeExamples, RunSettingsAreListedByTheProgramsThatReadThem)
{
  const ProseTable * table = table_headed("Setting of the run");
  ASSERT_NE(table, nullptr);
  std::vector<std::string> findings;
  for (std::size_t i = 0; i < table->rows.size(); ++i) {
    const int line = table->row_lines[i];
    for (const std::string & variable : code_spans(table->rows[i].front())) {
      if (variable.rfind("TARVOS_", 0) != 0) {
        continue;
      }
      const std::vector<std::string> readers = code_spans(cell(*table, i, "read by"));
      if (readers.empty()) {
        findings.push_back(place(line) + variable + " names no program that reads it");
      }
      for (const std::string & program : readers) {
        const Unit * unit = readme().unit(program);
        if (unit == nullptr) {
          findings.push_back(place(line) + "`" + program + "` has no section");
        } else if (listed_variables(*unit).count(variable) == 0) {
          findings.push_back(
            place(line) + "the section of `" + program + "` does not list " + variable);
        }
      }
    }
  }
  EXPECT_TRUE(findings.empty()) << "\n" << lines(findings);
}

#ifdef KORVANE_README_CHECK_COMPONENTS

using korvane_control::testing::ControlServer;
using namespace std::chrono_literals;

// The robot's control_server with the device nodes of a parameter file, and the odometry node
// on an executor of its own with a node that reads /odom and plays the clock.
class OdometryBesideDevices
{
public:
  OdometryBesideDevices(const std::string & params_file, std::vector<rclcpp::Parameter> odometry)
  : server_(params_file)
  {
    server_.initialize(&korvane_control::Vardo::initialize);
    server_.initialize(&korvane_control::Imu::initialize);
    server_.start();
    reader_ = std::make_shared<rclcpp::Node>("readme_example_reader");
    odom_sub_ = reader_->create_subscription<nav_msgs::msg::Odometry>(
      "/odom", rclcpp::QoS(10), [this](const nav_msgs::msg::Odometry &) {++odometry_count_;});
    sim_ = std::make_unique<korvane_control::testing::SimClock>(*reader_);
    node_ = std::make_shared<korvane_control::XWheelOdometryNode>(
      rclcpp::NodeOptions().parameter_overrides(odometry));
    executor_.add_node(reader_);
    executor_.add_node(node_);
  }

  ~OdometryBesideDevices()
  {
    executor_.remove_node(node_);
    executor_.remove_node(reader_);
    server_.release_nodes();
  }

  // Spins the odometry until `done` holds or `limit` passes.
  bool spin_until(const std::function<bool()> & done, std::chrono::milliseconds limit = 10s)
  {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      executor_.spin_some();
      if (done()) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Moves the odometry's simulated clock to `seconds` and lets two timer periods pass.
  void at(double seconds)
  {
    const std::int64_t target = sim_->send(seconds);
    EXPECT_TRUE(spin_until([&] {return node_->now().nanoseconds() == target;}));
    spin_until([] {return false;}, 100ms);
  }

  int odometry_count() const {return odometry_count_;}

private:
  ControlServer server_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  rclcpp::Node::SharedPtr reader_;
  rclcpp::Subscription<nav_msgs::msg::Odometry>::SharedPtr odom_sub_;
  std::unique_ptr<korvane_control::testing::SimClock> sim_;
  std::shared_ptr<korvane_control::XWheelOdometryNode> node_;
  int odometry_count_ = 0;
};

TEST(ReadmeExamples, OdometryPublishesBesideTheDeviceNodesOfTheParameterFile)
{
  const auto example = block_holding("yaml", "control_server:");
  ASSERT_TRUE(example.has_value());
  scatter_test::TempFolder folder;
  scatter_test::write_text(folder / "params.yaml", *example);
  korvane_control::testing::RosSession ros;
  OdometryBesideDevices robot(folder / "params.yaml", {});
  EXPECT_TRUE(robot.spin_until([&] {return robot.odometry_count() > 0;}));
}

// The README's earlier example: two motors, the second in absolute mode, so that odometry
// waits for the encoders of ports 1 to 3 for ever, and now says so.
TEST(ReadmeExamples, OdometryNamesTheSilentTopicsOfATwoMotorFile)
{
  korvane_control::testing::RosSession ros;
  korvane_control::testing::LogCapture log;
  OdometryBesideDevices robot(
    korvane_control::testing::fixture_path("two_motors_one_absolute.yaml"),
    {rclcpp::Parameter("use_sim_time", true)});
  robot.at(100.0);
  robot.spin_until([] {return false;}, 500ms);  // the device topics deliver
  robot.at(103.5);
  EXPECT_EQ(robot.odometry_count(), 0);
  EXPECT_EQ(log.texts("odometry", RCUTILS_LOG_SEVERITY_WARN), std::vector<std::string>{
    "no estimate yet: nothing on /drive/m_1/encoder, /drive/m_2/encoder, /drive/m_3/encoder "
    "for 3.5 s"});
}

#endif

}  // namespace
