#pragma once

// Captures what the code under test prints on standard output or standard error, at the
// file-descriptor level, so printf, puts, std::cout and std::cerr are all seen in the
// order they were written.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

namespace korvane_driver::testing {

class ConsoleCapture {
public:
  enum class Stream { Out, Err };

  explicit ConsoleCapture(Stream stream = Stream::Out)
  : fd_(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO),
    file_(stream == Stream::Out ? stdout : stderr)
  {
    flush();
    sink_ = std::tmpfile();
    if (sink_ == nullptr) {
      throw std::runtime_error("ConsoleCapture: no temporary file");
    }
    saved_fd_ = ::dup(fd_);
    ::dup2(::fileno(sink_), fd_);
  }

  ConsoleCapture(const ConsoleCapture &) = delete;
  ConsoleCapture & operator=(const ConsoleCapture &) = delete;

  ~ConsoleCapture() { restore(); if (sink_ != nullptr) { std::fclose(sink_); } }

  // Stops capturing (idempotent) and returns everything written since construction.
  std::string text()
  {
    restore();
    std::string out;
    std::rewind(sink_);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), sink_)) > 0) {
      out.append(buffer, n);
    }
    return out;
  }

private:
  void flush()
  {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(file_);
  }

  void restore()
  {
    if (saved_fd_ < 0) {
      return;
    }
    flush();
    ::dup2(saved_fd_, fd_);
    ::close(saved_fd_);
    saved_fd_ = -1;
  }

  int fd_;
  FILE * file_;
  FILE * sink_ = nullptr;
  int saved_fd_ = -1;
};

}  // namespace korvane_driver::testing
