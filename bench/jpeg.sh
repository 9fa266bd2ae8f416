#!/usr/bin/env bash
# JPEG benchmark, both roads, on the valid JPEG files of the shared corpus
# (broken/ and limits/ left out).
#
# Lossless road: the engine's "-l -nostrip" (every APPn segment kept) at every
# effort level against Debian's jpegtran -optimize -progressive -copy all and
# jpegoptim --all-progressive (both keep all metadata), each given the whole
# machine, on the .jpg and .jpeg files. A tool's output that is larger than
# its input counts as the input (every tool keeps the smaller file). Pixel
# identity: djpeg of the output against djpeg of the input; a one-component
# output of a three-component input (the engine's grey reduction) is compared
# with djpeg -grayscale of the input.
#
# Lossy road: `core -strip` on each file (metadata left out on both sides) at
# its default quality and at "-q=" 70, 84 and 96, at the default effort level
# (0) and at "-jpg-s2" (optimised tables and the final progressive pass),
# against Debian's cjpeg -quality Q -optimize -progressive on the file's
# decoded pixels; both keep the source file when their result is not smaller.
# Bytes, SSIM and PSNR against the decoded source and cjpeg's quality at equal
# SSIM are measured as in bench/jpeg_encoder.sh (bench/jpeg_quality.sh); the
# files that are not 8-bit RGB or grey, or below 8x8, are left out. Then the
# 12-megapixel photo through the whole road on one worker, best of three.
#
# Default mode (ROADS=default, not run unless asked): the engine without "-l"
# against "-l" with the same options ("-q=" left out, which "-l" refuses) on
# the same valid files, for each option set of the list below: the files
# whose default result is larger than "-l"'s, the files where the default
# kept the exact result ("-l"'s bytes) or a lossy one, and whether every lossy
# output decodes (djpeg). With OLD_BUILD, the same for that build (the engine
# before a change) beside this one, and the time of the default mode over the
# whole folder in ROUNDS interleaved rounds (old, new, old, new, ...) with the
# median of the rounds' ratios. Then every file of broken/ and limits/ alone
# under each option set: no crash, no larger file, and against OLD_BUILD the
# same bytes and result code as before or, where that changed, "-l"'s bytes.
#   bench/jpeg.sh [BUILD_DIR]         (default: build)
# Environment:
#   ROADS="..."    lossless, lossy, default (default: lossless lossy)
#   OLD_BUILD=DIR  a build folder of the engine to compare the default mode with
#                  (on the lossy road: the photo's time beside that engine's)
#   ROUNDS=N       timing rounds of the default mode (default 5)
#   TOOLS="..."    which lossless columns to run (default: all; names as printed)
#   BENCH_JOBS=N   parallel measurements on the lossy road (default 4)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
corpus="$(cd "$here/../shared/corpus" && pwd)"
cores="$(nproc)"

roads="${ROADS:-lossless lossy}"

has_road() { [[ " $roads " == *" $1 "* ]]; }
targets=(core)
if has_road lossy; then targets+=(bench_jpeg_encoder); fi
cmake --build "$build" --target "${targets[@]}" >/dev/null
core="$build/core"
tools=(djpeg)
if has_road lossless; then tools+=(jpegtran jpegoptim); fi
if has_road lossy; then tools+=(cjpeg ffmpeg); fi
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps.sh bench" >&2; exit 1; }
done

work="$(mktemp -d /tmp/jpeg-bench.XXXXXX)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

lossy_road() {
  bin="$build/bench_jpeg_encoder"
  tmp="$work/lossy"
  jobs="${BENCH_JOBS:-4}"
  keep_smaller=1
  pooled_psnr=1
  LOCALAPPDATA="$work/appdata"
  mkdir -p "$tmp" "$LOCALAPPDATA"
  export bin tmp core keep_smaller pooled_psnr LOCALAPPDATA
  source "$here/bench/jpeg_quality.sh"

  # The engine on a copy of the source file; 90 stands for the default
  # quality ("-q=" not given, which is not the same as "-q=90").
  encode_core() {
    local q="$1" id="$2" out="$3" level="${4:-}"
    cp "$tmp/src/$id.jpg" "$out"
    chmod u+w "$out"  # the engine leaves read-only files alone
    local args=(-strip)
    [ "$q" = 90 ] || args+=("-q=$q")
    [ -z "$level" ] || args+=("$level")
    "$core" "${args[@]}" "$out" >/dev/null 2>&1 || true
  }
  encode_core_s2() { encode_core "$1" "$2" "$3" -jpg-s2; }
  export -f encode_core encode_core_s2

  echo
  echo "lossy road:"
  quality_sources
  quality_table_header "quality, level" core
  for q in 90 70 84 96; do
    label="$q"; [ "$q" = 90 ] && label="90 (default)"
    quality_table_row "$label, -jpg-s0" core "$q"
    quality_table_row "$label, -jpg-s2" core_s2 "$q"
  done
  # Files each side left as they were (its result not smaller).
  echo "files kept as they were, of $(wc -l <"$tmp/ids"):"
  for q in 90 70 84 96; do
    echo "  Q $q: core -jpg-s0 $(kept_files core "$q"), -jpg-s2 $(kept_files core_s2 "$q");" \
      "cjpeg same Q $(kept_files cjpeg "$q"), at core -jpg-s0's SSIM (Q $(match_cjpeg "$(totals core "$q" | awk '{print $2}')"))" \
      "$(kept_files cjpeg "$(match_cjpeg "$(totals core "$q" | awk '{print $2}')")")"
  done

  # The whole road on the 12-megapixel photo, one worker: read, decode,
  # measure, encode, replace (and at -jpg-s2 the final lossless pass).
  local big="$corpus/jpeg/camera/exifpy-42_IndexError.jpg" level best t bytes
  for level in -jpg-s0 -jpg-s2; do
    best=""
    for _ in 1 2 3; do
      read -r t bytes < <(time_photo "$core" "$big" -process=1 -strip "$level")
      if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best="$t"; fi
    done
    printf '%s 4032x3024, core -process=1 -strip %s: %.3f s, %d -> %d bytes\n' "$(basename "$big")" "$level" \
      "$best" "$(stat -c %s "$big")" "$bytes"
  done
  [ -n "${OLD_BUILD:-}" ] && photo_beside_old "$big"
  return 0
}

# One run of an engine on a fresh copy of the photo: "seconds bytes".
time_photo() {
  local bin="$1" big="$2" start; shift 2
  cp "$big" "$work/big.jpg"; chmod u+w "$work/big.jpg"
  start="$(date +%s.%N)"
  "$bin" "$@" "$work/big.jpg" >/dev/null 2>&1 || true
  echo "$(echo "$(date +%s.%N) - $start" | bc) $(stat -c %s "$work/big.jpg")"
}

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The photo's whole road with OLD_BUILD's engine and this one in ROUNDS
# alternating runs, and "-l" alone with this one: medians and bytes.
photo_beside_old() {
  local big="$1" old_core level r line
  old_core="$(cd "$OLD_BUILD" && pwd)/core"
  for level in -jpg-s0 -jpg-s2; do
    : >"$work/t-old"; : >"$work/t-new"; : >"$work/t-l"
    for ((r = 0; r < ${ROUNDS:-5}; r++)); do
      line="$(time_photo "$old_core" "$big" -process=1 -strip "$level")"; echo "$line" >>"$work/t-old"
      line="$(time_photo "$core" "$big" -process=1 -strip "$level")"; echo "$line" >>"$work/t-new"
      line="$(time_photo "$core" "$big" -l -process=1 -strip "$level")"; echo "$line" >>"$work/t-l"
    done
    printf 'photo %s, median of %d: old %.3f s (%d bytes), new %.3f s (%d bytes), -l alone %.3f s (%d bytes)\n' "$level" \
      "${ROUNDS:-5}" "$(median $(cut -d" " -f1 "$work/t-old"))" "$(awk 'END { print $2 }' "$work/t-old")" \
      "$(median $(cut -d" " -f1 "$work/t-new"))" "$(awk 'END { print $2 }' "$work/t-new")" \
      "$(median $(cut -d" " -f1 "$work/t-l"))" "$(awk 'END { print $2 }' "$work/t-l")"
  done
}

# The valid .jpg and .jpeg files, one folder, named by their corpus path.
mkdir -p "$work/input" "$work/ref"
awk -F'\t' '$4 == "valid" && $1 ~ /^jpeg\// && $1 ~ /\.(jpg|jpeg)$/ && $1 !~ /\/(broken|limits)\// { print $1 }' \
  "$corpus/MANIFEST.tsv" | while read -r rel; do
  cp "$corpus/$rel" "$work/input/$(echo "${rel#jpeg/}" | tr '/' '_')"
done
chmod -R u+w "$work/input"  # the engine leaves read-only files alone
input_files="$(ls "$work/input" | wc -l)"
input_bytes="$(cat "$work/input"/* | wc -c)"

default_mode() {
  local old=""
  [ -z "${OLD_BUILD:-}" ] || old="$(cd "$OLD_BUILD" && pwd)/core"
  local rounds="${ROUNDS:-5}"
  local sets=("" -jpg-s0 -jpg-s2 -jpg-s3 -strip -nostrip -rotate -q=70 -q=100)
  local builds=(new) ; [ -z "$old" ] || builds=(old new)
  binary() { if [ "$1" = old ]; then echo "$old"; else echo "$core"; fi; }
  # The engine on a fresh copy of the inputs in folder $2; prints the wall time.
  run_copy() {
    local bin="$1" dir="$2" start end; shift 2
    rm -rf "$dir"; cp -r "$work/input" "$dir"
    start="$(date +%s.%N)"
    "$bin" -quiet "$@" "$dir" >/dev/null 2>&1 || true
    end="$(date +%s.%N)"
    echo "$end - $start" | bc
  }
  lossless_args() { local o; for o in "$@"; do [[ "$o" == -q=* ]] || printf '%s\n' "$o"; done; }

  echo
  echo "default mode against -l with the same options ($input_files files, $input_bytes bytes):"
  printf '%-9s %10s %10s %10s %10s %10s %12s %12s %14s\n' options "old >-l" "new >-l" "new exact" "new lossy" \
    "new as is" "lossy bad" "lossy warns" "-l old!=new"
  local opts name f n_old n_new exact lossy same bad warns l_differs rc
  for opts in "${sets[@]}"; do
    local args=(); [ -z "$opts" ] || args=("$opts")
    local largs=(); mapfile -t largs < <(lossless_args "${args[@]}")
    n_old=-; l_differs=-
    for b in "${builds[@]}"; do
      run_copy "$(binary "$b")" "$work/def-$b" "${args[@]}" >/dev/null
      run_copy "$(binary "$b")" "$work/l-$b" -l "${largs[@]}" >/dev/null
      local n=0
      for f in "$work/input"/*; do
        name="$(basename "$f")"
        [ "$(stat -c %s "$work/def-$b/$name")" -le "$(stat -c %s "$work/l-$b/$name")" ] || {
          n=$((n + 1)); [ "$b" = old ] || echo "  larger than -l: ${opts:-(none)} $name" >&2; }
      done
      if [ "$b" = old ]; then n_old="$n"; else n_new="$n"; fi
    done
    if [ -n "$old" ]; then
      l_differs=0
      for f in "$work/input"/*; do
        cmp -s "$work/l-old/$(basename "$f")" "$work/l-new/$(basename "$f")" || l_differs=$((l_differs + 1))
      done
    fi
    exact=0; lossy=0; same=0; bad=0; warns=0
    for f in "$work/input"/*; do
      name="$(basename "$f")"
      if cmp -s "$f" "$work/def-new/$name"; then same=$((same + 1)); continue; fi
      if cmp -s "$work/l-new/$name" "$work/def-new/$name"; then exact=$((exact + 1)); continue; fi
      lossy=$((lossy + 1))
      rc=0; djpeg -pnm "$work/def-new/$name" >/dev/null 2>&1 || rc=$?
      if [ "$rc" = 2 ]; then warns=$((warns + 1)); elif [ "$rc" != 0 ]; then bad=$((bad + 1)); fi
    done
    printf '%-9s %10s %10s %10d %10d %10d %12d %12d %14s\n' "${opts:-(none)}" "$n_old" "$n_new" "$exact" "$lossy" \
      "$same" "$bad" "$warns" "$l_differs"
  done

  # The default mode over the folder: bytes and wall time, interleaved rounds.
  local r t_old t_new ratios=() times_old=() times_new=()
  echo
  echo "default mode, no options, $rounds rounds (${builds[*]} in turn, the whole machine):"
  for ((r = 1; r <= rounds; r++)); do
    local line="  round $r:"
    for b in "${builds[@]}"; do
      local t; t="$(run_copy "$(binary "$b")" "$work/time-$b")"
      line+=" $b $(printf '%.3f' "$t") s"
      if [ "$b" = old ]; then t_old="$t"; times_old+=("$t"); else t_new="$t"; times_new+=("$t"); fi
    done
    if [ -n "$old" ]; then
      ratios+=("$(echo "$t_new / $t_old" | bc -l)")
      line+=", ratio $(printf '%.3f' "${ratios[-1]}")"
    fi
    echo "$line"
  done
  printf '%-6s %12s %9s %14s\n' build bytes relative "median wall-s"
  printf '%-6s %12d %8.2f%% %14s\n' input "$input_bytes" 100 -
  for b in "${builds[@]}"; do
    local bytes; bytes="$(cat "$work/time-$b"/* | wc -c)"
    local times=("${times_new[@]}"); [ "$b" = new ] || times=("${times_old[@]}")
    printf '%-6s %12d %8.2f%% %14.3f\n' "$b" "$bytes" "$(echo "100 * $bytes / $input_bytes" | bc -l)" "$(median "${times[@]}")"
  done
  if [ -n "$old" ]; then
    printf 'time ratio new/old: median of the rounds %.3f (range %.3f to %.3f)\n' "$(median "${ratios[@]}")" \
      "$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)" "$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)"
  fi

  # Broken and oversized files, one at a time, so that each has its result code.
  echo
  echo "broken/ and limits/, each file alone under each option set:"
  printf '%-9s %6s %8s %8s %10s %10s %8s\n' options files crashes larger "as before" "now -l's" other
  local extra=()
  mapfile -t extra < <(find "$corpus/jpeg/broken" "$corpus/jpeg/limits" -type f \( -name '*.jpg' -o -name '*.jpeg' \) | sort)
  # One run: the file's result code and its bytes' digest afterwards.
  run_one() {
    local bin="$1" src="$2"; shift 2
    local one rc=0
    one="$work/one/$(basename "$src")"
    rm -rf "$work/one"; mkdir -p "$work/one"; cp "$src" "$one"; chmod u+w "$one"
    "$bin" -quiet "$@" "$one" >/dev/null 2>&1 || rc=$?
    echo "$rc $(stat -c %s "$one") $(sha256sum <"$one" | cut -c1-16)"
  }
  for opts in "${sets[@]}"; do
    local args=(); [ -z "$opts" ] || args=("$opts")
    local largs=(); mapfile -t largs < <(lossless_args "${args[@]}")
    local files=0 crashes=0 larger=0 before=0 now_l=0 other=0 src new_run old_run l_run
    for src in "${extra[@]}"; do
      files=$((files + 1))
      new_run="$(run_one "$core" "$src" "${args[@]}")"
      read -r rc size _ <<<"$new_run"
      [ "$rc" -le 2 ] || { crashes=$((crashes + 1)); echo "  ${opts:-(none)} $(basename "$src"): exit $rc" >&2; }
      [ "$size" -le "$(stat -c %s "$src")" ] || { larger=$((larger + 1)); echo "  ${opts:-(none)} $(basename "$src"): larger" >&2; }
      [ -n "$old" ] || continue
      old_run="$(run_one "$old" "$src" "${args[@]}")"
      if [ "$new_run" = "$old_run" ]; then before=$((before + 1)); continue; fi
      l_run="$(run_one "$core" "$src" -l "${largs[@]}")"
      if [ "${new_run#* }" = "${l_run#* }" ] && [ "${new_run%% *}" = 0 ] &&
         [ "$(echo "$new_run" | cut -d' ' -f2)" -le "$(echo "$old_run" | cut -d' ' -f2)" ]; then
        now_l=$((now_l + 1))
        echo "  ${opts:-(none)} $(basename "$src"): before $old_run, now -l's $new_run" >&2
      else
        other=$((other + 1))
        echo "  ${opts:-(none)} $(basename "$src"): before $old_run, now $new_run, -l $l_run" >&2
      fi
    done
    if [ -n "$old" ]; then
      printf '%-9s %6d %8d %8d %10d %10d %8d\n' "${opts:-(none)}" "$files" "$crashes" "$larger" "$before" "$now_l" "$other"
    else
      printf '%-9s %6d %8d %8d %10s %10s %8s\n' "${opts:-(none)}" "$files" "$crashes" "$larger" - - -
    fi
  done
}

if has_road default; then default_mode; fi
# Neither of the other roads asked for: done.
if ! has_road lossless; then
  if has_road lossy; then lossy_road; fi
  exit 0
fi

# Reference pixels of every input the Debian library decodes (12-bit and
# lossless-process files it cannot read have none and are not compared).
for f in "$work/input"/*; do
  djpeg -pnm "$f" >"$work/ref/$(basename "$f").pnm" 2>/dev/null || rm -f "$work/ref/$(basename "$f").pnm"
done

# Mismatch count of one output folder, listing the files.
pixel_mismatches() {
  local dir="$1" n=0 f name out
  for f in "$work/input"/*; do
    name="$(basename "$f")"; out="$dir/$name"
    [ -f "$work/ref/$name.pnm" ] || continue
    cmp -s "$f" "$out" && continue
    djpeg -pnm "$out" >"$work/out.pnm" 2>/dev/null || { echo "    $name: output does not decode" >&2; n=$((n + 1)); continue; }
    cmp -s "$work/ref/$name.pnm" "$work/out.pnm" && continue
    if [ "$(head -c 2 "$work/out.pnm")" = P5 ] && [ "$(head -c 2 "$work/ref/$name.pnm")" = P6 ] &&
       djpeg -grayscale -pnm "$f" 2>/dev/null | cmp -s - "$work/out.pnm"; then
      continue
    fi
    echo "    $name: pixels differ" >&2
    n=$((n + 1))
  done
  echo "$n"
}

# One column: copy the inputs, run the command on the copy folder with the
# whole machine, then total the sizes (keeping per-file sizes for the
# comparisons below) and check every output.
#   run_tool NAME COMMAND...   (COMMAND gets the folder as its last argument)
run_tool() {
  local name="$1"; shift
  if [ -n "${TOOLS:-}" ] && [[ " $TOOLS " != *" $name "* ]]; then return; fi
  local dir="$work/out-$name"
  rm -rf "$dir"; cp -r "$work/input" "$dir"; chmod -R u+w "$dir"
  local start end peak
  start="$(date +%s.%N)"
  /usr/bin/time -f '%M' -o "$work/peak" bash -c '"$@"' run "$@" "$dir" >/dev/null 2>&1 || true
  end="$(date +%s.%N)"
  peak="$(tail -1 "$work/peak")"
  local total=0 f in_size out_size
  : >"$work/sizes-$name"
  for f in "$work/input"/*; do
    in_size="$(stat -c %s "$f")"
    out_size="$(stat -c %s "$dir/$(basename "$f")" 2>/dev/null || echo "$in_size")"
    if [ "$out_size" -gt "$in_size" ]; then out_size="$in_size"; fi
    total=$((total + out_size))
    echo "$(basename "$f") $out_size" >>"$work/sizes-$name"
  done
  local mismatches
  mismatches="$(pixel_mismatches "$dir" 2>"$work/mismatch-list")"
  printf '%-22s %12d %8.2f%% %9.1f %9.0f %10d\n' "$name" "$total" \
    "$(echo "100 * $total / $input_bytes" | bc -l)" "$(echo "$end - $start" | bc)" \
    "$(echo "$peak / 1024" | bc -l)" "$mismatches"
  sed 's/^/  /' "$work/mismatch-list" | head -20
}

# Per-file tools run one process per file, as many at a time as there are cores.
each_file() {  # each_file COMMAND... FOLDER: COMMAND gets one file as its last argument
  local dir="${*: -1}"
  local cmd=("${@:1:$#-1}")
  find "$dir" -type f -print0 | xargs -0 -P "$cores" -n 1 "${cmd[@]}"
}
jpegtran_in_place() {  # jpegtran writes a separate file; keep it only when smaller
  local f="$1"
  jpegtran -optimize -progressive -copy all -outfile "$f.t" "$f" 2>/dev/null || true
  if [ -s "$f.t" ] && [ "$(stat -c %s "$f.t")" -lt "$(stat -c %s "$f")" ]; then mv "$f.t" "$f"; fi
  rm -f "$f.t"
}
export -f each_file jpegtran_in_place
export cores

echo "inputs: $input_files files, $input_bytes bytes, $cores cores"
printf '%-22s %12s %9s %9s %9s %10s\n' tool bytes relative wall-s peak-MiB mismatches
printf '%-22s %12d %8.2f%% %9s %9s %10s\n' input "$input_bytes" 100 - - -
for level in 0 1 2 3 4; do
  run_tool "core-l-nostrip-s$level" "$core" -quiet -l -nostrip "-jpg-s$level"
done
run_tool jpegtran-opt-prog each_file bash -c 'jpegtran_in_place "$0"'
run_tool jpegoptim-all-prog each_file jpegoptim -q --all-progressive

# Per-file comparison of -jpg-s2 with jpegtran, and of -jpg-s4 with -jpg-s2.
compare_files() {  # compare_files A B: files where A's result is larger than B's
  [ -f "$work/sizes-$1" ] && [ -f "$work/sizes-$2" ] || return 0
  local larger
  larger="$(join <(sort "$work/sizes-$1") <(sort "$work/sizes-$2") | awk '$2 > $3 { print "  " $1 ": " $2 " > " $3 }')"
  echo "files where $1 is larger than $2: $(printf '%s' "$larger" | grep -c . || true)"
  [ -z "$larger" ] || echo "$larger"
}
compare_files core-l-nostrip-s2 jpegtran-opt-prog
compare_files core-l-nostrip-s4 core-l-nostrip-s2

# Where -jpg-s2 is smaller than jpegtran (same scan script, both with optimised
# tables), with what tells the outputs apart: the input's comment bytes (the
# engine drops comments, jpegtran -copy all keeps them) and the component
# count before and after (the engine reduces grey three-component images).
components() { rdjpgcom -verbose "$1" 2>/dev/null | sed -n 's/.* \([0-9]*\) color components.*/\1/p'; }
if [ -f "$work/sizes-core-l-nostrip-s2" ] && [ -f "$work/sizes-jpegtran-opt-prog" ]; then
  echo "files where core-l-nostrip-s2 is smaller than jpegtran-opt-prog (bytes saved, comment bytes, components in -> out):"
  join <(sort "$work/sizes-core-l-nostrip-s2") <(sort "$work/sizes-jpegtran-opt-prog") | awk '$2 < $3' |
    while read -r name ours theirs; do
      echo "  $name: $((theirs - ours)), $(rdjpgcom "$work/input/$name" | wc -c)," \
        "$(components "$work/input/$name") -> $(components "$work/out-core-l-nostrip-s2/$name")"
    done
fi

[[ " $roads " != *" lossy "* ]] || lossy_road
