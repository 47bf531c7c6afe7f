#!/bin/sh
# Runs until signalled; "up" in the file $2 says the signal handling below is in place.
#   obey: SIGINT and SIGTERM end it as they end any program.
#   ignore_int: SIGINT is noted as "INT" in $2 and otherwise ignored; SIGTERM ends it.
#   ignore_both: SIGINT and SIGTERM are noted as "INT" and "TERM" and otherwise ignored.
log="$2"
case "$1" in
  obey) echo up >> "$log"; exec /bin/sleep 60 ;;
  ignore_int) trap 'echo INT >> "$log"' INT ;;
  ignore_both) trap 'echo INT >> "$log"' INT; trap 'echo TERM >> "$log"' TERM ;;
  *) exit 64 ;;
esac
echo up >> "$log"
while :; do /bin/sleep 0.05; done
