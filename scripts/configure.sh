#!/usr/bin/env bash
# Configures a build directory whose programs use the staged installation tree
# <build>/stage/ as their installation root, so they run from the build.
# Usage: scripts/configure.sh <build dir> [extra cmake arguments...]
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"; shift
mkdir -p "$build"
build="$(cd "$build" && pwd)"
brand=tqh
for a in "$@"; do
  case "$a" in -DBRAND=*) brand="${a#-DBRAND=}" ;; esac
done
cmake -S "$src" -B "$build" -G Ninja \
  -DZV_INSTALL_ROOT="$build/stage/" \
  -DZV_SKF_LIBRARY="$build/stage/Librarys/lib${brand}QOZVSKF.so" \
  "$@" >/dev/null
