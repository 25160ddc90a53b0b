#!/usr/bin/env bash
# What `make check` runs beyond `make test`, failing on the first fault:
#   1. clang-format over the tracked sources, the catch-all check and the
#      direction of includes between the rooms (docs/architecture.md);
#   2. the release build with warnings as errors (VELMORA_WERROR=ON);
#   3. at the same time: the asan build (with Boost.Context's fiber
#      annotations) over every suite, and the tsan build over the suites of
#      the concurrent code;
#   4. clang-tidy over the release build's translation units.
# Each step prints how long it took. Packages are installed beforehand
# (scripts/install-deps.sh build run test fuzz check).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The suites of the code that threads share: the HTTP framework with its
# handler pool and fibers, the database layer, the logger and its mail queue,
# and instances that share one database.
TSAN_SUITES=':(web_unit_test|web_server_test|web_tls_test|web_fiber_integration_test|db_test|db_integration_test|logger_test|e2e_cluster_test)$'
TSAN_TARGETS=(web_unit_test web_server_test web_tls_test web_fiber_integration_test db_test
  db_integration_test logger_test e2e_cluster_test velmora velmora-admin)

timed() {  # name command...
  local name=$1 start=$SECONDS
  shift
  echo "check: $name ..."
  if "$@"; then
    echo "check: $name passed in $((SECONDS - start)) s"
  else
    echo "check: $name FAILED after $((SECONDS - start)) s" >&2
    return 1
  fi
}

format_check() {
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
}

werror_build() {
  cmake --preset release -DVELMORA_WERROR=ON >/dev/null
  cmake --build --preset release
}

sanitizer_builds() {
  cmake --preset asan >/dev/null
  cmake --build --preset asan
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan --target "${TSAN_TARGETS[@]}"
}

# Both runs wait on their peers and timers more than on the processor, so
# they share the cores; each keeps its own log, shown when it fails.
sanitizer_suites() {
  local logs asan_status=0 tsan_status=0 asan_pid tsan_pid
  logs=$(mktemp -d "${TMPDIR:-/tmp}/velmora-check.XXXXXX")
  scripts/run-sanitized.sh asan -j "$jobs" >"$logs/asan.log" 2>&1 &
  asan_pid=$!
  scripts/run-sanitized.sh tsan -j "$(((jobs + 1) / 2))" -L "$TSAN_SUITES" >"$logs/tsan.log" 2>&1 &
  tsan_pid=$!
  wait "$asan_pid" || asan_status=$?
  wait "$tsan_pid" || tsan_status=$?
  local preset status
  for preset in asan tsan; do
    status=$asan_status
    [[ $preset == tsan ]] && status=$tsan_status
    if ((status != 0)); then
      cat "$logs/$preset.log" >&2
      echo "check: the $preset suites failed" >&2
    else
      grep -E "tests passed|Total Test time" "$logs/$preset.log" | sed "s/^/$preset: /"
    fi
  done
  rm -rf "$logs"
  ((asan_status == 0 && tsan_status == 0))
}

start=$SECONDS
timed "clang-format" format_check
timed "catch-all" bash -c "scripts/check-catch-all.py --self-test && scripts/check-catch-all.py"
timed "include directions" bash -c "scripts/check-includes.sh --self-test && scripts/check-includes.sh"
timed "release build with -Werror" werror_build
timed "sanitizer builds" sanitizer_builds
timed "asan and tsan suites" sanitizer_suites
timed "clang-tidy" scripts/check-tidy.sh build/release "$jobs"
echo "check: all passed in $((SECONDS - start)) s"
