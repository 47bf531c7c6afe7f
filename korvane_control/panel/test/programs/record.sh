#!/bin/sh
# Writes how it was started to the file $PANEL_TEST_OUT: its arguments, working directory,
# environment and open descriptors (as ls sees them: ls adds one of its own for the listing),
# then exits with the status $PANEL_TEST_EXIT (0 when unset). The file appears whole.
out="$PANEL_TEST_OUT"
{
  echo "[argv]"; printf '%s\n' "$0" "$@"
  echo "[cwd]"; pwd
  echo "[env]"; /usr/bin/env
  echo "[fd]"; /bin/ls -l /proc/self/fd
} > "$out.part"
/bin/mv "$out.part" "$out"
exit "${PANEL_TEST_EXIT:-0}"
