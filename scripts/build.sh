#!/usr/bin/env bash
# Configures and builds one build folder.
#   scripts/build.sh DIR BUILD_TYPE [--target NAME]... [extra cmake arguments]
# With --target only the named targets (and what they link) are built;
# without it every target is, tests and benchmarks included.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; type="$2"; shift 2
targets=()
while [ $# -ge 2 ] && [ "$1" = "--target" ]; do
  targets+=(--target "$2"); shift 2
done
cmake -S "$here" -B "$here/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$here/$dir" --parallel "$(nproc)" "${targets[@]}"
