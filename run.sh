#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs in build/ and runs the
# system on a simulated key. Beside a running demo it says so and changes
# nothing.
set -euo pipefail
cd "$(dirname "$0")"
scripts/run-demo.sh --check "$@" || exit 1
scripts/deps.sh
scripts/configure.sh build "$@"
cmake --build build --target zvdemo
echo "Built and staged the installation tree in build/stage/."

# The demo key: two containers, an RSA and an SM2 certificate, PIN 12345678.
# The stand-ins read build/stage/SimKeys/ unless ZVSIM_DIR says otherwise.
tests/fixtures/zvsim demo build/stage/SimKeys
echo "Demo key in build/stage/SimKeys (tests/fixtures/zvsim list build/stage/SimKeys)."

# This machine has no USB bus: the daemon runs inside a umockdev testbed that
# plugs the simulated keys' USB devices in and out. Type help for the commands.
exec scripts/run-demo.sh build
