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
# A blocking wait on an IO thread outside a fiber ends the process, in every
# build the suites run (see common/suspend/blocking.h).
export VELMORA_BLOCKING_CHECKS=1

CLEANUPS=()
on_exit() {
  for ((i = ${#CLEANUPS[@]} - 1; i >= 0; i--)); do eval "${CLEANUPS[$i]}" || true; done
  rm -rf "$TEST_TMP"
}
trap on_exit EXIT
add_cleanup() { CLEANUPS+=("$1"); }

# For the snippets: installs the npm packages of a folder below the root once,
# when any of the named modules is missing; later runs work offline. No
# browser is downloaded: the browser suite drives the system's chromium.
npm_once() {  # folder module...
  local folder=$1 dir=$ROOT/$1 name log
  shift
  for name in "$@"; do
    [[ -d $dir/node_modules/$name ]] && continue
    log=$TEST_TMP/npm-${folder//\//-}.log
    local install=(npm ci)
    [[ -f $dir/package-lock.json ]] || install=(npm install)
    if ! (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 "${install[@]}" --no-audit --no-fund \
      --loglevel=error >"$log" 2>&1); then
      echo "run-tests.sh: ${install[*]} failed in $folder:" >&2
      cat "$log" >&2
      return 1
    fi
    return 0
  done
}

shopt -s nullglob
for setup in scripts/test-env.d/*.sh; do
  # shellcheck source=/dev/null
  source "$setup"
done

ctest --preset "$preset" -j "$(nproc)" "$@"
