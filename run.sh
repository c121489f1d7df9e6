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

if [ ! -x build/stage/bin/tqhdaemon ] && ! ls build/stage/bin/*daemon >/dev/null 2>&1; then
  echo "The programs are not built yet: nothing to run."
  exit 0
fi
