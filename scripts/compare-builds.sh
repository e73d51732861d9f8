#!/usr/bin/env bash
# Compares this checkout's scenes and thumbnails with another checkout's, bit for bit, on every
# shared model, the example and the benchmark models left in build/linux/bench/data:
#   scripts/compare-builds.sh OTHER_CHECKOUT [scenes] [thumbnails]
# scenes: `vantrel_inspect --load --meshes --digest` of both linux builds and both windows
# builds (timings left out, log lines sorted, since the workers log in any order); thumbnails:
# the plugins' thumbnails at four sizes through this build's test host. Both checkouts must have
# their linux and windows presets built (the other one's tools need --digest). Prints each
# model that differs and exits non-zero if any did.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
other=${1:?usage: scripts/compare-builds.sh OTHER_CHECKOUT [scenes] [thumbnails]}
shift
parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(scenes thumbnails)
fixtures=${VANTREL_FIXTURES_DIR:-$root/../shared/fixtures}
prefix=$root/build/windows/wineprefix
run_wine() { bash "$root/cmake/wine-run.sh" "$prefix" "$@"; }

models=()
while IFS= read -r model; do models+=("$model"); done < <(
  { find "$fixtures" \( -name '*.ifc' -o -name '*.ifczip' \) 2>/dev/null
    ls "$root"/examples/*.ifc "$root"/build/linux/bench/data/*.ifc 2>/dev/null; } | sort)

# The load's report without what varies from run to run, nor how the text was read.
scene() {
  grep -v 'Load Time\| ms\|^read \|^index \|^tokenise ' | sed 's/ MB of text (.*)/ MB of text/' | sort
}

failed=0
compared=0
for part in "${parts[@]}"; do
  for model in "${models[@]}"; do
    if [ "$part" = scenes ]; then
      for build in linux windows; do
        if [ $build = linux ]; then
          a=$("$other/build/linux/tools/vantrel_inspect" --load --meshes --digest "$model" 2>&1 | scene)
          b=$("$root/build/linux/tools/vantrel_inspect" --load --meshes --digest "$model" 2>&1 | scene)
        else
          a=$(run_wine "$other/build/windows/tools/vantrel_inspect.exe" --load --meshes --digest \
                "Z:$model" 2>&1 | scene)
          b=$(run_wine "$root/build/windows/tools/vantrel_inspect.exe" --load --meshes --digest \
                "Z:$model" 2>&1 | scene)
        fi
        compared=$((compared + 1))
        if [ "$a" != "$b" ]; then
          echo "scene differs ($build): $model"
          diff <(echo "$a") <(echo "$b") | head -6
          failed=1
        fi
      done
    elif [ "$part" = thumbnails ]; then
      work=$(mktemp -d)
      for size in 96x96 256x256 1024x768 300x170; do
        for side in a b; do
          plugin=$root/build/windows/src/viewer/vantrel.wlx64
          [ $side = a ] && plugin=$other/build/windows/src/viewer/vantrel.wlx64
          run_wine --display "$root/build/windows/tools/vantrel_host.exe" --thumbnail "$size" \
            "$work/$side.bin" "$plugin" "$model" >"$work/$side.out" 2>&1
        done
        compared=$((compared + 1))
        made_a=$(grep -c wrote "$work/a.out")
        made_b=$(grep -c wrote "$work/b.out")
        if [ "$made_a" != "$made_b" ]; then
          # Also what a Wine session that failed to start gives: the run says which side.
          echo "thumbnail made by one side only ($size, other $made_a, this $made_b): $model"
          failed=1
        elif [ "$made_a" = 1 ] && ! cmp -s "$work/a.bin" "$work/b.bin"; then
          echo "thumbnail bytes differ ($size): $model"
          failed=1
        fi
        rm -f "$work/a.bin" "$work/b.bin"
      done
      rm -rf "$work"
    else
      echo "unknown part: $part (scenes, thumbnails)"
      exit 2
    fi
  done
done
echo "$compared comparisons of ${#models[@]} models, $([ $failed = 0 ] && echo 'all the same' || echo 'some differ')"
exit $failed
