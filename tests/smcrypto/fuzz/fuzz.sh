#!/usr/bin/env bash
# Builds the smcrypto, certinfo and web bridge fuzz targets for libFuzzer with
# clang, ASan and UBSan in build-fuzz/ and runs one of them, starting from its
# committed corpus; new inputs go to build-fuzz/corpus/<target>, crashes to
# build-fuzz/crashes/. The targets link mbed TLS built from Debian's source of
# the installed version with the same instrumentation (tests/smcrypto/fuzz/
# mbedtls.sh, build-fuzz/mbedtls/), so coverage reaches into the parser; the
# first run fetches that source from the Debian archive. The run itself goes
# through scripts/isolate.sh (the web bridge target binds loopback ports and
# works in /tmp). gcc builds replay the committed corpora in the unit tests.
#
#   tests/smcrypto/fuzz/fuzz.sh sm2_cert|pkcs7|certinfo|webbridge [seconds, default 600] [libFuzzer options...]
#   tests/smcrypto/fuzz/fuzz.sh all [seconds] [libFuzzer options...]
#
# all (CI's form, .ci/run): every target, as many at once as there are cores,
# each one's output in build-fuzz/logs/<target>.log; fails when any target
# fails (a crash, leak or sanitizer report), showing the end of its output.
#
# certinfo: the DN, name and certificate-text decoders of certinfo/ (their
# "empty serial" line on standard output is silenced).
# webbridge: the web bridge's message parser and command dispatch on a fresh
# simulated key per input (webbridge/fuzz).
set -euo pipefail
src="$(cd "$(dirname "$0")/../../.." && pwd)"
target="${1:?target: sm2_cert, pkcs7, certinfo, webbridge or all}"; shift
seconds="${1:-600}"; shift || true
build="$src/build-fuzz"
sanitize=address,undefined,fuzzer-no-link
all_targets=(webbridge certinfo sm2_cert pkcs7)
if [ "$target" = all ]; then targets=("${all_targets[@]}"); else targets=("$target"); fi

# target -> cmake_target, bin, seed, extra
describe() {
  case "$1" in
    certinfo)
      cmake_target=zvcertfuzz; bin="$build/certinfo/fuzz/zvcertfuzz"
      seed="$src/tests/certinfo/corpus"; extra=(-close_fd_mask=1) ;;
    webbridge)
      cmake_target=zvbridgefuzz; bin="$build/webbridge/fuzz/zvbridgefuzz"
      seed="$src/tests/webbridge/corpus"; extra=(-close_fd_mask=3) ;;
    sm2_cert|pkcs7)
      cmake_target="fuzz_$1"; bin="$build/tests/smcrypto/fuzz_$1"
      seed="$src/tests/smcrypto/fuzz/corpus/$1"; extra=() ;;
    *) echo "fuzz.sh: unknown target $1" >&2; exit 2 ;;
  esac
}

# Several runs of this script may fuzz at once; they share build-fuzz/, which
# one of them at a time brings up to date.
mkdir -p "$build/crashes" "$build/logs"
exec 9>"$build/.lock"
flock 9
ZV_WITH_FUZZ=1 "$src/scripts/deps.sh"
"$src/tests/smcrypto/fuzz/mbedtls.sh" "$build/mbedtls" "$sanitize"
CC=clang CXX=clang++ "$src/scripts/configure.sh" "$build" -DZV_FUZZ=ON \
  -DZV_SANITIZE="$sanitize" -DZV_MBEDTLS_INSTRUMENTED="$build/mbedtls"
cmake_targets=()
for t in "${targets[@]}"; do describe "$t"; cmake_targets+=("$cmake_target"); done
cmake --build "$build" --target "${cmake_targets[@]}"
exec 9>&-

export ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1
cd "$build/crashes"
fuzz() { # target, libFuzzer options...
  local name="$1"; shift
  describe "$name"
  mkdir -p "$build/corpus/$name"
  "$src/scripts/isolate.sh" "$bin" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
    "${extra[@]}" "$@" "$build/corpus/$name" "$seed"
}
if [ "$target" != all ]; then
  fuzz "$target" "$@"
  exit
fi

failed=()
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then wait -n || true; running=$((running - 1)); fi
  rm -f "$build/logs/$t.passed"
  (fuzz "$t" "$@" >"$build/logs/$t.log" 2>&1 && touch "$build/logs/$t.passed") &
  running=$((running + 1))
done
wait || true
for t in "${targets[@]}"; do
  if [ -f "$build/logs/$t.passed" ]; then
    echo "fuzz: $t: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$build/logs/$t.log" | tail -n 1)"
  else
    tail -n 80 "$build/logs/$t.log"
    echo "fuzz: $t FAILED (crash, leak or sanitizer report; whole output in build-fuzz/logs/$t.log)" >&2
    failed+=("$t")
  fi
done
[ ${#failed[@]} -eq 0 ]
