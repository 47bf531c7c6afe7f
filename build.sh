#!/usr/bin/env bash
# Builds and installs the workspace into install/ (Release). Idempotent.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/tools/env.sh"
"${WORKSPACE}/tools/deps.sh"
cd "${WORKSPACE}"

colcon build \
  --event-handlers console_cohesion- console_stderr+ status- \
  --cmake-args -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DPython3_EXECUTABLE=/usr/bin/python3

echo "Workspace installed in ${WORKSPACE}/install (source install/setup.bash to use it)."
