#!/usr/bin/env bash
# A test run beside a running demo leaves the demo alone: with the demo up,
# the whole-program tests run in namespaces of their own (as ./test.sh runs
# them); afterwards the demo's slot table, semaphore and log are what they
# were, its key manager and daemon still run, and a key pulled out still
# reaches it.
# Usage: beside_demo_check.sh <source dir> <build dir> <whole-program test>
set -euo pipefail
src="$1"; build="$2"; test="$3"
work="$(mktemp -d)"
demo=
finish() {
  if [ -n "$demo" ]; then echo quit >&7 || true; wait "$demo" || true; fi
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "FAIL: $*"; echo "--- demo:"; cat "$work/demo.out"; exit 1; }

export ZVSIM_DIR="$work/keys" ZV_DEMO_KEPT_LOG="$work/demo-daemon.log"
mkfifo "$work/in"
"$src/scripts/run-demo.sh" "$build" <"$work/in" >"$work/demo.out" 2>&1 &
demo=$!
exec 7>"$work/in"
# Started once it lists its commands: the daemon runs, and the second start of
# the key manager that shows its window has ended (the snapshot below must not
# catch that process or its log lines).
for _ in $(seq 1 600); do
  grep -q '^commands: ' "$work/demo.out" && break
  kill -0 "$demo" 2>/dev/null || fail "the demo did not start"
  sleep 0.05
done
grep -q '^commands: ' "$work/demo.out" || fail "the demo did not start"
daemonpid="$(sed -n 's/^run-demo: daemon \([0-9]*\) runs.*/\1/p' "$work/demo.out")"
logdir="$(ls -d /tmp/qozv*)"
# The key manager the daemon started for the demo key.
for _ in $(seq 1 600); do
  grep -q 'leave startOrStopUkeyManagerTools' "$logdir/zvdaemon_log.log" && break; sleep 0.05
done
snapshot() { md5sum /dev/shm/* "$logdir"/*; pgrep -x "$(basename "$(ls "$build"/stage/bin/*ukey)")"; }
# The demo listed its commands once the second start of the key manager that
# shows the window had ended. The running key manager may still log what that
# start asked of it, so the demo counts as settled once two looks half a
# second apart agree.
snapshot >"$work/before"
for _ in $(seq 1 60); do
  sleep 0.5
  snapshot >"$work/again"
  cmp -s "$work/before" "$work/again" && break
  mv "$work/again" "$work/before"
done

# The tests, as ./test.sh runs them (not in this test's namespaces: new ones).
env -u ZV_TEST_ISOLATION "$src/scripts/isolate.sh" dbus-run-session -- "$test" >"$work/tests.out" 2>&1 \
  || { cat "$work/tests.out"; fail "the whole-program tests failed beside the demo"; }

snapshot | diff "$work/before" - || fail "the test run changed the demo's objects, log or key manager"
kill -0 "$daemonpid" || fail "the demo's daemon has gone"
echo unplug >&7
for _ in $(seq 1 600); do
  [ "$(grep -c 'leave threadEnumDevice' "$logdir/zvdaemon_log.log")" -ge 2 ] && break; sleep 0.05
done
[ "$(grep -c 'leave threadEnumDevice' "$logdir/zvdaemon_log.log")" -ge 2 ] \
  || fail "the demo's daemon missed the removal"
grep -q '^run-demo: the testbed' "$work/demo.out" && fail "the demo's testbed refused a command"
echo "the demo kept its table, log and key manager through a whole test run"
