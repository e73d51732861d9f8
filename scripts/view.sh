#!/usr/bin/env bash
# Builds what is needed and inspects a model: the one given, or the project's example house.
#   scripts/view.sh [MODEL.ifc]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
model="${1:-$root/examples/house.ifc}"
if [ ! -f "$model" ]; then
  echo "view.sh: no such model: $model" >&2
  exit 2
fi
model=$(cd "$(dirname "$model")" && pwd)/$(basename "$model")

bash "$root/scripts/setup.sh"
cd "$root"
mkdir -p build
log=build/view-configure.log
if ! cmake --preset linux >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
if ! ninja -C build/linux -t targets all 2>/dev/null | grep -q '^vantrel_inspect:'; then
  echo "view.sh: this checkout has no vantrel_inspect tool yet (tools/CMakeLists.txt)" >&2
  exit 1
fi
cmake --build --preset linux -j "$(nproc)" --target vantrel_inspect
exec "$root/build/linux/tools/vantrel_inspect" "$model"
