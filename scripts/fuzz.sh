#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`) and runs each one for a bounded time on its seed
# corpus, the targets side by side. Fails on any crash, leak, sanitizer report, or input that
# runs longer than 2 s.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]    SECONDS per target (default 30); TARGET as in
#                                            tests/fuzz (tokenize, arguments, ...); default all
#
# Each target keeps its growing corpus in build/fuzz/runs/TARGET/corpus and its log in
# build/fuzz/runs/TARGET/log; an input that failed is saved there as crash-*, leak-* or
# timeout-*. Settings from the environment:
#   FUZZ_RUNS=DIR     keep corpora and logs in DIR (a long run beside the test script's runs)
#   FUZZ_NO_BUILD=1   skip the build (several runs started side by side)
#   FUZZ_BUILD_LOG=F  the build's output goes to file F
#   FUZZ_JOBS=N       at most N targets at once (default: the cores); under scripts/test.sh each
#                     run also waits for a job token, so it never takes a core a compiler holds
#   FUZZ_TIMEOUT=N    a limit of N s per input in place of 2 on a loaded machine; re-run a
#                     timeout-* input alone (build/fuzz/tests/fuzz/fuzz_TARGET FILE) to tell a
#                     slow input from a busy machine
set -euo pipefail
# One compound command, read whole before it runs, so editing this file mid-run is safe.
{
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true

if [ "${FUZZ_NO_BUILD:-0}" != 1 ]; then
  if [ -n "${FUZZ_BUILD_LOG:-}" ]; then
    if ! { cmake --preset fuzz && cmake --build --preset fuzz -- -k 0; } >"$FUZZ_BUILD_LOG" 2>&1; then
      sed -n '/^FAILED:/,$p' "$FUZZ_BUILD_LOG" | head -n 300
      echo "fuzz: build FAILED (see $FUZZ_BUILD_LOG)" >&2
      exit 1
    fi
  else
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz
  fi
fi

bin=build/fuzz/tests/fuzz
# The shared models, found as the build finds them (beside the clone, or one level further up).
fixtures=
for candidate in "${VANTREL_FIXTURES_DIR:-}" ../shared/fixtures ../../shared/fixtures; do
  if [ -n "$candidate" ] && [ -d "$candidate" ]; then
    fixtures=$candidate
    break
  fi
done

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$bin"/fuzz_*; do
    [ -x "$exe" ] && targets+=("$(basename "$exe" | sed 's/^fuzz_//')")
  done
fi

# Seed files of a target, one path a line: the project's own seeds and the shared models.
seed_files() {
  local target=$1
  case "$target" in
    step_string)
      find tests/fuzz/corpus/step_string -type f
      ;;
    load)
      find tests/fuzz/corpus/step -type f 2>/dev/null || true
      find tests -path '*/data/*' -type f \( -name '*.ifc' -o -name '*.ifczip' \) -size -64k
      [ -n "$fixtures" ] && find "$fixtures" -type f \( -name '*.ifc' -o -name '*.ifczip' \) -size -64k
      ;;
    zip)
      find tests/fuzz/corpus/zip -type f 2>/dev/null || true
      find tests -path '*/data/*' -type f \( -name '*.ifczip' -o -name '*.zip' -o -name '*.z[0-9][0-9]' \)
      [ -n "$fixtures" ] && find "$fixtures" -type f -name '*.ifczip'
      ;;
    *)
      find tests/fuzz/corpus/step -type f 2>/dev/null || true
      find tests -path '*/data/*' -type f -name '*.ifc'
      [ -n "$fixtures" ] && find "$fixtures" -type f -name '*.ifc'
      ;;
  esac
}

# Split archives in the tests' data as one seed each: the parts in order, joined by the marker
# at which the zip target cuts its input into parts again.
write_split_seeds() {
  local dir=$1 first base last
  while IFS= read -r first; do
    base=${first%.z01}
    last=
    for candidate in "$base.ifczip" "$base.zip"; do
      [ -f "$candidate" ] && last=$candidate && break
    done
    [ -n "$last" ] || continue
    {
      for part in "$base".z[0-9][0-9]; do
        cat "$part"
        printf -- '-zippart-'
      done
      cat "$last"
    } >"$dir/split-$(basename "$base")"
  done < <(find tests -path '*/data/*' -type f -name '*.z01')
}

max_len() {
  case "$1" in
    step_string) echo 4096 ;;
    zip) echo 262144 ;;
    tokenize) echo 66000 ;;  # room for a token longer than 65,535 bytes
    *) echo 16384 ;;
  esac
}

dict() {
  case "$1" in
    zip) echo tests/fuzz/zip.dict ;;
    *) echo tests/fuzz/step.dict ;;
  esac
}

# One target's run; its report goes to $run/summary, and the status to $run/failed on failure.
fuzz_target() {
  set +e
  local target=$1 exe="$bin/fuzz_$1" run n file
  run=${FUZZ_RUNS:-build/fuzz/runs}/$target
  mkdir -p "$run/corpus" "$run/seeds"
  rm -f "$run/seeds"/* "$run/failed"
  n=0
  while IFS= read -r file; do
    n=$((n + 1))
    cp "$file" "$run/seeds/$n-$(basename "$file")"
  done < <(seed_files "$target")
  if [ "$target" = zip ]; then
    write_split_seeds "$run/seeds"
    n=$(find "$run/seeds" -type f | wc -l)
  fi

  {
    echo "== fuzz $target: $seconds s, $n seeds"
    # -malloc_limit_mb: no single allocation may pass 16 MiB, whatever sizes an input declares
    # (the zip target extracts members of up to 8 MiB and only sizes larger ones); each target
    # also bounds the heap one input holds at once against its length.
    if bash cmake/job-token.sh "$exe" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-2}" \
        -rss_limit_mb=2048 -malloc_limit_mb=16 -max_len="$(max_len "$target")" \
        -dict="$(dict "$target")" -print_final_stats=1 \
        -artifact_prefix="$run/" "$run/corpus" "$run/seeds" >"$run/log" 2>&1; then
      runs=$(awk '/^stat::number_of_executed_units/ {print $2}' "$run/log")
      speed=$(awk '/^stat::average_exec_per_sec/ {print $2}' "$run/log")
      rss=$(awk '/^stat::peak_rss_mb/ {print $2}' "$run/log")
      slowest=$(awk '/^stat::slowest_unit_time_sec/ {print $2}' "$run/log")
      cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$run/log" | tail -1)
      echo "   $runs runs, $speed exec/s, $cov, peak $rss MB, slowest input $slowest s"
    else
      echo "fuzz $target FAILED; the end of $run/log:"
      tail -n 60 "$run/log"
      touch "$run/failed"
    fi
  } >"$run/summary" 2>&1
}

status=0
found=()
for target in "${targets[@]}"; do
  if [ ! -x "$bin/fuzz_$target" ]; then
    echo "fuzz: no target $target" >&2
    status=1
  else
    found+=("$target")
  fi
done
# Side by side, at most FUZZ_JOBS at once; the reports in the targets' order.
limit=${FUZZ_JOBS:-$(nproc)}
running=0
for target in "${found[@]}"; do
  if [ "$running" -ge "$limit" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_target "$target" &
  running=$((running + 1))
done
wait
for target in "${found[@]}"; do
  run=${FUZZ_RUNS:-build/fuzz/runs}/$target
  if [ -f "$run/failed" ]; then
    cat "$run/summary" >&2
    status=1
  else
    cat "$run/summary"
  fi
done
exit $status
}
