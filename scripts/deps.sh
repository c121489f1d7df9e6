#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those that
# are missing, so that a machine that has everything pays nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev libqt5websockets5-dev qttools5-dev qttools5-dev-tools
  libusb-1.0-0-dev libmbedtls-dev libssl-dev
  dbus dbus-x11 umockdev libumockdev-dev xvfb openssl procps
  util-linux iproute2 tini valgrind
  chromium nodejs
  xauth fonts-wqy-microhei imagemagick
)
# The web bridge's browser test runs Debian's chromium from Debian's node with
# playwright-core from the npm registry (tests/webbridge/browser). A node
# installation that brings its own npm needs no Debian npm beside it.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi
# libFuzzer builds of the fuzz targets (certinfo/fuzz, tests/smcrypto/fuzz, webbridge/fuzz)
if [ "${ZV_WITH_FUZZ:-0}" = 1 ]; then
  # and the instrumented mbed TLS built from Debian's source (tests/smcrypto/fuzz/mbedtls.sh)
  packages+=(clang libclang-rt-14-dev dpkg-dev python3)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests run without network (scripts/isolate.sh): the browser test's
# playwright-core, at the version its lockfile pins, must already be in npm's
# cache, from which the test installs it. Fetched from the registry only when
# the cache lacks it.
lock="$(dirname "$0")/../tests/webbridge/browser/package-lock.json"
tarball="$(sed -n '/"node_modules\/playwright-core"/,/}/s/.*"resolved": "\([^"]*\)".*/\1/p' "$lock")"
if ! npm cache add --offline "$tarball" >/dev/null 2>&1; then
  echo "Fetching $tarball into npm's cache"
  # Without the registry only the browser test is lost: it reports itself
  # skipped, and everything else still builds and runs.
  npm cache add "$tarball" \
    || echo "deps: could not fetch playwright-core from the npm registry; the browser test will be skipped" >&2
fi
