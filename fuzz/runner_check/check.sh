#!/usr/bin/env bash
# Checks tools/fuzz.sh itself with the two targets of this folder (run by ./test.sh after the
# short pass, whose build it reuses):
# - an input that runs past the time-out once and is fast alone: the target resumes past it,
#   ends without a finding, and its line gives every input it executed, over all its runs;
# - a target killed before its budget: it says it ended short of its budget, and fails.
# Prints what it checked; the status is 1 when the runner did otherwise.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/env.sh"
export FUZZ_CORPUS="${WORKSPACE}/fuzz/runner_check/corpus" FUZZ_JOBS=1
build="${FUZZ_BUILD:-${WORKSPACE}/fuzz-build}"
failed=0
check() {
  if [ "$2" -eq 0 ]; then
    echo "  $1: yes"
  else
    echo "  $1: NO  FAILED"
    failed=1
  fi
}

echo "fuzz runner check: an input slow once"
output=$("${WORKSPACE}/tools/fuzz.sh" 2 slow_once 2>&1)
status=$?
echo "${output}" | sed 's/^/    /'
check "status 0" "${status}"
grep -q '^slow_once .*findings 0$' <<<"${output}"
check "no finding, not FAILED" $?
grep -q '^  timeout-[0-9a-f]*: .* alone .*: no finding; left out, the target resumes$' \
  <<<"${output}"
check "the time-out was run alone and the target resumed" $?
reported=$(sed -n 's/^slow_once *executions *\([0-9]*\) .*/\1/p' <<<"${output}")
runs=$(ls "${build}/work/slow_once"/log.* 2>/dev/null | wc -l)
sum=0
for log in "${build}/work/slow_once"/log.*; do
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}" | tail -n 1)
  sum=$((sum + ${units:-0}))
done
echo "  ${runs} libFuzzer runs executed ${sum} inputs; the line says ${reported:-nothing}"
[ "${runs}" -ge 2 ] && [ -n "${reported}" ] && [ "${reported}" -eq "${sum}" ] &&
  [ "${sum}" -gt 2 ]
check "the line gives the inputs of every run, more than the seeds" $?

echo "fuzz runner check: a target killed before its budget"
output=$(FUZZ_RUNS=1000000 "${WORKSPACE}/tools/fuzz.sh" 30 killed 2>&1)
status=$?
echo "${output}" | sed 's/^/    /'
[ "${status}" -ne 0 ]
check "status not 0" $?
grep -q '^killed .*FAILED$' <<<"${output}" &&
  grep -q 'ended short of its budget (1000000 inputs or 30 s) after [0-9]* s: libFuzzer ended with status [0-9]* and no finding' \
    <<<"${output}"
check "FAILED, ended short of its budget" $?
exit "${failed}"
