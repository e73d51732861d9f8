#!/usr/bin/env bash
# Builds every target and runs every test: the Linux build, the Linux build under ASan+UBSan,
# the Windows cross build with its tests under Wine, and each libFuzzer target for 30 s.
# Installs missing packages first.
#   scripts/test.sh [PRESET...]     default: linux linux-asan windows fuzz
# The presets build side by side (incrementally when their build folders exist), their compiles,
# links and fuzz runs sharing one job token per core (cmake/job-token.sh); each preset's tests
# run as soon as its build is done. Build output goes to build/logs/PRESET-build.log and is
# shown only when the build fails. A failing preset does not stop the others; the exit status is
# non-zero if any failed. VANTREL_JOBS=N sets the number of tokens (default: the cores).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh || exit 1

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(linux linux-asan windows fuzz)
fi
jobs=${VANTREL_JOBS:-$(nproc)}
logs="$root/build/logs"
mkdir -p "$logs"
started=$SECONDS

stamp() { echo "$(( SECONDS - started ))s"; }

# The job tokens: a pipe holding one byte per core, open here until the end so that it keeps
# them while the builds come and go.
fifo="$logs/jobs.fifo"
rm -f "$fifo"
mkfifo "$fifo"
exec 8<>"$fifo"
printf "%${jobs}s" '' | tr ' ' '+' >&8
export VANTREL_JOBS_FIFO="$fifo"

# The Wine prefix takes 10 to 15 s to make, mostly waiting on the disk: make it while the
# compilers run. wine-run.sh holds a lock, so the ctest fixture that also makes it just waits.
wine_pid=
rm -f "$logs/wineprefix.done"
for preset in "${presets[@]}"; do
  if [ "$preset" = windows ]; then
    { bash cmake/wine-run.sh "$root/build/windows/wineprefix" --init; touch "$logs/wineprefix.done"; } \
      >"$logs/wineprefix.log" 2>&1 &
    wine_pid=$!
  fi
done

# Counts the compiler's warnings in a build log (none, since the presets make them errors).
warnings() { grep -c 'warning:' "$1" || true; }

# One preset from configure to its tests; the report goes to $logs/$preset.out, the closing
# summary line to $logs/$preset.summary.
run_preset() {
  local preset=$1 t0=$SECONDS t1 t2 rc result
  local out="$logs/$preset.out" build_log="$logs/$preset-build.log"
  exec >"$out" 2>&1
  # Every fuzz target for 30 s on its seeds, side by side: any crash, leak, hang or sanitizer
  # report fails (scripts/fuzz.sh builds the fuzz preset itself).
  if [ "$preset" = fuzz ]; then
    if FUZZ_BUILD_LOG="$build_log" bash scripts/fuzz.sh 30 >"$logs/fuzz.log" 2>&1; then
      echo "fuzz: every target ran clean ($(( SECONDS - t0 ))s, $(warnings "$build_log") compiler warnings)" \
        >"$logs/$preset.summary"
    else
      echo "fuzz: FAILED (see $logs/fuzz.log)" >"$logs/$preset.summary"
    fi
    cat "$logs/fuzz.log"
    return
  fi
  if ! cmake --preset "$preset" >"$logs/$preset-configure.log" 2>&1; then
    cat "$logs/$preset-configure.log"
    echo "$preset: configure FAILED" >"$logs/$preset.summary"
    return
  fi
  grep -h "Shared test models" "$logs/$preset-configure.log" | sed "s/^ */   /" || true
  # -k 0: every failing unit is reported, not just the first.
  if ! cmake --build --preset "$preset" -j "$jobs" -- -k 0 >"$build_log" 2>&1; then
    # ninja prints each failed command with its output after a FAILED: line.
    sed -n '/^FAILED:/,$p' "$build_log" | head -n 300
    echo "$preset: build FAILED (see $build_log)" >"$logs/$preset.summary"
    return
  fi
  t1=$SECONDS
  if [ "$preset" = windows ] && [ -n "$wine_pid" ]; then
    while [ ! -f "$logs/wineprefix.done" ]; do sleep 0.5; done
  fi
  ctest --preset "$preset" -j "$jobs" >"$logs/$preset-ctest.log" 2>&1
  rc=$?
  t2=$SECONDS
  cat "$logs/$preset-ctest.log"
  result=$(grep -E "tests passed|No tests were found" "$logs/$preset-ctest.log" | tail -1)
  {
    echo "$preset: ${result:-ctest gave no summary} (build $(( t1 - t0 ))s, tests $(( t2 - t1 ))s," \
      "$(warnings "$build_log") compiler warnings)"
    if [ "$rc" -ne 0 ]; then
      echo "    FAILED"
      sed -n '/The following tests FAILED/,$p' "$logs/$preset-ctest.log" | sed 1d |
        grep -v '^Errors while' | sed 's/^/    /'
    fi
  } >"$logs/$preset.summary"
}

for preset in "${presets[@]}"; do
  rm -f "$logs/$preset.summary" "$logs/$preset.done"
  echo "== $preset: started ($(stamp))"
  { run_preset "$preset"; touch "$logs/$preset.done"; } &
done

# Each preset's report as it finishes, whole, so the outputs do not interleave.
pending=("${presets[@]}")
while [ ${#pending[@]} -gt 0 ]; do
  sleep 1
  still=()
  for preset in "${pending[@]}"; do
    if [ -f "$logs/$preset.done" ]; then
      echo "== $preset: done ($(stamp))"
      cat "$logs/$preset.out"
    else
      still+=("$preset")
    fi
  done
  pending=("${still[@]}")
done
wait

# The Wine session would linger 30 s for more test programs; none come.
if [ -n "$wine_pid" ] && [ -d "$root/build/windows/wineprefix" ]; then
  WINEPREFIX="$root/build/windows/wineprefix" wineserver -k >/dev/null 2>&1 || true
fi
exec 8>&-
rm -f "$fifo"

echo
echo "== summary ($(stamp) in total, $jobs job tokens)"
failed=0
for preset in "${presets[@]}"; do
  if [ -f "$logs/$preset.summary" ]; then
    cat "$logs/$preset.summary"
    grep -q "FAILED" "$logs/$preset.summary" && failed=1
  else
    echo "$preset: gave no result"
    failed=1
  fi
done
exit $failed
