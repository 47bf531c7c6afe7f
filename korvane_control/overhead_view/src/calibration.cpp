#include "korvane_overhead_view/calibration.hpp"

#include <cmath>
#include <utility>
#include <string_view>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"
#include "korvane_common/image_codec.hpp"
#include "korvane_common/text.hpp"
#include "korvane_common/yaml_reader.hpp"

namespace korvane_control
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfFovXDeg = 42.15;
constexpr double kHalfFovYDeg = 26.8;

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
// mapping below it. Blanks are those of korvane_common::is_blank, the line break included.
std::u32string without_tags(const std::u32string & text)
{
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == U'!' && i + 2 < text.size() && text[i + 1] == U'!' &&
      !korvane_common::is_blank(text[i + 2]))
    {
      i += 2;
      while (i < text.size() && !korvane_common::is_blank(text[i])) {
        ++i;
      }
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

// The nine-number sequence (or a distortion row) of a matrix entry: the entry itself, or the
// `data` entry of a mapping. Throws ValueError when a mapping has no `data`.
const korvane_common::Value & matrix_data(const korvane_common::Value & entry)
{
  if (entry.is_object()) {
    const auto found = entry.find("data");
    if (found == entry.end()) {
      throw korvane_common::ValueError("matrix without data");
    }
    return *found;
  }
  return entry;
}

const korvane_common::Value & required(const korvane_common::Value & data, const char * key)
{
  const auto found = data.find(key);
  if (found == data.end()) {
    throw korvane_common::ValueError(std::string("missing ") + key);
  }
  return *found;
}

CameraCalibration read_calibration(const std::string & path)
{
  const std::string content = korvane_common::read_file(path);
  const std::string untagged = korvane_common::encode_utf8(
    without_tags(korvane_common::decode_utf8(without_yaml_directives(content))));
  const korvane_common::Value data = korvane_common::parse_yaml(untagged);
  if (!data.is_object()) {
    throw korvane_common::ValueError("not a mapping");
  }

  const korvane_common::Value & m = matrix_data(required(data, "camera_matrix"));
  if (!m.is_array() || m.size() < 6) {
    throw korvane_common::ValueError("short camera matrix");
  }
  CameraCalibration calibration;
  calibration.fx = korvane_common::to_number(m[0]);
  calibration.fy = korvane_common::to_number(m[4]);
  calibration.cx = korvane_common::to_number(m[2]);
  calibration.cy = korvane_common::to_number(m[5]);
  // Sizes that do not convert to an integer (a text such as '640.0', null) are refused here;
  // the value itself is kept as written for the calibration rule, which refuses 99.9 too.
  for (const auto & [key, side] : {std::pair{"image_width", &calibration.image_width},
      std::pair{"image_height", &calibration.image_height}})
  {
    const korvane_common::Value & value = required(data, key);
    korvane_common::to_integer(value);
    *side = korvane_common::to_number(value);
  }

  const auto dist_raw = data.find("distortion_coefficients");
  if (dist_raw != data.end() &&
    (dist_raw->is_object() || korvane_common::truth_value(*dist_raw)))
  {
    const korvane_common::Value & d = matrix_data(*dist_raw);
    if (!d.is_array()) {
      throw korvane_common::ValueError("distortion is not a sequence");
    }
    for (const auto & coefficient : d) {
      calibration.distortion.push_back(korvane_common::to_number(coefficient));
    }
  }
  // OpenCV's camera functions take at most 14 coefficients; shorter lists are zero-padded
  // where they are used.
  if (korvane_common::distortion_row_length(calibration.distortion.size()) == 0) {
    throw korvane_common::ValueError("too many distortion coefficients");
  }
  return calibration;
}

}  // namespace

std::optional<CameraCalibration> _load_calibration(const std::string & path)
{
  try {
    return read_calibration(path);
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

Intrinsics fov_intrinsics(int w_img, int h_img)
{
  const double degree = kPi / 180.0;
  return Intrinsics{
    w_img / (2 * std::tan(kHalfFovXDeg * degree)),
    h_img / (2 * std::tan(kHalfFovYDeg * degree)),
    w_img / 2.0,
    h_img / 2.0};
}

}  // namespace korvane_control
