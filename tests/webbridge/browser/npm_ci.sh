#!/usr/bin/env bash
# Puts the browser test's driver into <dir> with playwright-core as
# package-lock.json pins it: from npm's cache when it holds the package (no
# network needed), else from the registry; npm checks the lockfile's integrity
# either way. Runs before the browser test, outside its network namespace.
# Usage: npm_ci.sh <dir>
set -euo pipefail
src="$(cd "$(dirname "$0")" && pwd)"
dest="$1"
mkdir -p "$dest"
cp "$src/package.json" "$src/package-lock.json" "$src/bank_page.html" "$src/drive_chromium.js" \
  "$dest/"
cd "$dest"
flags=(--no-audit --no-fund --ignore-scripts)
npm ci --offline "${flags[@]}" >/dev/null 2>&1 && exit 0
npm ci --prefer-offline "${flags[@]}" && exit 0
# Neither the cache nor the registry has it: the browser test is skipped
# (77 is this test's skip code), not failed, on a machine without the registry.
echo "npm_ci: playwright-core is neither in npm's cache nor to be had from the registry" >&2
exit 77
