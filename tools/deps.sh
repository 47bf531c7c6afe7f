#!/usr/bin/env bash
# Installs the Debian packages the workspace builds and tests with, and generates the German
# locale the number readers' tests run under. Idempotent: apt-get is only called when a package
# is missing, locale-gen only when the locale is.
set -euo pipefail

PACKAGES=(
  build-essential cmake ccache git
  colcon python3-colcon-core python3-colcon-cmake python3-colcon-ros
  python3-colcon-test-result python3-colcon-output python3-colcon-package-selection
  python3-colcon-parallel-executor python3-colcon-recursive-crawl
  python3-colcon-library-path python3-colcon-bash python3-colcon-defaults
  python3-colcon-metadata python3-colcon-python-setup-py python3-colcon-pkg-config
  python3-colcon-notification
  ament-cmake ament-cmake-core ament-cmake-googletest ament-cmake-pytest
  ament-cmake-python ament-cmake-ros python3-ament-package
  rosidl-cmake rosidl-generator-c-cpp python3-rosidl librosidl-runtime-c-cpp-dev
  librosidl-typesupport-introspection-c-cpp-dev librosidl-typesupport-interface-dev
  librcutils-dev librcpputils-dev libclass-loader-dev libconsole-bridge-dev
  python3-ament-index libament-index-cpp-dev
  libyaml-cpp-dev nlohmann-json3-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  libopencv-dev libopencv-contrib-dev libjpeg-dev
  python3-pytest python3-yaml
  libboost-dev
  time
  libapriltag-dev
  libsdl2-dev
  clang-14 libclang-rt-14-dev python3-hypothesis
  wrk
  locales
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# de_DE.UTF-8 writes the decimal point as a comma: the tests read numbers under it to show that
# the readers keep '.' whatever the process locale.
generated="$(locale -a 2>/dev/null || true)"
if ! grep -qix 'de_DE\.utf-\?8' <<<"${generated}"; then
  if grep -qx '# *de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)$/\1/' /etc/locale.gen
  elif ! grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen
fi
