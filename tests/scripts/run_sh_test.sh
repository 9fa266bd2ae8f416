#!/usr/bin/env bash
# run.sh builds only the programs it starts, and scripts/build.sh hands the
# targets it is given to the build. Nothing is installed or compiled: run.sh
# runs in a copy of the tree whose install and build scripts are stand-ins
# that log their arguments, and build.sh runs with a stand-in cmake on PATH.
#   run_sh_test.sh SOURCE_DIR
set -uo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/build" "$work/bin"
cp "$src/run.sh" "$tree/run.sh"
cat >"$tree/scripts/install-deps.sh" <<'STUB'
#!/bin/sh
exit 0
STUB
cat >"$tree/scripts/build.sh" <<'STUB'
#!/bin/sh
echo "$*" >>"$LOG"
STUB
for program in core velto; do
  printf '#!/bin/sh\necho "%s $*" >>"$LOG"\n' "$program" >"$tree/build/$program"
done
# Qt counts as installed, so the engine's build would include the front end.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
echo 'install ok installed'
STUB
chmod +x "$tree/run.sh" "$tree/scripts/"*.sh "$tree/build/"* "$work/bin/"*
export PATH="$work/bin:$PATH"

export LOG="$work/engine.log"
env -u DISPLAY -u WAYLAND_DISPLAY "$tree/run.sh" -l a.png >/dev/null 2>&1
check "the engine's run builds the target core alone" \
  grep -qx -- 'build Release --target core' "$LOG"
check "then runs the engine with the arguments" grep -qx -- 'core -l a.png' "$LOG"

export LOG="$work/gui.log"
DISPLAY=:99 "$tree/run.sh" --gui folder >/dev/null 2>&1
check "the front end's run builds velto and core alone" \
  grep -qx -- 'build Release --target velto --target core -DVELTO_GUI=ON' "$LOG"
check "then starts the front end with the paths" grep -qx -- 'velto folder' "$LOG"

# build.sh: the targets reach "cmake --build", the cmake arguments the configure step.
cat >"$work/bin/cmake" <<'STUB'
#!/bin/sh
echo "$*" >>"$LOG"
STUB
chmod +x "$work/bin/cmake"
mkdir -p "$work/src/scripts"
cp "$src/scripts/build.sh" "$work/src/scripts/build.sh"
export LOG="$work/cmake.log"
bash "$work/src/scripts/build.sh" out Release --target velto --target core -DVELTO_GUI=ON
check "build.sh configures with the cmake arguments only" \
  grep -qx -- "-S $work/src -B $work/src/out -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTO_GUI=ON" "$LOG"
check "build.sh builds the named targets" \
  grep -qx -- "--build $work/src/out --parallel $(nproc) --target velto --target core" "$LOG"
: >"$LOG"
bash "$work/src/scripts/build.sh" out Release -DVELTO_GUI=OFF
check "without --target build.sh builds everything" \
  grep -qx -- "--build $work/src/out --parallel $(nproc)" "$LOG"

exit $((failures > 0))
