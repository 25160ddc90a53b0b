#!/usr/bin/env bash
# Runs suites of a sanitizer build (asan or tsan) through scripts/run-tests.sh
# and fails on any sanitizer report, also one written by a process a test
# started (the server of an end-to-end suite), whose exit status no test reads.
# Usage: scripts/run-sanitized.sh PRESET [ctest arguments...]
set -euo pipefail
preset=${1:?usage: run-sanitized.sh PRESET [ctest arguments...]}
shift
cd "$(dirname "$0")/.."
reports=$(mktemp -d "${TMPDIR:-/tmp}/velmora-$preset-reports.XXXXXX")
trap 'rm -rf "$reports"' EXIT

# Reports go to files, one per process, as well as failing the process.
export ASAN_OPTIONS="log_path=$reports/asan:detect_stack_use_after_return=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp:${TSAN_OPTIONS:-}"

status=0
scripts/run-tests.sh "$preset" "$@" || status=$?

# ASan warns once per process that it cannot follow every ucontext switch;
# the switches are announced to it (BOOST_USE_ASAN), so that line is no finding.
found=0
for file in "$reports"/*; do
  [[ -e $file ]] || continue
  if grep -qE "ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:" "$file"; then
    found=$((found + 1))
    echo "==== $preset report: $(basename "$file")" >&2
    cat "$file" >&2
  fi
done
if ((found > 0)); then
  echo "run-sanitized: $found process(es) of the $preset suites reported faults" >&2
  exit 1
fi
exit "$status"
