#!/usr/bin/env bash
# Prints, after a ctest run with failures, what each failed test said about
# its failure: its QtTest failure lines (FAIL!, the values compared, Loc:),
# messages of fatal errors and signals, and the last lines of its output. A
# failed test's whole output can run to hundreds of lines; a CI log cut to its
# start and end then still shows why the run failed.
# Usage: scripts/test-failures.sh <build dir>
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Testing: / { name = $3; n = 0; inout = 0; next }
  /^Output:$/ { inout = 1; getline; next }
  /^<end of output>$/ { inout = 0; next }
  inout { out[++n] = $0; next }
  /^Test (Failed|Not Run)/ {
    if (name == "") next
    printf "=== %s: %s\n", name, $0
    shown = 0
    for (i = 1; i <= n; i++)
      if (out[i] ~ /^(FAIL!|XPASS|QFATAL|FAIL:)|^   (Actual|Expected|Loc:)|Received signal|[Ss]egmentation|ERROR: AddressSanitizer|runtime error:/) {
        if (shown++ < 40) print "  " out[i]
      }
    first = n > 8 ? n - 7 : 1
    print "  last lines of its output:"
    for (i = first; i <= n; i++) print "  | " out[i]
    name = ""
  }
' "$log"
