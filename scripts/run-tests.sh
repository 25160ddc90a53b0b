#!/usr/bin/env bash
# Starts the peers that the suites talk to (each scripts/test-env.d/*.sh
# snippet starts one and registers its cleanup), then runs every suite.
# Usage: scripts/run-tests.sh PRESET [ctest arguments...]
set -euo pipefail
preset=${1:-release}
shift || true
cd "$(dirname "$0")/.."
ROOT=$(pwd)
export VELMORA_ROOT=$ROOT
export VELMORA_BIN=$ROOT/build/$preset/bin
TEST_TMP=$(mktemp -d /tmp/velmora-test.XXXXXX)
chmod 755 "$TEST_TMP"
export TEST_TMP

CLEANUPS=()
on_exit() {
  for ((i = ${#CLEANUPS[@]} - 1; i >= 0; i--)); do eval "${CLEANUPS[$i]}" || true; done
  rm -rf "$TEST_TMP"
}
trap on_exit EXIT
add_cleanup() { CLEANUPS+=("$1"); }

shopt -s nullglob
for setup in scripts/test-env.d/*.sh; do
  # shellcheck source=/dev/null
  source "$setup"
done

ctest --preset "$preset" -j "$(nproc)" "$@"
