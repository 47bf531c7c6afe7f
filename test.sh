#!/usr/bin/env bash
# Builds the whole workspace with AddressSanitizer and UndefinedBehaviorSanitizer, runs every
# test, then the short fuzz pass and the fuzz runner's own check. Any sanitizer report fails the
# run. Ends with colcon's summary line and "tests: N passed, N failed, N skipped"; the exit
# status is 1 when a test failed, when no test ran or when the fuzz pass or check failed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/tools/env.sh"
"${WORKSPACE}/tools/deps.sh"
cd "${WORKSPACE}"

SAN_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=${WORKSPACE}/tools/lsan.supp:print_suppressions=0"

# The compiler launcher and the sanitizer flags go through the environment: CMake reads them
# only for the languages a package enables, so a package without C (or without any) sources is
# not handed variables it never uses (CMake would warn about each). CMake takes CFLAGS,
# CXXFLAGS and LDFLAGS when it first configures a build folder; a new SAN_FLAGS needs a fresh
# build-test/.
CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache \
CFLAGS="${SAN_FLAGS}" CXXFLAGS="${SAN_FLAGS}" LDFLAGS="-fsanitize=address,undefined" \
colcon --log-base log-test build \
  --build-base build-test --install-base install-test \
  --event-handlers console_cohesion- console_stderr+ status- \
  --cmake-args -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON \
    -DPython3_EXECUTABLE=/usr/bin/python3

set +e
colcon --log-base log-test test \
  --build-base build-test --install-base install-test \
  --event-handlers console_cohesion+ status- \
  --ctest-args --output-on-failure -j "${JOBS}"
set -e

# The short fuzz pass: each reader's fuzz target over its seeds, then a few seconds of new inputs.
fuzz_failed=0
FUZZ_JOBS="${JOBS}" "${WORKSPACE}/tools/fuzz.sh" 3 || fuzz_failed=1
# The fuzz runner's own check: a time-out fast alone resumes the target, a killed target fails.
"${WORKSPACE}/fuzz/runner_check/check.sh" || fuzz_failed=1

summary="$(colcon test-result --test-result-base build-test --all 2>/dev/null | tail -n 1 || true)"
echo "${summary}"
colcon test-result --test-result-base build-test >/dev/null 2>&1 && failed_results=0 || failed_results=1
total=$(sed -n 's/^Summary: \([0-9]*\) tests.*/\1/p' <<<"${summary}")
errors=$(sed -n 's/.* \([0-9]*\) errors\{0,1\}[,.].*/\1/p' <<<"${summary}")
failures=$(sed -n 's/.* \([0-9]*\) failures\{0,1\}[,.].*/\1/p' <<<"${summary}")
skipped=$(sed -n 's/.* \([0-9]*\) skipped.*/\1/p' <<<"${summary}")
total=${total:-0}; errors=${errors:-0}; failures=${failures:-0}; skipped=${skipped:-0}
bad=$((errors + failures))
passed=$((total - bad - skipped))
echo "tests: ${passed} passed, ${bad} failed, ${skipped} skipped"
if [ "${total}" -eq 0 ] || [ "${bad}" -ne 0 ] || [ "${failed_results}" -ne 0 ] ||
  [ "${fuzz_failed}" -ne 0 ]; then
  exit 1
fi
