// A stand-in for sudo: a /bin/sh script alone in a temporary folder that a test makes the whole
// PATH. It records its arguments, writes the error bytes it was given and exits with the given
// status, so systemctl is never run.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvane_control {
namespace testing {

class FakeSudo
{
public:
  FakeSudo()
  {
    char pattern[] = "/tmp/panel_fake_sudo_XXXXXX";
    dir_ = mkdtemp(pattern);
    configure(0, "");
  }
  ~FakeSudo()
  {
    std::remove(path("sudo").c_str());
    std::remove(path("calls").c_str());
    rmdir(dir_.c_str());
  }
  FakeSudo(const FakeSudo &) = delete;
  FakeSudo & operator=(const FakeSudo &) = delete;

  // The next runs write `error_bytes` `repeat` times to their error output and exit with
  // `status`. Only shell built-ins are used: the PATH holds nothing else.
  void configure(int status, const std::string & error_bytes, int repeat = 1)
  {
    std::string escaped;
    for (unsigned char c : error_bytes) {
      char octal[8];
      std::snprintf(octal, sizeof(octal), "\\%03o", c);
      escaped += octal;
    }
    std::ofstream script(path("sudo"), std::ios::trunc);
    script << "#!/bin/sh\n"
           << "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
           << "printf -- '--\\n'; } >> '" << path("calls") << "'\n"
           << "i=0\nwhile [ $i -lt " << repeat << " ]; do printf '" << escaped
           << "' >&2; i=$((i+1)); done\n"
           << "exit " << status << "\n";
    script.close();
    chmod(path("sudo").c_str(), 0755);
  }

  const std::string & dir() const {return dir_;}

  // The argument lists of every run so far, each without the program path.
  std::vector<std::vector<std::string>> calls() const
  {
    std::vector<std::vector<std::string>> out;
    std::ifstream file(path("calls"));
    std::string line;
    bool first = true;
    while (std::getline(file, line)) {
      if (line == "--") {
        first = true;
        continue;
      }
      if (first) {
        out.emplace_back();
        first = false;
        continue;
      }
      out.back().push_back(line);
    }
    return out;
  }

private:
  std::string path(const std::string & name) const {return dir_ + "/" + name;}

  std::string dir_;
};

// Sets PATH for the lifetime of the object.
class ScopedPath
{
public:
  explicit ScopedPath(const std::string & path)
  {
    const char * old = getenv("PATH");
    had_ = old != nullptr;
    old_ = had_ ? old : "";
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath()
  {
    if (had_) {
      setenv("PATH", old_.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

private:
  bool had_;
  std::string old_;
};

}  // namespace testing
}  // namespace korvane_control
