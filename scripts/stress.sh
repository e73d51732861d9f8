#!/usr/bin/env bash
# Runs the test programs whose tests race threads many times over, on the native and the
# Windows build (under Wine), with the machine idle, with half its cores busy and with all of
# them busy, and prints every failing run with its output and a summary. A tool for finding
# timing assumptions, not part of CI. The builds must be made first.
#   scripts/stress.sh [--runs N] [--jobs J] [--programs LIST] [--builds LIST] [--loads LIST]
#                     [--tree DIR]
#     --runs N       runs of each program on each build under each load (default 20)
#     --jobs J       runs side by side (default 4)
#     --programs     plugin,viewer,model,ifc_shared (default all of them); plugin runs on the
#                    windows build only, viewer only its loader and preview tests
#     --builds       linux,linux-asan,windows (default linux,windows)
#     --loads        idle,half,full (default all three): the busy loops it starts, one per core
#                    busy, and ends (by their pids) before the next load
#     --tree DIR     the checkout whose builds run (default this one), say a baseline's
# The plugin's tests use the clipboard, which every program of a Wine session (and every session
# on one X display) shares: side by side, each plugin run takes a prefix of its own
# (build/windows/stress/N/wineprefix, made once and kept) and an X server of its own.
# Exits non-zero when any run failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

runs=20
jobs=4
programs=plugin,viewer,model,ifc_shared
builds=linux,windows
loads=idle,half,full
tree=$root
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --programs) programs=$2; shift 2 ;;
    --builds) builds=$2; shift 2 ;;
    --loads) loads=$2; shift 2 ;;
    --tree) tree=$(cd "$2" && pwd) || exit 2; shift 2 ;;
    *) sed -n '2,18p' "$0" >&2; exit 2 ;;
  esac
done
IFS=, read -ra programs <<<"$programs"
IFS=, read -ra builds <<<"$builds"
IFS=, read -ra loads <<<"$loads"

# The Windows programs that open windows share one virtual X server of this run's own.
if [[ " ${builds[*]} " == *" windows "* ]] && [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --runs "$runs" --jobs "$jobs" \
    --programs "$(IFS=,; echo "${programs[*]}")" --builds "$(IFS=,; echo "${builds[*]}")" \
    --loads "$(IFS=,; echo "${loads[*]}")" --tree "$tree"
fi

# The command of one program on one build, in `cmd`; empty when the pair is not run.
command_of() {
  local program=$1 build=$2 filter=()
  cmd=()
  [ "$program" = plugin ] && [ "$build" != windows ] && return
  [ "$program" = viewer ] &&
    filter=(--gtest_filter='LoaderTest.*:LoaderThreadTest.*:PreviewLoaderTest.*:Thumbnail*')
  if [ "$program" = plugin ]; then
    cmd=(run_plugin)
  elif [ "$build" = windows ]; then
    # --display: on this run's X server, once a session of the prefix without one has ended.
    cmd=(bash cmake/wine-run.sh "$root/build/windows/wineprefix" --display
      "$tree/build/windows/tests/$program/${program}_tests.exe" "${filter[@]}")
  else
    cmd=("$tree/build/$build/tests/$program/${program}_tests" "${filter[@]}")
  fi
}

for build in "${builds[@]}"; do
  for program in "${programs[@]}"; do
    command_of "$program" "$build"
    [ ${#cmd[@]} -eq 0 ] && continue
    exe=$tree/build/$build/tests/$program/${program}_tests
    [ "$build" = windows ] && exe=$exe.exe
    if [ ! -f "$exe" ]; then
      echo "stress.sh: $exe is missing: build the $build preset first" >&2
      exit 2
    fi
  done
done
if [[ " ${builds[*]} " == *" windows "* ]]; then
  bash cmake/wine-run.sh "$root/build/windows/wineprefix" --init || exit 1
  mkdir -p "$root/build/windows/stress"
fi

# One plugin run in the first free slot: its prefix and an X server numbered from its own base.
stress_dir=$root/build/windows/stress
# The slots' prefixes are made one at a time before any run: making several at once under load
# fails now and then, which would count as a failed run though no test ran.
if [[ " ${programs[*]} " == *" plugin "* ]] && [[ " ${builds[*]} " == *" windows "* ]]; then
  for ((slot = 1; slot <= jobs; slot++)); do
    bash cmake/wine-run.sh "$stress_dir/$slot/wineprefix" --init >/dev/null ||
      bash cmake/wine-run.sh "$stress_dir/$slot/wineprefix" --init || exit 1
  done
fi
run_plugin() {
  local slot rc
  while :; do
    for ((slot = 1; slot <= jobs; slot++)); do
      flock -n -o -E 75 "$stress_dir/$slot.lock" \
        xvfb-run -a -n $((400 + 10 * slot)) -s "-screen 0 1280x1024x24" \
        timeout 900 bash cmake/wine-run.sh "$stress_dir/$slot/wineprefix" --display \
        "$tree/build/windows/tests/plugin/plugin_tests.exe"
      rc=$?
      [ "$rc" != 75 ] && return "$rc"
    done
    sleep 1
  done
}

out=$(mktemp -d "${TMPDIR:-/tmp}/vantrel_stress.XXXXXX")
busy=()
stop_busy() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null; done
  busy=()
}
trap 'stop_busy; exit 130' INT TERM
trap 'stop_busy' EXIT

start_busy() {
  local count=$1 i
  for ((i = 0; i < count; i++)); do
    bash -c 'while :; do :; done' &
    busy+=($!)
  done
}

cores=$(nproc)
declare -A total failed
failures=()
for load in "${loads[@]}"; do
  case "$load" in
    idle) start_busy 0 ;;
    half) start_busy $((cores / 2)) ;;
    full) start_busy "$cores" ;;
    *) echo "stress.sh: unknown load $load" >&2; exit 2 ;;
  esac
  echo "== $load: ${#busy[@]} busy loops, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  # The programs' runs interleaved, so that each meets the others beside it.
  pending=()
  for ((i = 1; i <= runs; i++)); do
    for build in "${builds[@]}"; do
      for program in "${programs[@]}"; do
        command_of "$program" "$build"
        [ ${#cmd[@]} -gt 0 ] && pending+=("$program $build $i")
      done
    done
  done
  running=0
  started=()
  for job in "${pending[@]}"; do
    read -r program build i <<<"$job"
    log="$out/$program.$build.$load.$i.log"
    command_of "$program" "$build"
    (
      if [ "${cmd[0]}" = run_plugin ]; then
        # The time limit is the run's (in run_plugin), not the wait for a free slot's.
        run_plugin >"$log" 2>&1
      else
        timeout 900 "${cmd[@]}" >"$log" 2>&1
      fi
      echo $? >"$log.rc"
    ) &
    started+=($!)
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n
      running=$((running - 1))
    fi
  done
  wait "${started[@]}"  # not for the busy loops
  stop_busy
  for job in "${pending[@]}"; do
    read -r program build i <<<"$job"
    key="$program $build $load"
    log="$out/$program.$build.$load.$i.log"
    total[$key]=$((${total[$key]:-0} + 1))
    rc=$(cat "$log.rc" 2>/dev/null || echo "?")
    if [ "$rc" != 0 ]; then
      failed[$key]=$((${failed[$key]:-0} + 1))
      failures+=("$log")
      echo "---- FAILED: ${program}_tests on $build, $load, run $i (exit $rc): $log"
      # Each failure's message up to the next test line, and the results; the end of the
      # output when there is none (a crash, a hang).
      if grep -q ': Failure$\|^\[  FAILED  \]' "$log"; then
        awk '/: Failure$/ { show = 1 } /^\[/ { show = 0 } show || /^\[  FAILED  \]/' "$log"
      else
        tail -n 30 "$log"
      fi
    fi
  done
done

echo
echo "== summary: runs and failures (the failed runs' output is kept in $out)"
printf '%-12s %-11s %-5s %6s %9s\n' program build load runs failures
for key in "${!total[@]}"; do echo "$key"; done | sort | while read -r program build load; do
  key="$program $build $load"
  printf '%-12s %-11s %-5s %6d %9d\n' "$program" "$build" "$load" "${total[$key]}" \
    "${failed[$key]:-0}"
done
echo "${#failures[@]} failed runs"
[ ${#failures[@]} -eq 0 ] && rm -rf "$out"
[ ${#failures[@]} -eq 0 ]
