#!/usr/bin/env bash
# Runs a command (the test suite) in mount, PID and network namespaces of its
# own: a private /tmp and /dev/shm (so the log directory, the slot table and
# its semaphore are the run's own), a process list that shows only the run's
# processes (so the daemon's single-instance check and its search for a key
# manager see nothing of a system running beside it), and a loopback of its
# own (so test servers may use the system's fixed ports). tini is the
# namespace's init: processes orphaned in the run are reaped, and everything
# still running when the command ends goes with the namespace.
#
# Root gets the namespaces directly; another user through a user namespace
# where the kernel allows one. When neither works the command runs without
# isolation, and this says so.
#
# Usage: scripts/isolate.sh <command> [args...]
set -euo pipefail

if [ "${ZV_TEST_ISOLATION:-}" = namespaces ]; then
  exec "$@" # already inside
fi

# The commands run inside, as PID 1's first act: mounts and loopback, then the
# reaper with the command as its child.
inner='set -e
mount -t tmpfs -o mode=1777 zvtmp /tmp
mount -t tmpfs -o mode=1777 zvshm /dev/shm
ip link set lo up
export ZV_TEST_ISOLATION=namespaces
exec tini -s -- "$@"'

ns=(--mount --pid --net --fork --mount-proc)
if [ "$(id -u)" -ne 0 ]; then
  ns=(--user --map-root-user "${ns[@]}")
fi

not_isolated() {
  echo "isolate: $1: the tests run WITHOUT their own namespaces; they share /tmp, /dev/shm," \
       "the process list and loopback with this machine, so stop any demo or installed" \
       "system of this brand first" >&2
  export ZV_TEST_ISOLATION=none
  exec "$@"
}

missing=()
for tool in unshare ip tini findmnt; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ ${#missing[@]} -eq 0 ] || not_isolated "${missing[*]} missing (scripts/deps.sh installs them)" "$@"

# New mounts on /tmp and /dev/shm must not show outside. With private
# propagation that holds everywhere; inside a chroot the root cannot be made
# private, which is safe only when the mounts below are private already.
propagation=
probe() { unshare "${ns[@]}" --propagation "$1" true 2>/dev/null; }
if probe private; then
  propagation=private
elif probe unchanged \
  && ! findmnt -no PROPAGATION -T /tmp | grep -q shared \
  && ! findmnt -no PROPAGATION -T /dev/shm | grep -q shared \
  && ! findmnt -no PROPAGATION -T /proc | grep -q shared; then
  propagation=unchanged
else
  not_isolated "namespaces are not available here ($(unshare "${ns[@]}" true 2>&1 | head -n1))" "$@"
fi

echo "isolate: own mount, PID and network namespaces, private /tmp and /dev/shm" >&2
exec unshare "${ns[@]}" --propagation "$propagation" bash -c "$inner" isolate "$@"
