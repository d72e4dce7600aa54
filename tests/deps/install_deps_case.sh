#!/usr/bin/env bash
# Runs scripts/install-deps.sh against stand-ins for apt-get, dpkg-query and
# sudo, so that nothing is installed: checks which packages it asks for, that
# it waits while another install holds the lock, and that the wait ends.
# Usage: install_deps_case.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# Nothing is installed.
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
exit 1
SH
cat >"$work/bin/sudo" <<'SH'
#!/bin/sh
exec "$@"
SH
# Fails with the lock message LOCKED_CALLS times, then does what FAIL_WITH says
# (nothing: success); logs every call.
cat >"$work/bin/apt-get" <<'SH'
#!/bin/sh
echo "$*" >>"$WORK/calls"
n=$(cat "$WORK/count" 2>/dev/null || echo 0)
echo $((n + 1)) >"$WORK/count"
if [ "$n" -lt "$LOCKED_CALLS" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
if [ -n "$FAIL_WITH" ]; then echo "$FAIL_WITH" >&2; exit 100; fi
exit 0
SH
chmod +x "$work/bin/"*

failures=0
fail() { echo "FAIL: $case: $*"; failures=$((failures + 1)); }

# run CASE LOCKED_CALLS FAIL_WITH WAIT ARGS...: runs the script; sets status, err, calls.
run() {
  case=$1 locked=$2 failwith=$3 wait=$4
  shift 4
  rm -f "$work/calls" "$work/count"
  PATH="$work/bin:$PATH" WORK="$work" LOCKED_CALLS=$locked FAIL_WITH=$failwith \
    INSTALL_DEPS_LOCK_WAIT=$wait INSTALL_DEPS_LOCK_POLL=0.1 \
    bash "$src/scripts/install-deps.sh" "$@" >"$work/out" 2>"$work/err"
  status=$?
  err=$(cat "$work/err")
  calls=$(cat "$work/calls" 2>/dev/null)
}

run plain 0 "" 10
[ "$status" -eq 0 ] || fail "status $status: $err"
grep -q '^update' <<<"$calls" || fail "no update: $calls"
install=$(grep '^install' <<<"$calls")
for p in cmake ninja-build g++ zlib1g-dev libgtest-dev; do
  grep -qw -- "$p" <<<"$install" || fail "$p not asked for: $install"
done
grep -qE 'clang' <<<"$install" && fail "clang is asked for without the fuzz set: $install"
grep -q waiting <<<"$err" && fail "waited without a lock: $err"

run fuzz 0 "" 10 fuzz
[ "$status" -eq 0 ] || fail "status $status: $err"
grep -qw clang <<<"$calls" || fail "clang not asked for: $calls"
grep -qw libclang-rt-14-dev <<<"$calls" || fail "libclang-rt-14-dev not asked for: $calls"

run lock_released 3 "" 30
[ "$status" -eq 0 ] || fail "status $status: $err"
[ "$(grep -c 'waiting up to 30 s' <<<"$err")" -eq 1 ] || fail "the wait is not said once: $err"
[ "$(wc -l <<<"$calls")" -eq 5 ] || fail "wanted 3 locked tries, update and install: $calls"

run lock_kept 1000000 "" 1
[ "$status" -ne 0 ] || fail "succeeded although the lock was never released"
grep -q 'still locked after 1 s' <<<"$err" || fail "no word of the end of the wait: $err"
grep -q '^install' <<<"$calls" && fail "went on to install: $calls"

run other_error 0 "E: Unable to locate package cmake" 30
[ "$status" -ne 0 ] || fail "succeeded although apt-get failed"
grep -q 'Unable to locate package' <<<"$err" || fail "apt-get's message is lost: $err"
grep -q waiting <<<"$err" && fail "waited on an error that is no lock: $err"
[ "$(wc -l <<<"$calls")" -eq 1 ] || fail "tried again: $calls"

run unknown_set 0 "" 10 nosuch
[ "$status" -eq 2 ] || fail "status $status"
grep -q "unknown package set 'nosuch'" <<<"$err" || fail "$err"

exit $((failures != 0))
