#!/usr/bin/env bash
# Installs the Debian packages the workspace needs (tools/deps.sh), builds the workspace in the
# Release configuration without tests and installs it into install/ (the programs, libraries
# and benchmark programs), then runs the main job: the four route graph builders on the bundled
# sample site, each writing its graph to out/: the free-space builder with --min-node-distance
# 0.4 (out/sample_site.geojson), the skeleton, Voronoi-topology and Voronoi-regions builders at
# their own defaults (out/sample_site_skeleton.geojson, out/sample_site_topology.geojson,
# out/sample_site_region.geojson). Any step that fails ends it with that step's status. Can be
# run again at any time.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/tools/env.sh"
"${WORKSPACE}/tools/deps.sh"
cd "${WORKSPACE}"

# The compiler launcher goes through the environment: CMake reads it only for the languages a
# package enables, so the packages without C or C++ sources are not handed a variable they
# never use (CMake would warn about each).
CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache \
colcon build \
  --event-handlers console_cohesion- console_stderr+ status- \
  --cmake-args -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DPython3_EXECUTABLE=/usr/bin/python3

echo "Workspace installed in ${WORKSPACE}/install (source install/setup.bash to use it)."

# The free-space builder on the sample site (a 16 x 10 m office floor). Node spacing 0.4 m
# keeps the file at a few megabytes; the tool's own default is 0.2 m.
set +u
source "${WORKSPACE}/install/setup.bash"
set -u
site="${WORKSPACE}/install/korvane_control/share/korvane_control/sample_site"
mkdir -p "${WORKSPACE}/out"
graph="${WORKSPACE}/out/sample_site.geojson"
"${WORKSPACE}/install/korvane_control/lib/korvane_control/scatter_route_builder" \
  --map-yaml "${site}/sample_site.yaml" --waypoints "${site}/sample_site.points.yaml" \
  --min-node-distance 0.4 --output "${graph}"
echo "Route graph of the sample site written to ${graph}"

# The skeleton builder on the same site, at its own defaults.
skeleton_graph="${WORKSPACE}/out/sample_site_skeleton.geojson"
"${WORKSPACE}/install/korvane_control/lib/korvane_control/skeleton_route_builder" \
  --map-yaml "${site}/sample_site.yaml" --waypoints "${site}/sample_site.points.yaml" \
  --output "${skeleton_graph}"
echo "Skeleton route graph of the sample site written to ${skeleton_graph}"

# The Voronoi-topology builder on the same site, at its own defaults.
topology_graph="${WORKSPACE}/out/sample_site_topology.geojson"
"${WORKSPACE}/install/korvane_control/lib/korvane_control/topology_route_builder" \
  --map-yaml "${site}/sample_site.yaml" --waypoints "${site}/sample_site.points.yaml" \
  --output "${topology_graph}"
echo "Topology route graph of the sample site written to ${topology_graph}"

# The Voronoi-regions builder on the same site, at its own defaults.
region_graph="${WORKSPACE}/out/sample_site_region.geojson"
"${WORKSPACE}/install/korvane_control/lib/korvane_control/region_route_builder" \
  --map-yaml "${site}/sample_site.yaml" --waypoints "${site}/sample_site.points.yaml" \
  --output "${region_graph}"
echo "Voronoi-regions route graph of the sample site written to ${region_graph}"
