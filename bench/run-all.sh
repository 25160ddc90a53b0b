#!/usr/bin/env bash
# Runs every benchmark: each bench/<name>/run.sh in name order. A failing
# one is reported and the others still run; the exit status tells.
set -uo pipefail
cd "$(dirname "$0")" || exit 1
status=0
for script in */run.sh; do
  echo "=== bench/$script"
  if ! "./$script"; then
    echo "=== bench/$script failed" >&2
    status=1
  fi
  echo
done
exit $status
