// Helpers shared by the vision tests: files in a scratch folder and the node logger's lines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "rcutils/logging.h"

namespace korvane_control::testing
{

// A file holding `text` in the test's temporary folder, removed with the object.
class TempFile
{
public:
  explicit TempFile(const std::string & text, const std::string & suffix = ".txt")
  {
    static int counter = 0;
    path_ = "/tmp/vision_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) +
      suffix;
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile() {std::remove(path_.c_str());}
  TempFile(const TempFile &) = delete;
  TempFile & operator=(const TempFile &) = delete;
  const std::string & path() const {return path_;}

private:
  std::string path_;
};

// A file with `text` when there is one, else a path that names nothing (`missing`); the
// expected log lines name it through "{path}".
class OptionalFile
{
public:
  OptionalFile(
    const std::optional<std::string> & text, const std::string & missing,
    const std::string & suffix)
  : path_(missing)
  {
    if (text) {
      file_.emplace(*text, suffix);
      path_ = file_->path();
    }
  }
  const std::string & path() const {return path_;}
  std::vector<std::string> withPath(std::vector<std::string> lines) const
  {
    for (std::string & line : lines) {
      const auto at = line.find("{path}");
      if (at != std::string::npos) {
        line.replace(at, 6, path_);
      }
    }
    return lines;
  }

private:
  std::optional<TempFile> file_;
  std::string path_;
};

inline std::vector<std::string> visionLines(const LogCapture & log, int severity)
{
  return log.texts("frame_inspector_node", severity);
}

// Sets the node logger's level for one scope.
class LoggerLevel
{
public:
  explicit LoggerLevel(int severity)
  {
    if (rcutils_logging_set_logger_level("frame_inspector_node", severity) != RCUTILS_RET_OK) {}
  }
  ~LoggerLevel()
  {
    if (rcutils_logging_set_logger_level("frame_inspector_node", RCUTILS_LOG_SEVERITY_UNSET) != RCUTILS_RET_OK) {}
  }
};

}  // namespace korvane_control::testing
