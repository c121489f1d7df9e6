#!/usr/bin/env bash
# scripts/isolate.sh keeps what the command needs and hides the rest: a
# checkout, a working directory or a named directory under /tmp stays
# visible over the private /tmp, nothing else of the outer /tmp does, nothing
# written there shows outside, and a call from inside gets a /tmp of its own
# again (so tests run side by side need no locks); where there are no
# namespaces the tests take turns.
# Usage: isolate_check.sh <source dir>
set -euo pipefail
src="$1"
work="$(mktemp -d /tmp/isolate-check.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# A checkout under /tmp: only the script is needed from it.
mkdir -p "$work/checkout/scripts" "$work/cwd" "$work/named"
cp "$src/scripts/isolate.sh" "$work/checkout/scripts/"
echo here >"$work/cwd/file"
echo named >"$work/named/file"
echo secret >"$work/other"
isolate="$work/checkout/scripts/isolate.sh"

# Without namespaces there is nothing to check (isolate.sh says why).
if [ "$("$isolate" sh -c 'echo "$ZV_TEST_ISOLATION"')" != namespaces ]; then
  echo "SKIP: no namespaces for the tests on this machine"
  exit 77
fi

failures=0
check() { # name expected-output command...
  local name="$1" want="$2" got; shift 2
  got="$("$@" 2>"$work/stderr")" || got="exit $?: $(cat "$work/stderr")"
  if [ "$got" = "$want" ]; then
    echo "PASS: $name"
  else
    echo "FAIL: $name: expected [$want], got [$got]"
    failures=$((failures + 1))
  fi
}

# Every case runs the isolated command and prints what it saw.
# shellcheck disable=SC2016 # expanded by the isolated shell
check "working directory under /tmp" "$work/cwd here" \
  bash -c 'cd "$1/cwd" && "$2" sh -c "pwd; cat file" | paste -sd" "' _ "$work" "$isolate"
check "working directory /tmp itself: the private one" "/tmp hidden" \
  bash -c 'cd /tmp && "$1" sh -c "pwd; test -e $2 && echo seen || echo hidden" | paste -sd" "' \
  _ "$isolate" "$work/other"
check "named directory under /tmp" "named" \
  "$isolate" sh -c 'cat "$1/file"' _ "$work/named"
check "checkout under /tmp" "yes" \
  "$isolate" sh -c 'test -x "$1" && echo yes' _ "$isolate"
check "the rest of the outer /tmp hidden" "hidden" \
  "$isolate" sh -c 'test -e "$1" && echo seen || echo hidden' _ "$work/other"
check "the private /tmp not seen outside" "hidden" \
  bash -c '"$1" sh -c "touch /tmp/written-inside-$$" && test -e /tmp/written-inside-$$ \
           && echo seen || echo hidden' _ "$isolate"
check "a call from inside gets a /tmp of its own" "hidden" \
  "$isolate" sh -c 'touch /tmp/outer-mark; "$1" sh -c "test -e /tmp/outer-mark && echo seen || echo hidden"' \
  _ "$isolate"
check "a call from inside gets a process list and loopback of its own" "own" \
  "$isolate" sh -c 'ns() { readlink /proc/self/ns/pid /proc/self/ns/net; }
                    [ "$(ns)" != "$("$1" readlink /proc/self/ns/pid /proc/self/ns/net)" ] \
                      && echo own || echo shared' _ "$isolate"

# Where a run has no namespaces, the tests registered without ctest's locks
# hold one lock file while they run.
check "no namespaces: the unlocked tests hold the run's lock" "held" \
  env ZV_TEST_ISOLATION=none ZV_TEST_LOCK="$work/lock" \
  "$isolate" sh -c 'flock -n "$1" true && echo free || echo held' _ "$work/lock"

[ $failures -eq 0 ] && echo "all cases passed" || exit 1
