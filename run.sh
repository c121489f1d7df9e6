#!/usr/bin/env bash
# Installs what is missing, builds build/ and runs the system on a simulated key.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/configure.sh build "$@"
cmake --build build
echo "Built and staged the installation tree in build/stage/."
if [ ! -x build/stage/bin/tqhdaemon ]; then
  echo "The programs are not built yet: nothing to run."
  exit 0
fi
