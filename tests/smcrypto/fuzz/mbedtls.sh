#!/usr/bin/env bash
# Builds, for the fuzz build only, the very mbed TLS that the system links,
# with the fuzzer's coverage and sanitizers, so that libFuzzer sees inside the
# X.509, ASN.1 and bignum code instead of treating it as one opaque call.
#
#   tests/smcrypto/fuzz/mbedtls.sh <dir> <sanitizers, e.g. address,undefined,fuzzer-no-link>
#
# The source is Debian's own source package of the installed libmbedtls-dev
# (same version), fetched with apt from the archive that package came from,
# through an apt configuration private to <dir> (its own sources list, lists
# and cache), so the machine's apt setup is neither needed nor touched.
# Debian's configuration is applied as its debian/rules does, and the result
# must equal the installed config.h: the fuzzed library is the shipped one,
# only instrumented. Leaves <dir>/lib/libmbedx509.a, <dir>/lib/libmbedcrypto.a
# and <dir>/include; does nothing when they exist for the same version and
# flags. Needs the network (the Debian archive) only on its first run.
set -euo pipefail
dir="${1:?directory}"
sanitize="${2:?sanitizers}"
# The same flags as cmake/ZVCompiler.cmake gives the project's own code.
cflags="-fsanitize=$sanitize -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

pkg=libmbedtls-dev
source="$(dpkg-query -W -f='${source:Package}' "$pkg")"
version="$(dpkg-query -W -f='${source:Version}' "$pkg")"
stamp="$source=$version $cflags"
if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ] \
  && [ -f "$dir/lib/libmbedx509.a" ] && [ -f "$dir/lib/libmbedcrypto.a" ]; then
  exit 0
fi
rm -f "$dir/stamp"

src="$dir/src/$source-${version%-*}"
if [ ! -f "$dir/src/configured" ]; then
  # The archive whose index lists the installed version, e.g.
  # "500 http://deb.debian.org/debian bookworm/main amd64 Packages".
  binary_version="$(dpkg-query -W -f='${Version}' "$pkg")"
  origin="$(apt-cache policy "$pkg" | awk -v v="$binary_version" '
    $1 == "***" { here = ($2 == v); next }
    NF == 2 && $2 !~ /^\// { here = ($1 == v); next }
    here && $2 ~ /^https?:/ && $3 ~ /\// { print $2, $3; exit }')"
  if [ -z "$origin" ]; then
    echo "mbedtls.sh: no Debian archive lists $pkg $binary_version (run apt-get update)" >&2
    exit 1
  fi
  uri="${origin% *}"
  suite="${origin#* }"
  component="${suite#*/}"
  suite="${suite%%/*}"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  options=""
  [ -f "$keyring" ] && options="[signed-by=$keyring] "

  apt="$dir/apt"
  rm -rf "$apt" "$dir/src"
  mkdir -p "$apt/parts" "$apt/state/lists/partial" "$apt/cache/archives/partial" "$dir/src"
  echo "deb-src $options$uri $suite $component" >"$apt/sources.list"
  # Downloads run as root here: apt's unprivileged download user cannot
  # write into a directory that belongs to whoever runs this.
  aptopts=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=$apt/parts"
           -o "Dir::State=$apt/state" -o "Dir::Cache=$apt/cache"
           -o APT::Sandbox::User=root -o Debug::NoLocking=1 -qq)
  echo "mbedtls.sh: fetching Debian's source of $source $version from $uri $suite"
  if ! apt-get "${aptopts[@]}" update \
    || ! (cd "$dir/src" && apt-get "${aptopts[@]}" source "$source=$version" >/dev/null); then
    echo "mbedtls.sh: cannot fetch the source from the Debian archive (no network here?" \
         "scripts/isolate.sh cuts it off: run this outside it once)" >&2
    exit 1
  fi
  [ -f "$src/debian/rules" ] || { echo "mbedtls.sh: no source tree at $src" >&2; exit 1; }

  # Debian's configuration: the config.py lines of its debian/rules, in order.
  sed -n 's/^\t\(scripts\/config\.py set [A-Z0-9_]*\)$/\1/p' "$src/debian/rules" >"$dir/config-steps"
  [ -s "$dir/config-steps" ] || { echo "mbedtls.sh: no configuration steps in debian/rules" >&2; exit 1; }
  while read -r script verb name; do
    (cd "$src" && python3 "$script" "$verb" "$name")
  done <"$dir/config-steps"
  touch "$dir/src/configured"
fi
if ! cmp -s "$src/include/mbedtls/config.h" /usr/include/mbedtls/config.h; then
  echo "mbedtls.sh: the configured config.h differs from the installed one" >&2
  exit 1
fi

# Debian's release flags (without _FORTIFY_SOURCE, whose checked copies would
# bypass AddressSanitizer's own checks) and the fuzzer's instrumentation.
rm -rf "$dir/build"
CC=clang cmake -S "$src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="-g -O2 -fstack-protector-strong $cflags" \
  -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF \
  -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF >/dev/null
cmake --build "$dir/build" --target mbedx509 mbedcrypto
rm -rf "$dir/lib" "$dir/include"
mkdir -p "$dir/lib"
cp "$dir/build/library/libmbedx509.a" "$dir/build/library/libmbedcrypto.a" "$dir/lib/"
cp -r "$src/include" "$dir/include"
echo "$stamp" >"$dir/stamp"
