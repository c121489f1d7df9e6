#!/usr/bin/env bash
# Builds the smcrypto, certinfo and web bridge fuzz targets for libFuzzer with
# clang, ASan and UBSan in build-fuzz/ and runs one of them, starting from its
# committed corpus; new inputs go to build-fuzz/corpus/<target>, crashes to
# build-fuzz/crashes/. The targets link mbed TLS built from Debian's source of
# the installed version with the same instrumentation (tests/smcrypto/fuzz/
# mbedtls.sh, build-fuzz/mbedtls/), so coverage reaches into the parser; the
# first run fetches that source from the Debian archive. The run itself goes
# through scripts/isolate.sh (the web bridge target binds loopback ports and
# works in /tmp). CI runs every target for 30 s (.ci/run); gcc builds replay
# the committed corpora in the unit tests.
#
#   tests/smcrypto/fuzz/fuzz.sh sm2_cert|pkcs7|certinfo|webbridge [seconds, default 600] [libFuzzer options...]
#
# certinfo: the DN, name and certificate-text decoders of certinfo/ (their
# "empty serial" line on standard output is silenced).
# webbridge: the web bridge's message parser and command dispatch on a fresh
# simulated key per input (webbridge/fuzz).
set -euo pipefail
src="$(cd "$(dirname "$0")/../../.." && pwd)"
target="${1:?target: sm2_cert, pkcs7, certinfo or webbridge}"; shift
seconds="${1:-600}"; shift || true
build="$src/build-fuzz"
sanitize=address,undefined,fuzzer-no-link

# Several targets may fuzz at once; they share build-fuzz/, which one of them
# at a time brings up to date.
mkdir -p "$build"
exec 9>"$build/.lock"
flock 9
ZV_WITH_FUZZ=1 "$src/scripts/deps.sh"
"$src/tests/smcrypto/fuzz/mbedtls.sh" "$build/mbedtls" "$sanitize"
CC=clang CXX=clang++ "$src/scripts/configure.sh" "$build" -DZV_FUZZ=ON \
  -DZV_SANITIZE="$sanitize" -DZV_MBEDTLS_INSTRUMENTED="$build/mbedtls"
case "$target" in
  certinfo)
    cmake_target=zvcertfuzz; bin="$build/certinfo/fuzz/zvcertfuzz"
    seed="$src/tests/certinfo/corpus"; extra=(-close_fd_mask=1) ;;
  webbridge)
    cmake_target=zvbridgefuzz; bin="$build/webbridge/fuzz/zvbridgefuzz"
    seed="$src/tests/webbridge/corpus"; extra=(-close_fd_mask=3) ;;
  *)
    cmake_target="fuzz_$target"; bin="$build/tests/smcrypto/fuzz_$target"
    seed="$src/tests/smcrypto/fuzz/corpus/$target"; extra=() ;;
esac
cmake --build "$build" --target "$cmake_target"
exec 9>&-

corpus="$build/corpus/$target"
mkdir -p "$corpus" "$build/crashes"
export ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1
cd "$build/crashes"
exec "$src/scripts/isolate.sh" "$bin" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 "${extra[@]}" "$@" \
  "$corpus" "$seed"
