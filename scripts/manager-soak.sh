#!/usr/bin/env bash
# Soak run of the key manager with its window shown: a simulated key plugged
# and unplugged <cycles> times (default 500) under the USB testbed, with the
# resident size, threads and open files sampled every 50 cycles. Not part of
# the timed suite: 500 cycles take a quarter of an hour.
# Usage: scripts/manager-soak.sh <build dir> [cycles]
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
cmake --build "$build" --target TestManagerSystem
cd "$build/tests/manager"
export ZV_MANAGER_SOAK="${2:-500}" ZV_STAGE_DIR="$build/stage" ZV_SOURCE_DIR="$src"
# QtTest ends a test function after 5 minutes unless told otherwise.
export QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=7200000
exec "$src/scripts/isolate.sh" dbus-run-session -- "$build/tests/manager/TestManagerSystem" \
  soakPlugUnplugWindowShown
