#!/bin/sh
# A user program whose work goes on in another process of its group. Every process of it
# carries the marker $2 among its arguments (GNU sleep adds up its arguments, so a marker that
# is a small number rides along as one); "up" in the file $3 says the long program is started.
#   wrapper: runs a long program in the foreground, as a launcher script does.
#   fork: starts a long program in the background and exits at once.
#   escape: starts a long program in a session of its own from a subshell that ends at once
#     (the program leaves the group and loses its parent), then becomes a long program itself.
case "$1" in
  wrapper) echo up >> "$3"; /bin/sleep 300 "$2" ;;
  fork) /bin/sleep 300 "$2" & echo up >> "$3" ;;
  escape) ( /usr/bin/setsid /bin/sleep 300 "$2" & ); echo up >> "$3"; exec /bin/sleep 300 "$2" ;;
  *) exit 64 ;;
esac
