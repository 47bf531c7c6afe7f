# A user program that ignores SIGINT and SIGTERM and starts a helper that forks and ends in a
# loop, so that the work passes to a new process every period. "up" in the file $3 says both
# are running. Every process carries KORVANE_PANEL_TEST_MARKER from the environment the test
# gives it, and each ends by itself 60 s after the program started, whatever happens to it.
#   $1: the period in seconds
#   $2: "setsid" (the helper leaves the program's group and session) or "group"
import os
import signal
import sys
import time

period, mode, log = float(sys.argv[1]), sys.argv[2], sys.argv[3]
if "KORVANE_PANEL_TEST_MARKER" not in os.environ or mode not in ("setsid", "group"):
    sys.exit(64)
end = time.monotonic() + 60.0
signal.signal(signal.SIGINT, signal.SIG_IGN)
signal.signal(signal.SIGTERM, signal.SIG_IGN)
if os.fork() == 0:
    if mode == "setsid":
        os.setsid()
    while time.monotonic() < end:
        time.sleep(period)
        if os.fork() != 0:
            os._exit(0)
    os._exit(0)
with open(log, "a") as f:
    f.write("up\n")
while time.monotonic() < end:
    time.sleep(0.05)
