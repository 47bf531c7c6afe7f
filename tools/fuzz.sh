#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer, UBSan) in their
# own folder and runs each over its seed corpus, then on new inputs.
# Usage: tools/fuzz.sh [SECONDS] [TARGET...]
#   SECONDS: time on new inputs per target (default 3, a short pass; a long run takes
#   minutes per target, e.g. tools/fuzz.sh 1800).
#   TARGET: names of fuzz/targets/*.cpp without .cpp (default: every target).
#   Prints one line per target: the inputs it executed, new corpus entries and findings, and
#   FAILED after a target that found something or ended short of its budget. Inputs that
#   found something are written to fuzz-build/findings/<target>/; the status is 1 then.
#   An input that runs past the time-out (1 s) is run again alone with a 10 s limit (both
#   scaled to the machine's load) and is a finding only when it is slow again; when it is fast
#   alone, the target resumes where it stopped with what is left of its budget, that input
#   left out and its time-out scaled to the load then (both times are printed). A crash, a
#   failed property, a leak or a sanitizer report is a finding at once. A target that ends
#   before its budget without a finding (killed, or resumed 20 times) says so and fails.
#   Set FUZZ_JOBS to run that many targets at once (default 2), FUZZ_BUILD for another folder,
#   FUZZ_CORPUS for another folder of seed corpora (one folder per target, default
#   fuzz/corpus), FUZZ_RUNS to end a target once it has run that many inputs (a long run:
#   FUZZ_RUNS=1000000 ends the fast targets early and gives the slow ones the whole SECONDS;
#   the text readers' inputs then grow to 1 MiB).
#   The stand-in and vision targets take their generated message headers from the workspace's
#   test install (install-test/, made by ./test.sh), else from install/ (./build.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
seconds="${1:-3}"
shift || true
build="${FUZZ_BUILD:-${WORKSPACE}/fuzz-build}"
jobs="${FUZZ_JOBS:-2}"
runs="${FUZZ_RUNS:--1}"

corpora="${FUZZ_CORPUS:-${WORKSPACE}/fuzz/corpus}"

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
# How many times the machine is loaded beyond its processors (the 1-minute load average over
# the processor count, rounded up, at least 1): the time-outs of a resumed target and of an
# input run again alone are scaled by it, as every input then takes that much longer.
load_factor() {
  local load
  read -r load _ </proc/loadavg
  awk -v load="${load}" -v cores="$(nproc)" \
    'BEGIN { f = load / cores; f = (f == int(f)) ? f : int(f) + 1; print (f < 1 ? 1 : f) }'
}

# The inputs a libFuzzer log says were executed: its final statistics, else its last status
# line, else none.
executed_in() {
  local count
  count=$(sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -n 1)
  [ -n "${count}" ] || count=$(sed -n 's/^#\([0-9][0-9]*\)[^0-9].*/\1/p' "$1" | tail -n 1)
  echo "${count:-0}"
}

# One libFuzzer run of a target over its scratch corpus and its seeds, with `seconds` and
# `runs` of budget and a time-out of `timeout` seconds; its log in `log`, its status echoed.
run_segment() {
  local target="$1" build="$2" work="$3" findings="$4" seconds="$5" runs="$6" timeout="$7"
  local log="$8" status=0
  # The shell's own line about a killed run goes to the log too.
  { (cd "${work}" && TMPDIR="${work}" "${build}/fuzz_${target}" -max_total_time="${seconds}" \
    -runs="${runs}" -timeout="${timeout}" -rss_limit_mb=2048 \
    -max_len="$(max_len "${target}" "${runs}")" -print_final_stats=1 \
    -artifact_prefix="${findings}/" "${work}/new" "${work}/seeds" >"${log}" 2>&1) || status=$?
  } 2>>"${log}"
  echo "${status}"
}

# Runs each time-out input of `findings` again alone, with a 10 s limit scaled to the load: a
# slow one stays a finding; a fast one is removed, and every copy of it is left out of the
# corpora (by its content, which libFuzzer names it by), so that the target can resume past
# it. Appends a line per input to the file `lines`; status 1 when one was slow again.
retry_timeouts() {
  local target="$1" build="$2" work="$3" findings="$4" log="$5" lines="$6" factor="$7"
  local timeout="$8" input first again alone hash copy limits slow=0
  first=$(sed -n 's/^ALARM: working on the last Unit for \([0-9]*\) seconds.*/\1 s/p' \
    "${log}" | tail -n 1)
  for input in "${findings}"/timeout-*; do
    [ -f "${input}" ] || continue
    again=0
    (cd "${work}" && TMPDIR="${work}" "${build}/fuzz_${target}" -timeout=$((10 * factor)) \
      -rss_limit_mb=2048 "${input}" >"${work}/again.log" 2>&1) || again=$?
    alone=$(sed -n -e 's/^Executed .* in \([0-9]*\) ms$/\1 ms/p' \
      -e 's/^ALARM: working on the last Unit for \([0-9]*\) seconds.*/\1 s/p' \
      "${work}/again.log" | tail -n 1)
    limits="${first:-over ${timeout} s} in the pass (limit ${timeout} s), ${alone:-?} alone"
    limits+=" (limit $((10 * factor)) s)"
    if [ "${again}" -ne 0 ]; then
      echo "  $(basename "${input}"): ${limits}: slow again" >>"${lines}"
      cat "${work}/again.log" >>"${work}/log"
      slow=1
      continue
    fi
    hash=$(sha1sum <"${input}" | cut -d ' ' -f 1)
    for copy in "${work}/new"/* "${work}/seeds"/*; do
      [ -f "${copy}" ] && [ "$(sha1sum <"${copy}" | cut -d ' ' -f 1)" = "${hash}" ] && rm -f "${copy}"
    done
    rm -f "${input}"
    echo "  $(basename "${input}"): ${limits}: no finding; left out, the target resumes" >>"${lines}"
  done
  return "${slow}"
}

# A target until its budget (`seconds` of new inputs, and `runs` inputs unless -1) is used or
# it finds something, resumed past time-outs that are fast alone; prints its line.
run_one() {
  local target="$1" seconds="$2" build="$3" runs="$4"
  local work="${build}/work/${target}" findings="${build}/findings/${target}"
  rm -rf "${work}" "${findings}"
  mkdir -p "${work}/new" "${work}/seeds" "${findings}"
  # New inputs go to a scratch corpus and the seeds are a copy: the repository's stay as they are.
  if [ -d "${corpora}/${target}" ]; then
    cp -R "${corpora}/${target}/." "${work}/seeds/"
  fi
  : >"${work}/log"
  : >"${work}/lines"
  local start executed=0 timeout=1 segment=0 status=0 short="" finding=0
  local seg_seconds="${seconds}" seg_runs="${runs}" inited=0 factor=1
  start=$(date +%s)
  while true; do
    segment=$((segment + 1))
    local log="${work}/log.${segment}"
    status=$(run_segment "${target}" "${build}" "${work}" "${findings}" "${seg_seconds}" \
      "${seg_runs}" "${timeout}" "${log}")
    cat "${log}" >>"${work}/log"
    executed=$((executed + $(executed_in "${log}")))
    grep -q ' INITED ' "${log}" && inited=1
    # libFuzzer ends with status 0 once it has used the time or the runs it was given.
    [ "${status}" -eq 0 ] && break
    if [ -n "$(find "${findings}" -type f ! -name 'timeout-*')" ]; then
      finding=1
      break
    fi
    if [ -z "$(find "${findings}" -type f -name 'timeout-*')" ]; then
      short="libFuzzer ended with status ${status} and no finding"
      break
    fi
    factor=$(load_factor)
    if ! retry_timeouts "${target}" "${build}" "${work}" "${findings}" "${log}" \
      "${work}/lines" "${factor}" "${timeout}"; then
      finding=1
      break
    fi
    if [ "${segment}" -gt 20 ]; then
      short="stopped after 20 resumes"
      break
    fi
    # What is left of the budget; the seeds are run whole again even when no time is left.
    seg_seconds=$((seconds - ($(date +%s) - start)))
    if [ "${seg_seconds}" -le 0 ]; then
      [ "${inited}" -eq 1 ] && break
      seg_seconds=1
    fi
    if [ "${runs}" != "-1" ]; then
      seg_runs=$((runs - executed))
      [ "${seg_runs}" -le 0 ] && break
    fi
    timeout="${factor}"
  done
  local new found verdict=""
  new=$(find "${work}/new" -type f | wc -l)
  found=$(find "${findings}" -type f | wc -l)
  if [ "${finding}" -ne 0 ] || [ "${found}" -ne 0 ]; then
    verdict="  FAILED"
  elif [ -n "${short}" ]; then
    local budget="${seconds} s"
    [ "${runs}" = "-1" ] || budget="${runs} inputs or ${seconds} s"
    echo "  ended short of its budget (${budget}) after $(($(date +%s) - start)) s: ${short}" \
      >>"${work}/lines"
    verdict="  FAILED"
  fi
  local details
  details=$(cat "${work}/lines")
  [ -z "${details}" ] || details+=$'\n'
  printf '%-20s executions %10s  new inputs %5s  findings %s%s\n%s' "${target}" \
    "${executed}" "${new}" "${found}" "${verdict}" "${details}"
  if [ -n "${verdict}" ]; then
    grep -m 5 -E "ERROR|property failed|runtime error|SUMMARY" "${work}/log" || tail -n 20 "${work}/log"
    return 1
  fi
}
export -f run_one run_segment retry_timeouts executed_in load_factor max_len
export WORKSPACE corpora
printf '%s\n' "${targets[@]}" | xargs -P "${jobs}" -I{} bash -c \
  'run_one "$@"' _ {} "${seconds}" "${build}" "${runs}"
