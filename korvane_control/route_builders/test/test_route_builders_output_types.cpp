// What each builder does when --output names a path that already holds something: a file is
// replaced whole, a link (a dangling one too) stays a link to the new file, a device or FIFO is
// written where it is and stays what it was, a folder, a socket or a link that leads nowhere
// is refused and left alone.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "every_builder.hpp"
#include "korvane_common/json_reader.hpp"
#include "scatter_fixtures.hpp"

namespace
{

using route_builders_test::Builder;
using route_builders_test::builders;
using route_builders_test::RunResult;

// The file type of a path, symbolic links followed or not.
mode_t type_of(const std::string & path, bool follow = true)
{
  struct stat info {};
  const int status = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  return status == 0 ? (info.st_mode & S_IFMT) : 0;
}

std::string last_line(const std::string & text)
{
  const std::string body = text.empty() || text.back() != '\n' ? text :
    text.substr(0, text.size() - 1);
  const auto end = body.rfind('\n');
  return end == std::string::npos ? body : body.substr(end + 1);
}

// Reads a FIFO from before a writer opens it until the writer is done and has closed it.
// Opened without blocking, so that a builder that never opens it cannot hang the test.
class FifoReader
{
public:
  explicit FifoReader(const std::string & path)
  : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
    thread_([this] {read_all();})
  {
  }

  ~FifoReader()
  {
    finish();
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  bool opened() const {return fd_ >= 0;}

  // Called once the writer has returned: everything it wrote is in the FIFO by then.
  const std::string & finish()
  {
    writer_done_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    return text_;
  }

private:
  void read_all()
  {
    char buffer[65536];
    while (fd_ >= 0) {
      pollfd wait{fd_, POLLIN, 0};
      ::poll(&wait, 1, 50);
      const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
      if (n > 0) {
        text_.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno == EAGAIN) {
        // No writer (yet, or any more): the end once the writer is done.
        if (writer_done_) {
          return;
        }
        ::usleep(1000);
      } else if (errno != EINTR) {
        return;
      }
    }
  }

  int fd_;
  std::atomic<bool> writer_done_{false};
  std::string text_;
  std::thread thread_;
};

// The graph the builder writes on the one-room site into a fresh file.
std::string reference_graph(const Builder & builder, const scatter_test::TempFolder & folder)
{
  const std::string path = folder / "reference.geojson";
  const RunResult run =
    route_builders_test::run_builder(builder, route_builders_test::site_args(folder,
    {"--output", path}));
  EXPECT_EQ(run.status, 0) << run.err;
  return scatter_test::read_text(path);
}

// One kind of thing in the output's place.
struct OutputKind
{
  const char * name;
  // Puts it at `path`; an empty text when it is there, else why it cannot be made.
  std::function<std::string(const scatter_test::TempFolder &, const std::string & path)> make;
  mode_t type_after;  // the file type the path has after the run, links followed
  // The run ends with status 1 and one ERROR line, which ends with this reason (the path
  // follows it); none when it writes the graph.
  const char * refusal;
  bool stays_link = false;  // the path is still a link to target.geojson, which holds the graph
};

std::string make_regular(const scatter_test::TempFolder &, const std::string & path)
{
  scatter_test::write_text(path, "an older, longer text that the graph replaces whole");
  return "";
}

std::string make_link(const scatter_test::TempFolder & folder, const std::string & path)
{
  scatter_test::write_text(folder / "target.geojson", "old");
  return ::symlink((folder / "target.geojson").c_str(), path.c_str()) == 0 ? "" :
         std::strerror(errno);
}

std::string make_dangling_link(const scatter_test::TempFolder & folder, const std::string & path)
{
  return ::symlink((folder / "target.geojson").c_str(), path.c_str()) == 0 ? "" :
         std::strerror(errno);
}

// Two links that point at each other.
std::string make_link_loop(const scatter_test::TempFolder & folder, const std::string & path)
{
  const bool made = ::symlink((folder / "other.geojson").c_str(), path.c_str()) == 0 &&
    ::symlink(path.c_str(), (folder / "other.geojson").c_str()) == 0;
  return made ? "" : std::strerror(errno);
}

std::string make_link_into_nowhere(const scatter_test::TempFolder & folder, const std::string & path)
{
  return ::symlink((folder / "gone/target.geojson").c_str(), path.c_str()) == 0 ? "" :
         std::strerror(errno);
}

std::string make_fifo(const scatter_test::TempFolder &, const std::string & path)
{
  return ::mkfifo(path.c_str(), 0600) == 0 ? "" : std::strerror(errno);
}

std::string make_null_device(const scatter_test::TempFolder &, const std::string & path)
{
  if (::geteuid() != 0) {
    return "making a device node needs root";
  }
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? "" :
         std::string("mknod: ") + std::strerror(errno);
}

std::string make_folder(const scatter_test::TempFolder &, const std::string & path)
{
  return ::mkdir(path.c_str(), 0700) == 0 ? "" : std::strerror(errno);
}

std::string make_socket(const scatter_test::TempFolder &, const std::string & path)
{
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    return "the temporary folder's path is too long for a socket";
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound = fd >= 0 &&
    ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
  const std::string why = bound ? "" : std::strerror(errno);
  if (fd >= 0) {
    ::close(fd);
  }
  return why;
}

class OutputTypes : public ::testing::TestWithParam<OutputKind>
{
};

TEST_P(OutputTypes, EachBuilderLeavesTheKindAsItWas)
{
  const OutputKind & kind = GetParam();
  for (const Builder & builder : builders()) {
    SCOPED_TRACE(std::string(builder.name) + ", " + kind.name);
    scatter_test::TempFolder folder;
    route_builders_test::write_site(folder, route_builders_test::one_room(), {{5, 5}, {35, 25}});
    const std::string expected = reference_graph(builder, folder);
    ASSERT_FALSE(expected.empty());
    const std::string path = folder / "out.geojson";
    const std::string problem = kind.make(folder, path);
    if (!problem.empty()) {
      GTEST_SKIP() << kind.name << " cannot be made here: " << problem;
    }

    std::unique_ptr<FifoReader> reader;
    if (kind.type_after == S_IFIFO) {
      reader = std::make_unique<FifoReader>(path);
      ASSERT_TRUE(reader->opened()) << std::strerror(errno);
    }
    const RunResult run = route_builders_test::run_builder(
      builder, route_builders_test::site_args(folder, {"--output", path}));
    const std::string fifo_text = reader ? reader->finish() : "";

    EXPECT_EQ(type_of(path), kind.type_after);
    // Nothing is left beside the target: no temporary file stays behind.
    for (const auto & entry : std::filesystem::directory_iterator(folder.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind('.', 0), std::string::npos)
        << entry.path();
    }
    if (kind.refusal != nullptr) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(route_builders_test::lines_beginning(run.err, "ERROR: "), 1u) << run.err;
      const std::string reason = kind.refusal;
      const std::string line = reason.rfind("[Errno", 0) == 0 ?
        "ERROR: " + std::string(builder.write_failure) + reason + ": '" + path + "'" :
        "ERROR: output path " + path + " " + reason;
      EXPECT_EQ(last_line(run.err), line);
      if (kind.type_after == 0) {
        EXPECT_EQ(type_of(path, false), static_cast<mode_t>(S_IFLNK)) << "the link was replaced";
      }
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    if (kind.type_after == S_IFIFO) {
      EXPECT_EQ(fifo_text, expected);
    } else if (kind.type_after == S_IFREG) {
      EXPECT_EQ(scatter_test::read_text(path), expected);
      EXPECT_NO_THROW(korvane_common::parse_json(scatter_test::read_text(path)));
    }
    if (kind.stays_link) {
      EXPECT_EQ(type_of(path, false), static_cast<mode_t>(S_IFLNK));
      EXPECT_EQ(scatter_test::read_text(folder / "target.geojson"), expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
  EveryRouteBuilder, OutputTypes, ::testing::Values(
    OutputKind{"regular file", make_regular, S_IFREG, nullptr},
    OutputKind{"symbolic link to a file", make_link, S_IFREG, nullptr, true},
    OutputKind{"dangling symbolic link", make_dangling_link, S_IFREG, nullptr, true},
    OutputKind{"link loop", make_link_loop, 0, "[Errno 40] Too many levels of symbolic links"},
    OutputKind{"link into a missing folder", make_link_into_nowhere, 0,
      "[Errno 2] No such file or directory"},
    OutputKind{"FIFO", make_fifo, S_IFIFO, nullptr},
    OutputKind{"character device", make_null_device, S_IFCHR, nullptr},
    OutputKind{"directory", make_folder, S_IFDIR, "[Errno 21] Is a directory"},
    OutputKind{"socket", make_socket, S_IFSOCK, "is not a regular file"}),
  [](const ::testing::TestParamInfo<OutputKind> & info) {
    std::string name;
    for (const char c : std::string(info.param.name)) {
      name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
  });

// The usual way to throw the output away. Run as root, a file renamed over /dev/null would
// replace the system's null device, so as root the run first has to leave a null device of
// its own in a temporary folder one.
TEST(EveryRouteBuilder, OutputToDevNullLeavesItTheNullDevice)
{
  ASSERT_EQ(type_of("/dev/null"), static_cast<mode_t>(S_IFCHR));
  for (const Builder & builder : builders()) {
    SCOPED_TRACE(builder.name);
    scatter_test::TempFolder folder;
    route_builders_test::write_site(folder, route_builders_test::one_room(), {{5, 5}, {35, 25}});
    if (::geteuid() == 0) {
      const std::string own = folder / "null";
      ASSERT_EQ(make_null_device(folder, own), "");
      const RunResult trial = route_builders_test::run_builder(
        builder, route_builders_test::site_args(folder, {"--output", own}));
      ASSERT_EQ(trial.status, 0) << trial.err;
      ASSERT_EQ(type_of(own), static_cast<mode_t>(S_IFCHR)) << "a device was replaced";
    }
    const RunResult run = route_builders_test::run_builder(
      builder, route_builders_test::site_args(folder, {"--output", "/dev/null"}));
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(type_of("/dev/null"), static_cast<mode_t>(S_IFCHR));
  }
}

}  // namespace
