#!/usr/bin/env bash
# The default mode (no "-l") against "-l" with the same options, on the valid
# still PNGs of the shared corpus (broken/ and limits/ left out), or with
# ANIMATIONS=1 on its valid animations (apng/, its broken/ apart), and its
# time.
#   bench/png_default.sh [BUILD_DIR]          (default: build)
# For every option set, core runs once in the default mode and once with "-l"
# (without "-q=", which "-l" refuses) on a copy of the whole folder; per engine
# the table gives the files whose default result is larger than the "-l"
# result, the runs ended by a signal and the files that grew (all three must
# be 0). broken/ and limits/ then go through both modes the same way.
# Then the default mode without options is timed on the whole folder, against
# an older engine when one is given, in interleaved rounds (old, new, old,
# new, ...), with the ratio of each new run to the old run before it.
# Environment:
#   OLD_COMMIT=rev   also build that commit's engine (git archive into a
#                    temporary folder, Release) and measure it the same way
#   OPTION_SETS="…"  option sets, one word each, options joined by commas;
#                    "none" is no option (default: none -png-s0 -png-s1 -png-s2
#                    -png-s4 -strip -nostrip -noalpha -q=30)
#   ROUNDS=N         timing rounds (default 3; 0 skips the timing)
#   ANIMATIONS=1     the animations of apng/ instead of the still PNGs
set -euo pipefail
export LC_ALL=C
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
corpus="$(cd "$here/../shared/corpus" && pwd)"
rounds="${ROUNDS:-3}"
option_sets="${OPTION_SETS:-none -png-s0 -png-s1 -png-s2 -png-s4 -strip -nostrip -noalpha -q=30}"

cmake --build "$build" --target core >/dev/null
engines=("new:$build/core")

work="$(mktemp -d /tmp/png-default.XXXXXX)"
trap 'rm -rf "$work"' EXIT

if [ -n "${OLD_COMMIT:-}" ]; then
  mkdir -p "$work/old-src"
  git -C "$here" archive "$OLD_COMMIT" | tar -x -C "$work/old-src"
  cmake -S "$work/old-src" -B "$work/old-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTO_GUI=OFF >/dev/null
  cmake --build "$work/old-build" --parallel 4 --target core >/dev/null
  engines=("old:$work/old-build/core" "${engines[@]}")
fi

# Inputs with flat names, as bench/png.sh takes them.
#   gather FOLDER AWK-CONDITION
gather() {
  mkdir -p "$work/$1"
  awk -F'\t' "$2 { print \$1 }" "$corpus/MANIFEST.tsv" | while read -r rel; do
    cp "$corpus/$rel" "$work/$1/$(echo "${rel#png/}" | tr '/' '_')"
  done
  chmod -R u+w "$work/$1"
}
if [ "${ANIMATIONS:-0}" = 1 ]; then
  kind="animations"
  gather valid '$4 == "valid" && $1 ~ /^apng\/[^\/]+\.png$/'
  gather damaged '$1 ~ /^apng\/(broken|limits)\//'
else
  kind="still PNGs"
  gather valid '$4 == "valid" && $1 ~ /^png\/.*\.png$/ && $1 !~ /\/(broken|limits)\//'
  gather damaged '$1 ~ /^png\/(broken|limits)\//'
fi

# One whole-folder run on a copy: prints the wall time; the exit status goes
# to $dir.status and every file's size to $dir.sizes.
#   run_folder ENGINE INPUT DIR OPTIONS...
run_folder() {
  local engine="$1" input="$2" dir="$3"; shift 3
  rm -rf "$dir"; cp -r "$input" "$dir"
  local start end status=0
  start="$(date +%s.%N)"
  "$engine" -quiet "$@" "$dir" >/dev/null 2>&1 || status=$?
  end="$(date +%s.%N)"
  echo "$status" >"$dir.status"
  (cd "$dir" && for f in *.png; do echo "$f $(stat -c %s "$f")"; done) >"$dir.sizes"
  echo "$end - $start" | bc
}

# Files of the default run larger than those of the "-l" run, and runs ended
# by a signal (status above 128).
#   compare_modes ENGINE INPUT OPTIONS...   prints "LARGER SIGNALLED GREW"
compare_modes() {
  local engine="$1" input="$2"; shift 2
  local lossless=()
  for o in "$@"; do [[ "$o" == -q=* ]] || lossless+=("$o"); done
  run_folder "$engine" "$input" "$work/default" "$@" >/dev/null
  run_folder "$engine" "$input" "$work/lossless" -l "${lossless[@]}" >/dev/null
  (cd "$input" && for f in *.png; do echo "$f $(stat -c %s "$f")"; done) >"$work/input.sizes"
  local larger grew signalled=0
  larger="$(join "$work/default.sizes" "$work/lossless.sizes" | awk '$2 > $3' | wc -l)"
  grew="$(join "$work/default.sizes" "$work/input.sizes" | awk '$2 > $3' | wc -l)"
  for s in default lossless; do [ "$(cat "$work/$s.status")" -gt 128 ] && signalled=$((signalled + 1)); done
  echo "$larger $signalled $grew"
}

# One row an option set: for every engine, the files whose default result is
# larger than the -l result, the runs ended by a signal, the files grown.
#   table INPUT
table() {
  local set larger signalled grew e opts
  for set in $option_sets; do
    opts=()
    [ "$set" = none ] || IFS=, read -r -a opts <<<"$set"
    printf '%-22s' "$set"
    for e in "${engines[@]}"; do
      read -r larger signalled grew < <(compare_modes "${e#*:}" "$1" "${opts[@]}")
      printf ' %6s %3d/%d/%d' "${e%%:*}" "$larger" "$signalled" "$grew"
    done
    echo
  done
}

echo "inputs: $(ls "$work/valid" | wc -l) files, $(cat "$work/valid"/*.png | wc -c) bytes; $(ls "$work/damaged" | wc -l) files of broken/ and limits/"
echo "per engine: files whose default result is larger than the -l result / runs ended by a signal / files grown"
echo
echo "valid $kind:"
table "$work/valid"
echo
echo "broken/ and limits/:"
table "$work/damaged"

[ "$rounds" -gt 0 ] || exit 0
echo
echo "default mode, no options, whole folder, $rounds interleaved round(s):"
input_bytes="$(cat "$work/valid"/*.png | wc -c)"
for round in $(seq 1 "$rounds"); do
  for e in "${engines[@]}"; do
    name="${e%%:*}"
    run_folder "${e#*:}" "$work/valid" "$work/time-$name" >>"$work/wall-$name"
    [ "$round" -eq 1 ] && cp "$work/time-$name.sizes" "$work/bytes-$name"
  done
done
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
printf '%-6s %12s %9s %9s %15s\n' engine bytes relative wall-s wall-range
for e in "${engines[@]}"; do
  name="${e%%:*}"
  t="$(awk '{s += $2} END {print s}' "$work/bytes-$name")"
  printf '%-6s %12d %8.2f%% %9.1f %7.1f-%-7.1f\n' "$name" "$t" "$(echo "100 * $t / $input_bytes" | bc -l)" \
    "$(median <"$work/wall-$name")" \
    "$(sort -g "$work/wall-$name" | head -1)" "$(sort -g "$work/wall-$name" | tail -1)"
done
if [ -f "$work/wall-old" ]; then
  paste "$work/wall-old" "$work/wall-new" | awk '{ printf "round %d: old %.1f s, new %.1f s, ratio %.2f\n", NR, $1, $2, $2 / $1 }'
  paste "$work/wall-old" "$work/wall-new" | awk '{print $2 / $1}' | median | awk '{ printf "median ratio new / old: %.2f\n", $1 }'
fi
