#!/usr/bin/env bash
# Runs the staged daemon the way the whole-program tests do: this machine has
# no USB bus, so the daemon runs inside a umockdev testbed that plugs a USB
# device in and out together with the simulated demo key (a key edited in
# $ZVSIM_DIR alone reaches the daemon only at its start). It uses the session
# bus when there is one, else a private one with our notification server.
#
# Usage: scripts/run-demo.sh [build dir]        (default: build/)
# Commands, typed or piped on standard input, one per line:
#   unplug | plug      pull the demo key out / put it back in
#   wait N             pause N seconds (for piped scripts)
#   quit               stop (also at the end of the input)
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
stage="$build/stage"
bed="$build/tests/system/zvusbtestbed"
notifyserver="$build/tests/system/zvnotifyserver"
zvsim="$src/tests/fixtures/zvsim"

daemon="$(ls "$stage"/bin/*daemon 2>/dev/null | head -n1 || true)"
[ -x "$daemon" ] || { echo "run-demo: no daemon in $stage/bin: build first"; exit 1; }
[ -x "$bed" ] || { echo "run-demo: $bed is not built"; exit 1; }
command -v umockdev-wrapper >/dev/null || { echo "run-demo: umockdev-wrapper is missing"; exit 1; }
brand="$(basename "$daemon")"; brand="${brand%daemon}"

# Without a session bus, start over on a private one, with a notification
# service that prints what the daemon shows.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ] \
   && [ -z "${ZV_DEMO_PRIVATE_BUS:-}" ]; then
  echo "run-demo: no session bus; using a private one"
  exec env ZV_DEMO_PRIVATE_BUS=1 dbus-run-session -- "$0" "$build"
fi

work="$(mktemp -d)"
pids_to_stop=()
cleanup() {
  for p in "${pids_to_stop[@]}"; do kill "$p" 2>/dev/null || true; done
  # Key managers the daemon started during the demo.
  for p in $(pgrep -x "${brand}ukey" || true); do
    if ! grep -qx "$p" "$work/managers-before" 2>/dev/null; then kill "$p" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
pgrep -x "${brand}ukey" >"$work/managers-before" || true

if [ -n "${ZV_DEMO_PRIVATE_BUS:-}" ] && [ -x "$notifyserver" ]; then
  : >"$work/notifications"
  "$notifyserver" "$work/notifications" &
  pids_to_stop+=($!)
  tail -n0 -F "$work/notifications" 2>/dev/null | sed -u 's/^/notification: /' &
  pids_to_stop+=($!)
fi

# The programs log only into an existing directory.
mkdir -p "/tmp/qozv$brand"
export ZVSIM_DIR="${ZVSIM_DIR:-$stage/SimKeys}"
[ -f "$ZVSIM_DIR/keys/demo/key.ini" ] || "$zvsim" demo "$ZVSIM_DIR" >/dev/null
"$zvsim" plug "$ZVSIM_DIR" demo

umockdev-wrapper "$bed" --control "$work/control" --ack "$work/ack" --pidfile "$work/pid" \
  --add demo=2ec9:1001 -- "$daemon" &
bedpid=$!
pids_to_stop+=("$bedpid")
for _ in $(seq 1 50); do [ -s "$work/pid" ] && break; sleep 0.1; done
if ! kill -0 "$bedpid" 2>/dev/null; then
  wait "$bedpid" || true
  echo "run-demo: the daemon ended at once (is another $brand daemon of this tree running?)"
  exit 1
fi
daemonpid="$(cat "$work/pid")"
pids_to_stop=("$daemonpid" "${pids_to_stop[@]}")
echo "run-demo: daemon $daemonpid runs with the demo key plugged in; log: /tmp/qozv$brand/zvdaemon_log.log"
echo "run-demo: commands: unplug, plug, wait N, quit"

send() { echo "$1" >"$work/control"; }
plugged=1
while IFS= read -r line; do
  case "$line" in
    unplug)
      if [ "$plugged" = 1 ]; then "$zvsim" unplug "$ZVSIM_DIR" demo; send "remove demo"; plugged=0; fi ;;
    plug)
      if [ "$plugged" = 0 ]; then "$zvsim" plug "$ZVSIM_DIR" demo; send "add demo 2ec9:1001"; plugged=1; fi ;;
    wait\ *) sleep "${line#wait }" ;;
    quit) break ;;
    "") ;;
    *) echo "run-demo: unknown command '$line'" ;;
  esac
  kill -0 "$daemonpid" 2>/dev/null || { echo "run-demo: the daemon has ended"; break; }
done
echo "run-demo: stopping"
