#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix. ctest calls it as the
# cross-compiling emulator:
#   wine-run.sh PREFIX [--display] PROGRAM [ARGS...]   run PROGRAM (--display: on an X server)
#   wine-run.sh PREFIX --init                          only make the prefix
# The prefix is made once (about 15 s, 700 MB) under a lock, so any number of tests may start
# at the same time; a prefix left half-made by an interrupted run is made again.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: wine-run.sh PREFIX [--display|--init] PROGRAM [ARGS...]" >&2
  exit 2
fi
prefix=$1
shift
case "$prefix" in
  */wineprefix) ;;
  *) echo "wine-run.sh: the prefix folder must be named wineprefix: $prefix" >&2; exit 2 ;;
esac

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko install prompts, no desktop menu entries in the user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
ready="$prefix/.vantrel-ready"

make_prefix() {
  [ -f "$ready" ] && return 0
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    rm -rf "$prefix"
    local log="$prefix.log"
    if ! wineboot -i >"$log" 2>&1; then
      echo "wine-run.sh: could not make the Wine prefix $prefix (see $log)" >&2
      exit 1
    fi
    # wineboot leaves a desktop process behind that was made without an X display; while it
    # lives, no program of this prefix can open a window. Its session ends within seconds.
    wineserver -w
    touch "$ready"
  fi
  flock -u 9
  exec 9>&-
}

# Keeps one Wine session (wineserver and the services it starts) alive between test programs:
# starting one costs about a second per program otherwise; it ends by itself 30 s after the last
# program. The services inherit the standard streams of the program that starts the session, and
# ctest waits for a test's streams to close, so the session is started by a program of its own.
start_session() {
  exec 9>"$prefix.lock"
  flock 9
  if wineserver -p30 </dev/null >/dev/null 2>&1; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  fi
  flock -u 9
  exec 9>&-
}

# The pids of this prefix's desktop processes (explorer.exe /desktop) that run without an X
# display. Wine gives every window of the session the driver its desktop process loaded, so
# while one of them lives no window can be made, with or without a display.
displayless_desktops() {
  local cmdline dir environment
  for cmdline in $(grep -lsaP 'explorer\.exe\x00/desktop' /proc/[0-9]*/cmdline); do
    dir=${cmdline%/cmdline}
    environment=$(tr '\0' '\n' 2>/dev/null <"$dir/environ") || continue
    grep -qxF "WINEPREFIX=$prefix" <<<"$environment" || continue
    grep -q '^DISPLAY=.' <<<"$environment" && continue
    echo "${dir#/proc/}"
  done
}

# Such a desktop ends with its session, which also keeps the screen size of a display-less
# desktop: wait for the session to end before starting one for the program.
wait_for_display_desktop() {
  [ -n "$(displayless_desktops)" ] || return 0
  echo "wine-run.sh: waiting for a Wine session of $prefix started without a display to end" >&2
  timeout 120 wineserver -w || true
}

make_prefix
if [ "$1" = --display ]; then
  wait_for_display_desktop
fi
start_session
if [ "$1" = --init ]; then
  exit 0
fi

display=()
if [ "$1" = --display ]; then
  shift
  if [ -z "${DISPLAY:-}" ]; then
    display=(xvfb-run -a -s "-screen 0 1280x1024x24")
  fi
fi
# On a loaded machine Wine may kill a program's process as it exits, after its last thread has
# ended and its exit code is known, and the kill's status (137) would count as a failure: the
# program runs from cmd, whose own status is the program's exit code. cmd reads "/" as a switch,
# so a program given as a file is given by its Windows path.
program=$1
shift
if [ -f "$program" ]; then
  program=$(realpath "$program")
  program="Z:${program//\//\\}"
fi
exec "${display[@]}" wine cmd.exe /c "$program" "$@"
