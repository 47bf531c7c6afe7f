// A package of its own in a temporary folder finds the installed korvane_control with
// find_package, links korvane_common and the distance-sensor component library through the
// exported targets, builds, and its program runs with the libraries' answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace
{

// A command's status; its output goes to `log`.
int run(const std::string & command, const fs::path & log)
{
  return std::system((command + " > '" + log.string() + "' 2>&1").c_str());
}

std::string read_text(const fs::path & path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Scratch
{
  Scratch()
  {
    std::string name = (fs::temp_directory_path() / "korvane_downstream_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path = name;
  }
  ~Scratch()
  {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

TEST(DownstreamPackage, FindsThePackageAndLinksTheCommonAndComponentLibraries)
{
  Scratch scratch;
  const fs::path source = scratch.path / "korvane_downstream";
  fs::copy(KORVANE_DOWNSTREAM_PACKAGE, source, fs::copy_options::recursive);
  const fs::path build = scratch.path / "build";
  const fs::path log = scratch.path / "log.txt";

  // The compiler and flags of this build, so the program links the sanitized libraries, and
  // the Python that ament's templates run with.
  const std::string configure = std::string("cmake -S '") + source.string() + "' -B '" +
    build.string() + "' -DCMAKE_CXX_COMPILER='" KORVANE_CXX_COMPILER "'" +
    " '-DCMAKE_CXX_FLAGS=" KORVANE_CXX_FLAGS "'" +
    " '-DCMAKE_EXE_LINKER_FLAGS=" KORVANE_EXE_LINKER_FLAGS "'" +
    " '-DCMAKE_PREFIX_PATH=" KORVANE_INSTALL_PREFIX "'";
  const std::string python = KORVANE_PYTHON3;
  const std::string configure_with_python =
    python.empty() ? configure : configure + " '-DPython3_EXECUTABLE=" + python + "'";
  ASSERT_EQ(run(configure_with_python, log), 0) << read_text(log);
  ASSERT_EQ(run("cmake --build '" + build.string() + "'", log), 0) << read_text(log);

  ASSERT_EQ(run("'" + (build / "downstream_check").string() + "'", log), 0) << read_text(log);
  EXPECT_EQ(read_text(log), "1.2 255 ok\n");
}

}  // namespace
