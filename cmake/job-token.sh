#!/usr/bin/env bash
# Runs a command once it holds one of the job tokens of VANTREL_JOBS_FIFO, a pipe that
# scripts/test.sh fills with one byte per core: the presets' builds (this is their compiler and
# linker launcher) and the fuzz runs go side by side and still keep to the machine's cores.
# Without the variable the command just runs.
#   job-token.sh COMMAND [ARG...]
fifo=${VANTREL_JOBS_FIFO:-}
if [ -z "$fifo" ] || [ ! -p "$fifo" ]; then
  exec "$@"
fi
exec 9<>"$fifo"
# One byte is one token; the read waits until another holder gives one back.
IFS= read -r -n 1 -u 9 token || exec "$@"
give_back() { printf '%s' "$token" >&9; }
trap 'give_back; exit 130' INT TERM
"$@" 9>&-
rc=$?
give_back
exit $rc
