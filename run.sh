#!/usr/bin/env bash
# Installs what is missing, builds build/ and runs the system on a simulated key.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/configure.sh build "$@"
cmake --build build
echo "Built and staged the installation tree in build/stage/."

# The demo key: two containers, an RSA and an SM2 certificate, PIN 12345678.
# The stand-ins read build/stage/SimKeys/ unless ZVSIM_DIR says otherwise.
tests/fixtures/zvsim demo build/stage/SimKeys
echo "Demo key in build/stage/SimKeys (tests/fixtures/zvsim list build/stage/SimKeys)."

# This machine has no USB bus: the daemon runs inside a umockdev testbed that
# plugs the demo key's USB device in and out. Type unplug, plug or quit.
exec scripts/run-demo.sh build
