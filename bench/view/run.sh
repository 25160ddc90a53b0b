#!/usr/bin/env bash
# Renders an index-like page with 10 and 100 previews through the template
# engine and through plain string appends, in one run, and prints the ratio.
# Usage: bench/view/run.sh   (BUILD_DIR may be set)
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
bench_build view_bench
out=$("$BUILD_DIR/bin/view_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_time_unit=us)
echo "$out"
# Medians of engine and appends per page size, and their ratio.
echo "$out" | awk '/_median/ {
    name = $1; sub(/_median$/, "", name); cpu[name] = $4
  }
  END {
    for (n in cpu) if (n ~ /Engine/) {
      a = n; sub(/Engine/, "Appends", a)
      if (a in cpu) printf "ratio %s / %s: %.2f\n", n, a, cpu[n] / cpu[a]
    }
  }'
