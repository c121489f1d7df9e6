#!/usr/bin/env bash
# The testbed reaches libusb: a device plugged in before the program starts is
# listed, and later plugs and unplugs arrive as hot-plug events (no event for
# the device removed that was never announced twice). Plug and unplug work
# any number of times, every command is acknowledged, and what the program
# left running is ended and reaped with it.
set -euo pipefail
bed="$1"; probe="$2"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
cycles=150 # more plug-ins than one bus has device addresses

wait_count() { # file pattern count
  for _ in $(seq 1 500); do
    [ "$(grep -c "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
    sleep 0.02
  done
  echo "timed out waiting for $3 x '$2' in $1"; cat "$work/out" "$work/err" "$work/ack"; return 1
}

# The program leaves a process of its own behind; the testbed must end it.
umockdev-wrapper "$bed" --control "$work/ctl" --ack "$work/ack" --add k0=2ec9:1001 \
  -- sh -c 'sleep 86399 & echo $! >"$0"; exec "$@"' "$work/leftover" \
     "$probe" $((3 + 2 * cycles)) >"$work/out" 2>"$work/err" &
bedpid=$!
wait_count "$work/out" '^READY' 1
# One command at a time: libusb reads a device's descriptors when it handles
# the arrival, so a device removed before that would never be announced.
echo 'add k1 2ec9:1001' >"$work/ctl"
wait_count "$work/out" '^ARRIVED 2ec9:1001' 1
echo 'add other 1234:5678' >"$work/ctl"
wait_count "$work/out" '^ARRIVED 1234:5678' 1
echo 'remove k1' >"$work/ctl"
wait_count "$work/out" '^LEFT 2ec9:1001' 1
echo 'remove nothing' >"$work/ctl"
wait_count "$work/ack" '^error remove nothing$' 1
for i in $(seq 1 "$cycles"); do
  echo 'add k1 2ec9:1001' >"$work/ctl"
  wait_count "$work/out" '^ARRIVED 2ec9:1001' $((i + 1))
  echo 'remove k1' >"$work/ctl"
  wait_count "$work/out" '^LEFT 2ec9:1001' $((i + 1))
done
rc=0
wait "$bedpid" || rc=$?
if [ "$rc" -ne 0 ] || [ "$(head -n 5 "$work/out")" != $'PRESENT 1\nREADY\nARRIVED 2ec9:1001\nARRIVED 1234:5678\nLEFT 2ec9:1001' ]; then
  echo "probe ended with $rc; its output, errors and the testbed's acks:"
  cat "$work/out" "$work/err" "$work/ack"; exit 1
fi
# Every command has its answer, in order.
[ "$(grep -c '^ok ' "$work/ack")" -eq $((3 + 2 * cycles)) ] \
  || { echo "acknowledgements missing"; cat "$work/ack"; exit 1; }
leftover="$(cat "$work/leftover")"
if kill -0 "$leftover" 2>/dev/null; then
  echo "the program's leftover process $leftover outlived the testbed"; exit 1
fi
echo "testbed delivers hot-plug events ($cycles plug-ins) and ends what the program left"
