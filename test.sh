#!/usr/bin/env bash
# Installs what is missing, builds build/ and runs every test, in namespaces
# of the run's own when the machine allows (see scripts/isolate.sh), so that
# the tests and a system running beside them never meet.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/configure.sh build "$@"
cmake --build build
if ! scripts/isolate.sh ctest --test-dir build --output-on-failure -j "$(nproc)"; then
  scripts/test-failures.sh build
  exit 1
fi
