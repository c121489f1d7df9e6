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
npm ci --offline "${flags[@]}" >/dev/null 2>&1 || npm ci --prefer-offline "${flags[@]}"
