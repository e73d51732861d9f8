#!/usr/bin/env bash
# Builds every target and runs every test: the Linux build, the Linux build under ASan+UBSan,
# and the Windows cross build with its tests under Wine. Installs missing packages first.
#   scripts/test.sh [PRESET...]     default: linux linux-asan windows fuzz
# Each preset is built once (incrementally when its build folder exists) and its tests run in
# parallel. A failing preset does not stop the others; the exit status is non-zero if any failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh || exit 1

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(linux linux-asan windows fuzz)
fi
jobs=$(nproc)
logs="$root/build/logs"
mkdir -p "$logs"
started=$SECONDS
summary=()
failed=0

stamp() { echo "$(( SECONDS - started ))s"; }

# The Wine prefix takes about 10 s to make, mostly waiting on the disk: make it while the
# compilers run. wine-run.sh holds a lock, so the ctest fixture that also makes it just waits.
wine_pid=
for preset in "${presets[@]}"; do
  if [ "$preset" = windows ]; then
    bash cmake/wine-run.sh "$root/build/windows/wineprefix" --init >"$logs/wineprefix.log" 2>&1 &
    wine_pid=$!
  fi
done

for preset in "${presets[@]}"; do
  t0=$SECONDS
  # Every fuzz target for about 30 s on its seeds: any crash, leak, hang or sanitizer report
  # fails (scripts/fuzz.sh builds the fuzz preset itself).
  if [ "$preset" = fuzz ]; then
    echo "== fuzz ($(stamp))"
    if bash scripts/fuzz.sh 30 2>&1 | tee "$logs/fuzz.log"; then
      summary+=("fuzz: every target ran clean ($(( SECONDS - t0 ))s)")
    else
      summary+=("fuzz: FAILED (see $logs/fuzz.log)")
      failed=1
    fi
    continue
  fi
  echo "== $preset: configure ($(stamp))"
  if ! cmake --preset "$preset" >"$logs/$preset-configure.log" 2>&1; then
    cat "$logs/$preset-configure.log"
    summary+=("$preset: configure FAILED")
    failed=1
    continue
  fi
  grep -h "Shared test models" "$logs/$preset-configure.log" | sed "s/^ */   /" || true

  echo "== $preset: build ($(stamp))"
  if ! cmake --build --preset "$preset" -j "$jobs"; then
    summary+=("$preset: build FAILED")
    failed=1
    continue
  fi
  t1=$SECONDS

  if [ "$preset" = windows ] && [ -n "$wine_pid" ]; then
    wait "$wine_pid" || true
  fi
  echo "== $preset: test ($(stamp))"
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$logs/$preset-ctest.log"
  rc=${PIPESTATUS[0]}
  t2=$SECONDS
  result=$(grep -E "tests passed|No tests were found" "$logs/$preset-ctest.log" | tail -1)
  summary+=("$preset: ${result:-ctest gave no summary} (build $(( t1 - t0 ))s, tests $(( t2 - t1 ))s)")
  if [ "$rc" -ne 0 ]; then
    failed=1
    while IFS= read -r line; do summary+=("    $line"); done < <(
      sed -n '/The following tests FAILED/,$p' "$logs/$preset-ctest.log" | sed 1d | grep -v '^Errors while')
  fi
done

# The Wine session would linger 30 s for more test programs; none come.
if [ -n "$wine_pid" ] && [ -d "$root/build/windows/wineprefix" ]; then
  WINEPREFIX="$root/build/windows/wineprefix" wineserver -k >/dev/null 2>&1 || true
fi

echo
echo "== summary ($(stamp) in total)"
printf '%s\n' "${summary[@]}"
exit $failed
