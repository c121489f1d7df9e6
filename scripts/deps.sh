#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those that
# are missing, so that a machine that has everything pays nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev libqt5websockets5-dev qttools5-dev qttools5-dev-tools
  libusb-1.0-0-dev libmbedtls-dev libssl-dev
  dbus dbus-x11 umockdev libumockdev-dev xvfb openssl procps
  util-linux iproute2 tini
  xauth fonts-wqy-microhei imagemagick
)
if [ "${ZV_WITH_BROWSER:-0}" = 1 ]; then
  packages+=(chromium)
fi
# libFuzzer builds of the fuzz targets (certinfo/fuzz, tests/smcrypto/fuzz)
if [ "${ZV_WITH_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
