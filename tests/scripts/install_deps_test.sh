#!/usr/bin/env bash
# scripts/install-deps.sh while another program holds the package manager's
# locks. Nothing is installed: stand-ins for apt-get, dpkg-query and id on
# PATH report every package missing and behave as apt does with its locks,
# which the test holds with flock: "apt-get update" fails at once while the
# lists lock is held; "apt-get install" waits for dpkg's lock only as long as
# DPkg::Lock::Timeout allows.
# A holder lets go of its lock when the stand-in apt-get has found it held,
# not after some time, and the checks judge what the script did, not how fast:
# on a loaded machine the script may take many seconds for any step.
#   install_deps_test.sh PATH/TO/install-deps.sh
set -uo pipefail
script="$1"
work="$(mktemp -d)"
# Ends the lock holders (each sees the release file and returns); a lock is
# free once its holder has gone.
release() {
  : >"$work/release"
  wait 2>/dev/null
  rm -f "$work/release" "$work/events/"*
}
trap 'release; rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/locks" "$work/events"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
echo 0
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
# Logs each call; fails as apt does when a lock is held, or, installing with
# FAKE_APT_FAIL set, as apt does for a package it does not know. Finding its
# lock held, it leaves the file FAKE_APT_EVENTS/met-LOCK for the test.
echo "$*" >>"$FAKE_APT_LOG"
timeout=0
while [ $# -gt 0 ]; do
  case "$1" in
    -o) case "$2" in DPkg::Lock::Timeout=*) timeout="${2#*=}" ;; esac; shift 2 ;;
    update) lock=lists; wait_s=0; shift ;;
    install) lock=dpkg; wait_s="$timeout"; shift ;;
    *) shift ;;
  esac
done
lock_file="$FAKE_APT_LOCKS/$lock"
if ! flock -n "$lock_file" true; then
  : >"$FAKE_APT_EVENTS/met-$lock"
  if [ "$wait_s" -eq 0 ] || ! flock -w "$wait_s" "$lock_file" true; then
    echo "E: Could not get lock /var/lib/$lock/lock. It is held by process 1 (apt-get)" >&2
    echo "E: Unable to lock directory /var/lib/$lock/" >&2
    exit 100
  fi
fi
if [ "$lock" = dpkg ] && [ -n "${FAKE_APT_FAIL:-}" ]; then
  echo "E: Unable to locate package $FAKE_APT_FAIL" >&2
  exit 100
fi
exit 0
STUB
chmod +x "$work/bin/"*
touch "$work/locks/lists" "$work/locks/dpkg"
mkfifo "$work/never"

passed=0
failed=0
check() {  # NAME CONDITION...
  local name="$1"; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name" >&2; fi
}

# Holds lock NAME in a background shell that starts no other process (it
# polls with read on a pipe that never gets data). With "until-met" it lets go
# once the stand-in apt-get has found the lock held; otherwise, and at the
# latest, at release. A holder left behind by a killed test ends by itself
# after 15 minutes. Returns once the lock is held, however long a loaded
# machine takes to get there.
hold() {  # NAME [until-met]
  local ready="$work/held-$1" met="$work/events/met-$1" until_met="${2:-}"
  rm -f "$ready" "$met"
  ( exec 9>>"$work/locks/$1"; flock 9; : >"$ready"
    end=$((SECONDS + 900))
    until [ -e "$work/release" ] || { [ -n "$until_met" ] && [ -e "$met" ]; } || [ "$SECONDS" -ge "$end" ]; do
      read -r -t 0.05 <>"$work/never"
    done ) &
  while [ ! -e "$ready" ]; do sleep 0.05; done
}

# The bound of the runs that must get their lock: far above what a loaded
# machine needs, so that it is never reached. A run that must not wait ends
# well before it.
bound=120
at_once=60

# Runs the script with the stand-ins and a lock bound of BOUND seconds, and
# ends it if it is still running a minute after that bound; sets rc, seconds
# and calls (the stand-in apt-get's log lines).
run_script() {
  local bound="$1" start
  : >"$work/apt.log"
  start=$(date +%s)
  PATH="$work/bin:$PATH" FAKE_APT_LOG="$work/apt.log" FAKE_APT_LOCKS="$work/locks" FAKE_APT_EVENTS="$work/events" \
    VELTO_APT_LOCK_WAIT="$bound" timeout $((bound + at_once)) bash "$script" build >"$work/out" 2>&1
  rc=$?
  seconds=$(( $(date +%s) - start ))
  mapfile -t calls <"$work/apt.log"
}

# The lists lock of "apt-get update", held until the script has tried: the
# script waits for it.
hold lists until-met
run_script "$bound"
release
check "waits for the lists lock" [ "$rc" -eq 0 ]
check "tries update again" [ "$(grep -c ' update ' "$work/apt.log")" -ge 2 ]
check "says it waits" grep -q "waiting up to $bound s" "$work/out"
check "installs after the update" [ "$(grep -c ' install ' "$work/apt.log")" -eq 1 ]

# dpkg's lock, held until apt has found it held: apt is told to wait for it.
hold dpkg until-met
run_script "$bound"
release
check "waits for dpkg's lock" [ "$rc" -eq 0 ]
# apt itself waited: one install call, told to wait what is left of the bound
# (the bound less the seconds the run has taken so far), not a retry by the
# script after apt gave up at once.
install_timeout() { sed -n 's/^-o DPkg::Lock::Timeout=\([0-9]*\) install .*/\1/p' "$work/apt.log"; }
told_to_wait() {
  local t
  t="$(install_timeout)"
  [ "$(printf '%s\n' "$t" | grep -c .)" -eq 1 ] && [ "$t" -le "$bound" ] && [ "$t" -ge $((bound - seconds)) ] &&
    [ "$t" -gt 0 ]
}
check "apt waits the bound for dpkg's lock" told_to_wait

# A lock held for as long as the script runs, with a bound of 3 s: the script
# gives up with apt's status, long before the test would end it.
hold lists
run_script 3
release
check "gives up after the bound" [ "$rc" -eq 100 ]
check "gives up in time" [ "$seconds" -lt "$at_once" ]
check "shows apt's error" grep -q "Could not get lock" "$work/out"

did_not_wait() { ! grep -q "waiting up to" "$work/out" && [ "$seconds" -lt "$at_once" ]; }

# Another failure is not waited for: one try, no word of waiting, and an end
# long before the bound.
FAKE_APT_FAIL=cmake run_script "$bound"
check "fails on another error" [ "$rc" -eq 100 ]
check "fails at once" did_not_wait
check "shows that error" grep -q "Unable to locate package cmake" "$work/out"
check "no second try" [ "${#calls[@]}" -eq 2 ]

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
