#!/usr/bin/env bash
# Builds what is needed and inspects a model: the one given, or the project's example house.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
model="${1:-$root/examples/house.ifc}"
bash "$root/scripts/setup.sh"
cmake --preset linux -S "$root" >/dev/null
cmake --build "$root/build/linux" -j "$(nproc)" --target vantrel_inspect
exec "$root/build/linux/tools/vantrel_inspect" "$model"
