# Writes how it was started to the file named by PANEL_TEST_OUT: its arguments, working
# directory and environment, then exits with the status PANEL_TEST_EXIT (0 when unset).
import os
import sys

out = os.environ["PANEL_TEST_OUT"]
with open(out + ".part", "w") as f:
    f.write("[argv]\n" + sys.executable + "\n" + "".join(a + "\n" for a in sys.argv))
    f.write("[cwd]\n" + os.getcwd() + "\n")
    f.write("[env]\n" + "".join(k + "=" + v + "\n" for k, v in os.environ.items()))
os.rename(out + ".part", out)
sys.exit(int(os.environ.get("PANEL_TEST_EXIT", "0")))
