# A user program that commands the base itself: every 50 ms it appends one velocity command,
# "<linear x> <angular z>", to the file $3, where the test relays it onto /cmd_vel (its ROS
# side, which this machine's in-process ROS cannot give a process of its own). "up" in the
# file $4 says its signal handling is in place; a signal it handles is noted there by name.
# It ends by itself 60 s after it started, whatever happens to it.
#   $1: what it does with SIGINT and SIGTERM:
#       obey_int: ends at SIGINT;
#       ignore_int: ignores SIGINT (SIG_IGN), ends at SIGTERM;
#       ignore_both: ignores both;
#       drive_on: handles both and drives on.
#   $2: drive (0.15 m/s straight on) or turn (0.6 rad/s in place)
import signal
import sys
import time

mode, motion, commands, log = sys.argv[1:5]
end = time.monotonic() + 60.0


def note(name):
    with open(log, "a") as f:
        f.write(name + "\n")


def obey(number, frame):
    note("INT")
    sys.exit(0)


def drive_on(number, frame):
    note(signal.Signals(number).name[3:])


if mode == "obey_int":
    signal.signal(signal.SIGINT, obey)
elif mode == "ignore_int":
    signal.signal(signal.SIGINT, signal.SIG_IGN)
elif mode == "ignore_both":
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
elif mode == "drive_on":
    signal.signal(signal.SIGINT, drive_on)
    signal.signal(signal.SIGTERM, drive_on)
else:
    sys.exit(64)
command = {"drive": "0.15 0.0\n", "turn": "0.0 0.6\n"}[motion]
note("up")
with open(commands, "a", buffering=1) as out:
    while time.monotonic() < end:
        out.write(command)
        time.sleep(0.05)
