#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer, UBSan) in their
# own folder and runs each over its seed corpus, then on new inputs.
# Usage: tools/fuzz.sh [SECONDS] [TARGET...]
#   SECONDS: time on new inputs per target (default 3, a short pass; a long run takes
#   minutes per target, e.g. tools/fuzz.sh 1800).
#   TARGET: names of fuzz/targets/*.cpp without .cpp (default: every target).
#   Prints one line per target: executions, new corpus entries and findings, and FAILED after
#   a target that found something. Inputs that found something are written to
#   fuzz-build/findings/<target>/; the status is 1 then. An input that runs past the 1 s limit
#   is run again alone with a 10 s limit, and is a finding only when it is slow again (both
#   times are printed); a crash, a failed property, a leak or a sanitizer report is one at once.
#   Set FUZZ_JOBS to run that many targets at once (default 2), FUZZ_BUILD for another folder,
#   FUZZ_RUNS to end a target once it has run that many inputs (a long run: FUZZ_RUNS=1000000
#   ends the fast targets early and gives the slow ones the whole SECONDS; the text readers'
#   inputs then grow to 1 MiB).
#   The stand-in and vision targets take their generated message headers from the workspace's
#   test install (install-test/, made by ./test.sh), else from install/ (./build.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
seconds="${1:-3}"
shift || true
build="${FUZZ_BUILD:-${WORKSPACE}/fuzz-build}"
jobs="${FUZZ_JOBS:-2}"
runs="${FUZZ_RUNS:--1}"

ros_install="${WORKSPACE}/install-test"
[ -d "${ros_install}" ] || ros_install="${WORKSPACE}/install"

mkdir -p "${build}" && touch "${build}/COLCON_IGNORE"
cmake -S "${WORKSPACE}/fuzz" -B "${build}" -G "Unix Makefiles" \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  "-DROS_INSTALL=${ros_install}" >"${build}.log" 2>&1 \
  || { cat "${build}.log"; exit 1; }
cmake --build "${build}" -j "${JOBS}" >>"${build}.log" 2>&1 || { tail -n 60 "${build}.log"; exit 1; }

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "${WORKSPACE}"/fuzz/targets/*.cpp; do
    targets+=("$(basename "${source}" .cpp)")
  done
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Inputs grow to at most this many bytes: in the short pass a few times the largest seed, so
# that it spends its time on many inputs of the sizes the readers meet rather than on a few huge
# ones; in a long run (FUZZ_RUNS set) 1 MiB for the readers of text, whose lines and values
# may be of any length. The binary readers and the gamepad bridge, which reads one request of
# at most 4095 bytes, keep the short pass's sizes.
max_len() {
  if [ "$2" != "-1" ]; then
    case "$1" in
      image_decode|kestro_can_frames|gamepad_http) ;;
      *) echo 1048576; return ;;
    esac
  fi
  case "$1" in
    image_decode|route_graph_file|json_reader) echo 16384 ;;
    *) echo 4096 ;;
  esac
}
run_one() {
  local target="$1" seconds="$2" build="$3" runs="$4"
  local corpus="${WORKSPACE}/fuzz/corpus/${target}"
  local work="${build}/work/${target}" findings="${build}/findings/${target}"
  rm -rf "${work}" "${findings}"
  mkdir -p "${work}/new" "${findings}"
  # New inputs go to a scratch corpus; the seeds in the repository stay as they are.
  local status=0
  (cd "${work}" && TMPDIR="${work}" "${build}/fuzz_${target}" -max_total_time="${seconds}" \
    -runs="${runs}" -timeout=1 -rss_limit_mb=2048 -max_len="$(max_len "${target}" "${runs}")" \
    -print_final_stats=1 \
    -artifact_prefix="${findings}/" "${work}/new" "${corpus}" >"${work}/log" 2>&1) || status=$?
  local executed new
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "${work}/log" | tail -n 1)
  new=$(find "${work}/new" -type f | wc -l)
  # An input that ran past the 1 s limit is run again alone with a 10 s limit: on a loaded
  # machine an input that takes milliseconds can miss the limit in the pass. Only an input
  # that is slow again is a finding. Crashes, failed properties, leaks and sanitizer reports
  # are findings at once: then nothing is run again.
  local retried=""
  if [ "${status}" -ne 0 ] && [ -z "$(find "${findings}" -type f ! -name 'timeout-*')" ]; then
    local input first again alone
    first=$(sed -n 's/^ALARM: working on the last Unit for \([0-9]*\) seconds.*/\1 s/p' \
      "${work}/log" | tail -n 1)
    for input in "${findings}"/timeout-*; do
      [ -f "${input}" ] || continue
      again=0
      (cd "${work}" && TMPDIR="${work}" "${build}/fuzz_${target}" -timeout=10 -rss_limit_mb=2048 \
        "${input}" >"${work}/again.log" 2>&1) || again=$?
      alone=$(sed -n -e 's/^Executed .* in \([0-9]*\) ms$/\1 ms/p' \
        -e 's/^ALARM: working on the last Unit for \([0-9]*\) seconds.*/\1 s/p' \
        "${work}/again.log" | tail -n 1)
      if [ "${again}" -eq 0 ]; then
        retried+="  $(basename "${input}"): ${first:-over 1 s} in the pass (limit 1 s), ${alone:-?} alone (limit 10 s): no finding"$'\n'
        rm -f "${input}"
      else
        retried+="  $(basename "${input}"): ${first:-over 1 s} in the pass (limit 1 s), ${alone:-?} alone (limit 10 s): slow again"$'\n'
        cat "${work}/again.log" >>"${work}/log"
      fi
    done
    if [ -z "$(find "${findings}" -type f)" ]; then
      status=0
    fi
  fi
  local found
  found=$(find "${findings}" -type f | wc -l)
  local verdict=""
  if [ "${status}" -ne 0 ] || [ "${found}" -ne 0 ]; then
    verdict="  FAILED"
  fi
  printf '%-20s executions %10s  new inputs %5s  findings %s%s\n%s' "${target}" \
    "${executed:-0}" "${new}" "${found}" "${verdict}" "${retried}"
  if [ -n "${verdict}" ]; then
    grep -m 5 -E "ERROR|property failed|runtime error|SUMMARY" "${work}/log" || tail -n 20 "${work}/log"
    return 1
  fi
}
export -f run_one max_len
export WORKSPACE
printf '%s\n' "${targets[@]}" | xargs -P "${jobs}" -I{} bash -c \
  'run_one "$@"' _ {} "${seconds}" "${build}" "${runs}"
