#!/usr/bin/env bash
# Runs the staged daemon the way the whole-program tests do: this machine has
# no USB bus, so the daemon runs inside a umockdev testbed that plugs the USB
# devices of the simulated keys in and out together with the keys themselves
# (a key edited in $ZVSIM_DIR alone reaches the daemon only at its start). It
# uses the session bus when there is one, else a private one with our
# notification server, whose notifications it prints.
#
# Usage: scripts/run-demo.sh [build dir]        (default: build/)
#   The daemon's log folder goes at the end; its log is kept in
#   $ZV_DEMO_KEPT_LOG (default: <build dir>/demo-daemon.log).
#        scripts/run-demo.sh --check [-DBRAND=x] (is a system of the brand
#                                                 running here? exit 1 if so)
# Commands, typed or piped on standard input, one per line:
#   plug [ID] | unplug [ID]   put a simulated key in / pull it out (default: demo)
#   keys                      the simulated keys and whether they are plugged in
#   wait N                    pause N seconds (for piped scripts)
#   shot                      under Xvfb: a picture of the key manager's window
#   help                      these commands
#   quit                      stop (also at the end of the input or on Ctrl-C)
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
. "$src/scripts/demo-window.sh"
zvsim="$src/tests/fixtures/zvsim"
readonly usb_ids=2ec9:1001

# Another system of the brand (a demo from any clone, an installed daemon)
# would share the slot table, its semaphore and the log directory: say so
# and change nothing. Only processes of this process's namespaces count; a
# test run in namespaces of its own is no neighbour.
other_system() { # brand
  local pids
  pids="$(pgrep --ns $$ --nslist pid,mnt -x "${1}daemon" | tr '\n' ' ' || true)"
  if [ -n "$pids" ]; then
    echo "run-demo: a ${1} daemon already runs here (process ${pids% }); a second demo would" \
         "take its slot table and key. Stop it first (quit in its demo)." >&2
    return 0
  fi
  return 1
}

if [ "${1:-}" = --check ]; then
  brand=tqh
  for a in "${@:2}"; do case "$a" in -DBRAND=*) brand="${a#-DBRAND=}" ;; esac; done
  if other_system "$brand"; then exit 1; fi
  exit 0
fi

build="$(cd "${1:-$src/build}" && pwd)"
stage="$build/stage"
bed="$build/tests/system/zvusbtestbed"
notifyserver="$build/tests/system/zvnotifyserver"
daemon="$(ls "$stage"/bin/*daemon 2>/dev/null | head -n1 || true)"
[ -x "$daemon" ] || { echo "run-demo: no daemon in $stage/bin: build first"; exit 1; }
[ -x "$bed" ] || { echo "run-demo: $bed is not built"; exit 1; }
command -v umockdev-wrapper >/dev/null || { echo "run-demo: umockdev-wrapper is missing"; exit 1; }
brand="$(basename "$daemon")"; brand="${brand%daemon}"
logdir="/tmp/qozv$brand"

if other_system "$brand"; then exit 1; fi
# The programs log only into an existing directory. Its lock is the demo's:
# of two demos started at once only one gets it.
made_logdir=0
if mkdir "$logdir" 2>/dev/null; then made_logdir=1; fi
exec 9<"$logdir"
if ! flock -n 9; then
  echo "run-demo: another demo of $brand is starting or running here; this one changes nothing" >&2
  exit 1
fi

export ZVSIM_DIR="${ZVSIM_DIR:-$stage/SimKeys}"
work="$(mktemp -d)"
bedpid= buspid= notifypid= tailpid=
cleanup() {
  trap - EXIT INT TERM
  # The testbed ends the daemon and everything it started (key managers
  # through the launch script), and removes its folder.
  if [ -n "$bedpid" ]; then kill -TERM "$bedpid" 2>/dev/null || true; wait "$bedpid" 2>/dev/null || true; fi
  for p in $notifypid $tailpid $buspid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  demo_display_stop
  rm -rf "$work"
  if [ "$made_logdir" = 1 ] && [ -d "$logdir" ]; then
    kept="${ZV_DEMO_KEPT_LOG:-$build/demo-daemon.log}"
    cp -f "$logdir/zvdaemon_log.log" "$kept" 2>/dev/null \
      && echo "run-demo: the daemon's log is kept in $kept"
    cp -f "$logdir/zv_log.log" "$build/demo-manager.log" 2>/dev/null \
      && echo "run-demo: the key manager's log is kept in $build/demo-manager.log"
    rm -rf "$logdir"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Without a session bus, a private one, with its socket in the demo's folder,
# and a notification service that prints what the daemon shows.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
  echo "run-demo: no session bus; using a private one"
  dbus-daemon --session --nofork --address="unix:path=$work/bus" 2>"$work/bus.log" 9<&- &
  buspid=$!
  until [ -S "$work/bus" ]; do
    kill -0 "$buspid" 2>/dev/null || { cat "$work/bus.log"; echo "run-demo: no private bus"; exit 1; }
    sleep 0.05
  done
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
  [ -x "$notifyserver" ] || { echo "run-demo: $notifyserver is not built"; exit 1; }
  : >"$work/notifications"
  "$notifyserver" "$work/notifications" 9<&- &
  notifypid=$!
  tail -n0 -F "$work/notifications" 2>/dev/null \
    > >(sed -u -E 's/.*"body":"([^"]*)".*"summary":"([^"]*)".*/notification: \2: \1/') &
  tailpid=$!
fi

# The key manager's window goes on the person's display, or on an Xvfb of the
# demo's own when there is none.
demo_display_start "$work" || exit 1
shot="$build/demo-window.png"

key_exists() { [ -f "$ZVSIM_DIR/keys/$1/key.ini" ]; }
key_plugged() { grep -qx 'Plugged=1' "$ZVSIM_DIR/keys/$1/key.ini" 2>/dev/null; }
[ -f "$ZVSIM_DIR/keys/demo/key.ini" ] || "$zvsim" demo "$ZVSIM_DIR" >/dev/null
"$zvsim" plug "$ZVSIM_DIR" demo
# Every key marked plugged in is plugged in from the start.
initial=()
for ini in "$ZVSIM_DIR"/keys/*/key.ini; do
  id="$(basename "$(dirname "$ini")")"
  if key_plugged "$id"; then initial+=(--add "$id=$usb_ids"); fi
done

mkfifo "$work/control"
: >"$work/ack"
umockdev-wrapper "$bed" --control "$work/control" --ack "$work/ack" --pidfile "$work/pid" \
  "${initial[@]}" -- "$daemon" 9<&- &
bedpid=$!
# The daemon is up once its first enumeration pass has ended, or gone.
passend='leave threadEnumDevice()'
until [ -s "$work/pid" ] && grep -q "Process($(cat "$work/pid"))_.*$passend" \
        "$logdir/zvdaemon_log.log" 2>/dev/null; do
  if ! kill -0 "$bedpid" 2>/dev/null; then
    rc=0; wait "$bedpid" || rc=$?; bedpid=
    echo "run-demo: the daemon ended at start-up (exit status $rc); its log: $logdir/zvdaemon_log.log"
    exit 1
  fi
  sleep 0.1
done
daemonpid="$(cat "$work/pid")"
# The testbed holds the FIFO open for reading: written through one descriptor
# a command can never hang, and a testbed that has gone shows as an error.
exec 8>"$work/control"

echo "run-demo: daemon $daemonpid runs; log: $logdir/zvdaemon_log.log"
# The daemon started the key manager for the demo key, hidden in the tray.
if demo_show_window "$stage" "$logdir"; then
  demo_where
  if [ -n "$demo_xvfb_display" ]; then demo_shot "$shot" || true; fi
fi
usage() {
  echo "commands: plug [ID], unplug [ID] (ID of a simulated key, default demo), keys, shot, wait N, help, quit"
  echo "simulated keys in $ZVSIM_DIR (add one: tests/fixtures/zvsim create $ZVSIM_DIR ID --label TEXT):"
  "$zvsim" list "$ZVSIM_DIR" | sed 's/^/  /'
}
usage

# Sends one command to the testbed and waits for its answer; false, with the
# answer printed, unless it is "ok".
sent=0
send() {
  if ! { echo "$1" >&8; } 2>/dev/null; then
    echo "run-demo: the testbed has gone"; return 1
  fi
  sent=$((sent + 1))
  local answer=
  for _ in $(seq 1 200); do
    answer="$(sed -n "${sent}p" "$work/ack")"
    [ -n "$answer" ] && break
    sleep 0.05
  done
  case "$answer" in
    "ok $1") return 0 ;;
    "") echo "run-demo: no answer from the testbed to '$1'"; return 1 ;;
    *) echo "run-demo: the testbed answered '$answer'"; return 1 ;;
  esac
}

plug() { # id
  key_exists "$1" || { echo "run-demo: no simulated key '$1' (see 'keys')"; return; }
  if key_plugged "$1"; then echo "run-demo: $1 is plugged in already"; return; fi
  "$zvsim" plug "$ZVSIM_DIR" "$1"
  send "add $1 $usb_ids" || "$zvsim" unplug "$ZVSIM_DIR" "$1"
}
unplug() { # id
  key_exists "$1" || { echo "run-demo: no simulated key '$1' (see 'keys')"; return; }
  if ! key_plugged "$1"; then echo "run-demo: $1 is not plugged in"; return; fi
  "$zvsim" unplug "$ZVSIM_DIR" "$1"
  send "remove $1" || "$zvsim" plug "$ZVSIM_DIR" "$1"
}

while IFS= read -r line; do
  set -f; words=($line); set +f
  cmd="${words[0]:-}" arg="${words[1]:-}"
  case "$cmd" in
    plug) plug "${arg:-demo}" ;;
    unplug) unplug "${arg:-demo}" ;;
    keys) "$zvsim" list "$ZVSIM_DIR" ;;
    wait) sleep "${arg:-1}" ;;
    shot) demo_shot "$shot" || true ;;
    help) usage ;;
    quit) break ;;
    "") ;;
    *) echo "run-demo: unknown command '$line' (help lists them)" ;;
  esac
  kill -0 "$daemonpid" 2>/dev/null || { echo "run-demo: the daemon has ended"; break; }
done
echo "run-demo: stopping"
