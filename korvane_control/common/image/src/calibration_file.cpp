#include "korvane_common/calibration_file.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <string_view>

#include "korvane_common/conversions.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/image_codec.hpp"
#include "korvane_common/text.hpp"
#include "korvane_common/yaml_reader.hpp"

namespace korvane_common
{
namespace
{

// The text without its lines that begin with "%YAML" (each with its line break): OpenCV's
// header line, which a YAML reader refuses.
std::string without_yaml_directives(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, next - start);
    if (line.rfind("%YAML", 0) != 0) {
      out.append(line);
    }
    start = next;
  }
  return out;
}

// The text without its "!!" tags: two exclamation marks and the run of non-blank characters
// after them (at least one). "!!opencv-matrix" then leaves a plain key over the indented
// mapping below it. Blanks are those of is_blank, the line break included.
std::u32string without_tags(const std::u32string & text)
{
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == U'!' && i + 2 < text.size() && text[i + 1] == U'!' && !is_blank(text[i + 2])) {
      i += 2;
      while (i < text.size() && !is_blank(text[i])) {
        ++i;
      }
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

// Why the file gives nothing, when it is its layout.
struct LayoutError
{
  std::string what;
  bool no_camera_matrix = false;
};

// The list of a matrix entry: the entry itself, or the `data` entry of a mapping.
const Value & matrix_data(const Value & entry, const char * key)
{
  if (entry.is_object()) {
    const auto found = entry.find("data");
    if (found == entry.end()) {
      throw LayoutError{std::string(key) + " without data"};
    }
    return *found;
  }
  return entry;
}

// The written form of a value that is no number, for the log line.
std::string written(const Value & value)
{
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_boolean()) {
    return value.get<bool>() ? "true" : "false";
  }
  return value.is_null() ? "null" : value_repr(value);
}

// A number as a calibration states it: a YAML number, or a text that reads as one. A boolean
// is no number here, although YAML's "yes" would convert to 1.
std::optional<double> calibration_number(const Value & value)
{
  if (value.is_boolean()) {
    return std::nullopt;
  }
  return try_to_number(value);
}

// Appends the numbers of a list; the first entry that is no number is the problem.
std::optional<CalibrationProblem> read_list(
  const Value & list, const char * field, std::vector<double> & numbers)
{
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto number = calibration_number(list[i]);
    if (!number) {
      return CalibrationProblem{std::string(field) + "[" + std::to_string(i) + "]", 0.0,
        written(list[i])};
    }
    numbers.push_back(*number);
  }
  return std::nullopt;
}

// `image_width` or `image_height`: nothing stated for an absent key or one without a value.
std::optional<CalibrationProblem> read_side(
  const Value & data, const char * key, std::optional<double> & side)
{
  const auto found = data.find(key);
  if (found == data.end() || found->is_null()) {
    return std::nullopt;
  }
  side = calibration_number(*found);
  if (!side) {
    return CalibrationProblem{key, 0.0, written(*found)};
  }
  return std::nullopt;
}

// The largest magnitude of the camera-matrix entries the calibration rule does not check:
// scaled to any frame size (a factor below 2^32) they stay finite.
constexpr double kMaxScalableEntry = std::numeric_limits<double>::max() / 4294967296.0;

CalibrationFileReading read_text(const std::string & content)
{
  CalibrationFileReading reading;
  reading.opened = true;
  const Value data = parse_yaml(
    encode_utf8(without_tags(decode_utf8(without_yaml_directives(content)))));
  const LayoutError no_matrix{"no camera_matrix of nine numbers", true};
  if (!data.is_object()) {
    throw no_matrix;
  }
  const auto cam = data.find("camera_matrix");
  if (cam == data.end() || (cam->is_object() && cam->find("data") == cam->end())) {
    throw no_matrix;
  }
  const Value & k = matrix_data(*cam, "camera_matrix");
  if (!k.is_array() || k.size() < 9) {
    throw no_matrix;
  }
  CalibrationFile calibration;
  reading.problem = read_list(k, "camera_matrix", calibration.camera_matrix);
  if (!reading.problem) {
    for (const std::size_t i : {1, 3, 6, 7, 8}) {
      const double entry = calibration.camera_matrix[i];
      if (!std::isfinite(entry) || std::fabs(entry) > kMaxScalableEntry) {
        reading.problem =
          CalibrationProblem{"camera_matrix[" + std::to_string(i) + "]", entry, {}};
        break;
      }
    }
  }
  if (!reading.problem) {
    reading.problem = read_side(data, "image_width", calibration.size.width);
  }
  if (!reading.problem) {
    reading.problem = read_side(data, "image_height", calibration.size.height);
  }
  const auto dist_raw = data.find("distortion_coefficients");
  if (!reading.problem && dist_raw != data.end() &&
    (dist_raw->is_object() || truth_value(*dist_raw)))
  {
    const Value & d = matrix_data(*dist_raw, "distortion_coefficients");
    if (!d.is_array()) {
      throw LayoutError{"distortion_coefficients that are no list"};
    }
    // OpenCV's camera functions take at most 14 coefficients; shorter lists are zero-padded
    // where they are used.
    if (d.size() > kMaxDistortionCoefficients) {
      throw LayoutError{std::to_string(d.size()) + " distortion coefficients (at most " +
              std::to_string(kMaxDistortionCoefficients) + ")"};
    }
    reading.problem = read_list(d, "distortion_coefficients", calibration.distortion);
  }
  if (!reading.problem) {
    calibration.camera_matrix.resize(9);
    reading.calibration = std::move(calibration);
  }
  return reading;
}

}  // namespace

CalibrationFileReading read_calibration_file(const std::string & path)
{
  std::string content;
  try {
    content = read_file(path);
  } catch (const std::exception &) {
    return CalibrationFileReading{};
  }
  try {
    return read_text(content);
  } catch (const LayoutError & error) {
    CalibrationFileReading reading;
    reading.opened = true;
    reading.no_camera_matrix = error.no_camera_matrix;
    reading.layout = error.what;
    return reading;
  } catch (const std::exception & error) {
    CalibrationFileReading reading;
    reading.opened = true;
    reading.layout = std::string("text that is no YAML: ") + error.what();
    return reading;
  }
}

}  // namespace korvane_common
