#!/usr/bin/env bash
# The testbed reaches libusb: a device plugged in before the program starts is
# listed, and later plugs and unplugs arrive as hot-plug events (no event for
# the device removed that was never announced twice).
set -euo pipefail
bed="$1"; probe="$2"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
umockdev-wrapper "$bed" --control "$work/ctl" --ack "$work/ack" --add k0=2ec9:1001 \
  -- "$probe" 3 >"$work/out" 2>"$work/err" &
bedpid=$!
wait_for() { # file pattern
  for _ in $(seq 1 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$2' in $1"; cat "$work/out" "$work/err"; return 1
}
wait_for "$work/out" '^READY'
# One command at a time: libusb reads a device's descriptors when it handles
# the arrival, so a device removed before that would never be announced.
echo 'add k1 2ec9:1001' >"$work/ctl"
wait_for "$work/out" '^ARRIVED 2ec9:1001'
echo 'add other 1234:5678' >"$work/ctl"
wait_for "$work/out" '^ARRIVED 1234:5678'
echo 'remove k1' >"$work/ctl"
rc=0
wait "$bedpid" || rc=$?
expected=$'PRESENT 1\nREADY\nARRIVED 2ec9:1001\nARRIVED 1234:5678\nLEFT 2ec9:1001'
if [ "$rc" -ne 0 ] || [ "$(cat "$work/out")" != "$expected" ]; then
  echo "probe ended with $rc; its output, errors and the testbed's acks:"
  cat "$work/out" "$work/err" "$work/ack"; exit 1
fi
grep -q '^ok remove k1' "$work/ack"
echo "testbed delivers hot-plug events"
