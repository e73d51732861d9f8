#!/usr/bin/env bash
# Opens a model in the plugin (vantrel.wlx64) through the test host under Wine, as the file
# manager would, and prints the status-bar lines, phase times and logged warnings and errors of
# the same load run natively (vantrel_inspect --load).
#   scripts/view.sh [--png FILE] [MODEL.ifc|MODEL.ifczip]
# With a display (DISPLAY set) the viewer opens in a window: drag to orbit, right or middle
# drag to pan, wheel to zoom, G display mode, Home reset, O orthographic. Without one, or with
# --png, the view is written as a PNG (default build/view/NAME.png) on a virtual X server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
png=
while [ $# -gt 0 ]; do
  case "$1" in
    --png) png=${2:?--png needs a file}; shift 2 ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
done
model="${1:-$root/examples/house.ifc}"
if [ ! -f "$model" ]; then
  echo "view.sh: no such model: $model" >&2
  exit 2
fi
model=$(cd "$(dirname "$model")" && pwd)/$(basename "$model")

bash "$root/scripts/setup.sh"
cd "$root"
mkdir -p build
for preset in linux windows; do
  log=build/view-$preset-configure.log
  if ! cmake --preset $preset >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
done
cmake --build --preset linux -j "$(nproc)" --target vantrel_inspect
cmake --build --preset windows -j "$(nproc)" --target vantrel_plugin vantrel_host

echo "== native load: $model"
"$root/build/linux/tools/vantrel_inspect" --load "$model" || true

plugin="$root/build/windows/src/viewer/vantrel.wlx64"
hostexe="$root/build/windows/tools/vantrel_host.exe"
prefix="$root/build/windows/wineprefix"
if [ -z "$png" ] && [ -n "${DISPLAY:-}" ]; then
  echo "== plugin: opening the viewer window (close it to end)"
  exec bash cmake/wine-run.sh "$prefix" --display "$hostexe" "$plugin" "$model"
fi
if [ -z "$png" ]; then
  mkdir -p build/view
  name=$(basename "$model")
  png="$root/build/view/${name%.*}.png"
fi
case "$png" in /*) ;; *) png="$PWD/$png" ;; esac
echo "== plugin: the view as the viewer draws it"
bash cmake/wine-run.sh "$prefix" --display "$hostexe" --dark --png "$png" "$plugin" "$model"
