// Route graph loads that run out of memory: under an address-space limit a child program
// loads a graph in the builders' layout and must end through the route follower's error path
// (its error line, status 1), never by a signal. The document-tree reader ended with SIGABRT
// at 100 to 180 MiB above its start on this graph: its half-built document needed memory to
// be destroyed while the std::bad_alloc unwound.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "grid_graph.hpp"
#include "scatter_fixtures.hpp"

namespace
{

struct Outcome
{
  bool exited = false;  // by exit, not by a signal
  int status = -1;  // the exit status, or the signal
  std::string out;
  std::string err;
};

std::string read_all(int fd)
{
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return text;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// Runs the load check on `path` with `extra_kib` of address space beyond what it holds at its
// start.
Outcome load_under_limit(const std::string & path, long extra_kib)
{
  const std::string out_path = path + ".out";
  const std::string err_path = path + ".err";
  const std::string extra = std::to_string(extra_kib);
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
      ::_exit(127);
    }
    ::execl(KORVANE_LOAD_CHECK, KORVANE_LOAD_CHECK, path.c_str(), extra.c_str(),
      static_cast<char *>(nullptr));
    ::_exit(127);
  }
  Outcome outcome;
  if (child < 0) {
    return outcome;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exited = WIFEXITED(status);
  outcome.status = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  for (auto [file, text] : {std::pair{out_path, &outcome.out}, {err_path, &outcome.err}}) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd >= 0) {
      *text = read_all(fd);
      ::close(fd);
    }
  }
  return outcome;
}

TEST(RouteGraphMemory, ALoadOutOfMemoryEndsThroughTheErrorPath)
{
  scatter_test::TempFolder folder;
  const std::string path = folder / "grid.geojson";
  // 19 600 nodes and 77 840 LineStrings, 36 MB: the streaming reader needs about 5 MiB.
  route_follower_test::write_grid_graph(path, 140);

  struct Case
  {
    const char * what;
    long extra_kib;
    int status;
    std::string text;  // the line on standard error, or on standard output for a load
  };
  const std::vector<Case> cases = {
    {"no room for the read buffers", 1024, 1,
      "failed to load route graph " + path + ": std::bad_alloc\n"},
    {"out of memory in the middle of the load", 3 * 1024, 1,
      "failed to load route graph " + path + ": std::bad_alloc\n"},
    {"where the tree reader aborted", 128 * 1024, 0,
      "route graph loaded: " + path + " (19600 nodes)\n"},
  };
  for (const Case & c : cases) {
    const Outcome outcome = load_under_limit(path, c.extra_kib);
    ASSERT_TRUE(outcome.exited) << c.what << ": ended by signal " << outcome.status << "\n"
                                << outcome.err;
    EXPECT_EQ(outcome.status, c.status) << c.what << "\n" << outcome.err;
    EXPECT_EQ(c.status == 0 ? outcome.out : outcome.err, c.text) << c.what;
  }
}

}  // namespace
