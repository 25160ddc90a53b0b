#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy, each an error) over every
# translation unit of a configured build.
# Usage: scripts/check-tidy.sh BUILD_DIR [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: check-tidy.sh BUILD_DIR [JOBS]}
jobs=${2:-$(nproc)}
[[ -f $build/compile_commands.json ]] || { echo "check-tidy: no $build/compile_commands.json" >&2; exit 2; }

# Translation units that clang 19 cannot compile against g++ 12's <expected>:
# std::expected<std::any, E> makes its converting constructor's constraint
# depend on itself (g++ accepts it). The rest of the tree covers the code they
# include.
skip=(
  common/web/middleware_test.cpp
  internal/server/server.cpp
)
root=$(pwd)
mapfile -t units < <(python3 - "$build/compile_commands.json" "$root" "${skip[@]}" <<'PY'
import json, os, sys
db, root, skip = sys.argv[1], sys.argv[2], set(sys.argv[3:])
seen = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel.startswith(("build/", "..")) or rel in skip or rel in seen:
        continue
    seen.add(rel)
    print(path)
PY
)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Clang's own warnings are g++'s business (the release build with -Werror);
# clang-tidy reports only its checks.
if run-clang-tidy-19 -p "$build" -j "$jobs" -quiet \
  -extra-arg=-Wno-everything "${units[@]}" >"$log" 2>&1; then
  echo "check-tidy: ${#units[@]} translation units clean"
  exit 0
fi
grep -E "(warning|error): " "$log" | sort -u >&2 || cat "$log" >&2
echo "check-tidy: findings above" >&2
exit 1
