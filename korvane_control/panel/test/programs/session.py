# A user program that starts a long program in a session of its own, as a daemon is started
# (subprocess.Popen with start_new_session), and then becomes a long program itself. Both
# carry the marker $1 among their arguments; "up" in the file $2 says both are started.
#   obey: the program in the session ends on SIGINT, as any program does.
#   ignore: it ignores SIGINT and SIGTERM.
import os
import signal
import subprocess
import sys

marker, log, mode = sys.argv[1:4]
if mode == "ignore":
    # Ignored signals stay ignored across the exec of the program started now.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
elif mode != "obey":
    sys.exit(64)
subprocess.Popen(["/bin/sleep", "300", marker], start_new_session=True)
signal.signal(signal.SIGINT, signal.SIG_DFL)
signal.signal(signal.SIGTERM, signal.SIG_DFL)
with open(log, "a") as f:
    f.write("up\n")
os.execv("/bin/sleep", ["/bin/sleep", "300", marker])
