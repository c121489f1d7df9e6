#!/usr/bin/env bash
# Runs a command (the test suite, or one test) in mount, PID and network
# namespaces of its own: a private /tmp and /dev/shm (so the log directory,
# the slot table and its semaphore are the run's own), a process list that
# shows only the run's processes (so the daemon's single-instance check and
# its search for a key manager see nothing of a system running beside it),
# and a loopback of its own (so test servers may use the system's fixed
# ports). tini is the namespace's init: processes orphaned in the run are
# reaped, and everything still running when the command ends goes with the
# namespace.
#
# Called again from inside (./test.sh isolates the whole ctest run, and each
# test that shares something is registered through this script as well), it
# makes new namespaces nested in the outer ones, so that no two tests of one
# run share a /tmp, a process list or a loopback and ctest may run them side
# by side.
#
# The checkout, the working directory and the directories named in the
# arguments stay visible when they live under /tmp or /dev/shm (a clone in
# /tmp is a common place for a quick try): they are bound back in over the
# private mounts.
#
# Root gets the namespaces directly; another user through a user namespace
# where the kernel allows one. When neither works the command runs without
# isolation, and this says so; tests that were registered without ctest's
# resource locks (ZV_TEST_LOCK names the lock file) then run one at a time.
#
# Usage: scripts/isolate.sh <command> [args...]
set -euo pipefail

run_plain() {
  export ZV_TEST_ISOLATION=none
  if [ -n "${ZV_TEST_LOCK:-}" ]; then
    exec flock "$ZV_TEST_LOCK" "$@"
  fi
  exec "$@"
}
not_isolated() {
  echo "isolate: $1: the tests run WITHOUT their own namespaces; they share /tmp, /dev/shm," \
       "the process list and loopback with this machine, so stop any demo or installed" \
       "system of this brand first" >&2
  shift
  run_plain "$@"
}

# An outer call found no namespaces and said so: each test need not try again.
if [ "${ZV_TEST_ISOLATION:-}" = none ]; then
  run_plain "$@"
fi

# The commands run inside, as PID 1's first act: mounts and loopback, then the
# reaper with the command as its child. $1 is the number of directories to
# keep, then the directories, then the working directory, then the command.
# Each kept directory is opened before the private mounts hide it and bound
# back in through that descriptor (the path alone would name the new, empty
# /tmp).
inner='set -e
n=$1; shift
keep=("${@:1:n}"); shift "$n"
cwd=$1; shift
fds=()
for d in "${keep[@]}"; do exec {fd}<"$d"; fds+=("$fd"); done
mount -t tmpfs -o mode=1777 zvtmp /tmp
mount -t tmpfs -o mode=1777 zvshm /dev/shm
for i in "${!keep[@]}"; do
  mkdir -p "${keep[i]}"
  mount --rbind --no-canonicalize "/proc/self/fd/${fds[i]}" "${keep[i]}"
  exec {fds[i]}<&-
done
cd "$cwd"
ip link set lo up
export ZV_TEST_ISOLATION=namespaces
exec tini -s -- "$@"'

ns=(--mount --pid --net --fork --mount-proc)
if [ "$(id -u)" -ne 0 ]; then
  ns=(--user --map-root-user "${ns[@]}")
fi

missing=()
for tool in unshare ip tini findmnt; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ ${#missing[@]} -eq 0 ] || not_isolated "${missing[*]} missing (scripts/deps.sh installs them)" "$@"

# What the private mounts would hide and the command needs: the checkout, the
# working directory, and the directories named in the arguments (ctest
# --test-dir). The outermost of nested ones is enough.
cwd="$(pwd -P)"
candidates=("$(cd "$(dirname "$0")/.." && pwd -P)" "$cwd")
for a in "$@"; do
  if [ -d "$a" ]; then candidates+=("$(cd "$a" && pwd -P)"); fi
done
keep=()
while IFS= read -r d; do
  case "$d" in
    /tmp | /dev/shm) continue ;; # replaced on purpose: the command starts in the new one
    /tmp/* | /dev/shm/*) ;;
    *) continue ;;
  esac
  covered=0
  for k in ${keep[@]+"${keep[@]}"}; do
    case "$d/" in "$k"/*) covered=1 ;; esac
  done
  [ $covered -eq 1 ] || keep+=("$d")
done < <(printf '%s\n' "${candidates[@]}" | LC_ALL=C sort -u)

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

inside=(unshare "${ns[@]}" --propagation "$propagation" bash -c "$inner" isolate
        ${#keep[@]} ${keep[@]+"${keep[@]}"} "$cwd")

# Binding a directory back in can be refused (a user namespace over locked
# mounts): found out before the command starts, not half-way through it.
if [ ${#keep[@]} -gt 0 ] && ! err="$("${inside[@]}" true 2>&1)"; then
  not_isolated "cannot keep ${keep[*]} visible over a private /tmp and /dev/shm ($(head -n1 <<<"$err"))" "$@"
fi

if [ "${ZV_TEST_ISOLATION:-}" != namespaces ]; then
  echo "isolate: own mount, PID and network namespaces, private /tmp and /dev/shm" \
       "${keep[*]+(kept: ${keep[*]})}" >&2
fi
exec "${inside[@]}" "$@"
