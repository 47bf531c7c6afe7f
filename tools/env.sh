# Sourced by the build and test scripts. ament's CMake code imports Debian's
# python modules (ament_package, rosidl), so Debian's interpreter must be the
# first python3 on PATH, whatever else the machine has installed.
export PATH="/usr/bin:/bin:${PATH}"
export PYTHONDONTWRITEBYTECODE=1
WORKSPACE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WORKSPACE
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
export JOBS
export CMAKE_BUILD_PARALLEL_LEVEL="${JOBS}"
export CCACHE_DIR="${CCACHE_DIR:-${HOME}/.cache/korvane-ccache}"
# Paths inside the workspace hash relative to it, so clones in other folders share the cache.
export CCACHE_BASEDIR="${WORKSPACE}"
export CCACHE_NOHASHDIR=1
