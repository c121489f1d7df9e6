#!/usr/bin/env bash
# Installs what is missing, builds build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/configure.sh build "$@"
cmake --build build
cd build
ctest --output-on-failure -j "$(nproc)"
