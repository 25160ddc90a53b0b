#!/usr/bin/env bash
# Fails on an #include that runs against the rooms' allowed direction (see
# docs/architecture.md). Each source file belongs to the room with the longest
# matching prefix in the table below; a quoted include of a path in another
# room must name one of the rooms its own room may include. Tests, fixtures and
# test helpers may include anything: they put the rooms together.
# Usage: scripts/check-includes.sh [TREE]   (the repository by default)
#        scripts/check-includes.sh --self-test
set -euo pipefail

# room                        may include, besides itself
ROOMS=$(
  cat <<'TABLE'
common/                       -
db/                           common/
internal/models/              common/
internal/dto/                 common/
internal/ports/               common/ internal/models/ internal/middleware/
internal/middleware/          common/
internal/i18n/                common/ internal/middleware/
internal/helpers/             common/ internal/models/ internal/i18n/
internal/mapper/              common/ internal/models/ internal/dto/ internal/helpers/ internal/i18n/
internal/repositories/        common/ internal/models/ internal/ports/
internal/services/            common/ internal/models/ internal/ports/ internal/middleware/ internal/i18n/ internal/services/
internal/handlers/public/     common/ internal/models/ internal/ports/ internal/dto/ internal/mapper/ internal/helpers/ internal/i18n/
internal/handlers/admin/      common/ internal/models/ internal/ports/ internal/dto/ internal/mapper/ internal/helpers/ internal/i18n/ internal/handlers/public/
internal/server/              common/ internal/models/ internal/ports/ internal/dto/ internal/mapper/ internal/helpers/ internal/i18n/ internal/middleware/ internal/services/ internal/repositories/ internal/handlers/
internal/service_provider/    common/ db/ internal/models/ internal/ports/ internal/i18n/ internal/middleware/ internal/services/ internal/repositories/ internal/handlers/ internal/server/
cmd/                          *
tests/                        *
bench/                        *
fuzz/                         *
TABLE
)

# Prints "file:line: room includes path (room)" for each include against the
# table; the exit status is 1 when there is one.
check_tree() {
  local tree=$1
  (
    cd "$tree"
    find common db internal cmd tests bench fuzz \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null |
      grep -Ev '(_test\.cpp|_fixture\.h)$|/testing/' |
      sort |
      xargs -r grep -Hn '^#include "' || true
  ) | awk -v rooms="$ROOMS" '
    BEGIN {
      n = split(rooms, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (split(lines[i], f, /[ \t]+/) < 2) continue
        prefix[++count] = f[1]
        allowed[f[1]] = ""
        for (j = 2; j in f; j++) if (f[j] != "-") allowed[f[1]] = allowed[f[1]] " " f[j]
      }
      bad = 0
    }
    function room_of(path,   i, best) {
      best = ""
      for (i = 1; i <= count; i++)
        if (index(path, prefix[i]) == 1 && length(prefix[i]) > length(best)) best = prefix[i]
      return best
    }
    function may(from, to, path,   k, m, list) {
      if (to == "" || to == from) return 1
      m = split(allowed[from], list, " ")
      for (k = 1; k <= m; k++)
        if (list[k] == "*" || index(path, list[k]) == 1) return 1
      return 0
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      path = rest; sub(/^[^"]*"/, "", path); sub(/".*/, "", path)
      from = room_of(file)
      if (from == "") next
      to = room_of(path)
      if (!may(from, to, path)) {
        printf "%s:%s: %s may not include %s (room %s)\n", file, line, from, path, to
        bad = 1
      }
    }
    END { exit bad }'
}

# A tree with one include in each direction: the downward one passes, the
# upward one is reported, and an unknown path is left alone.
self_test() {
  local tmp out
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  mkdir -p "$tmp/internal/repositories" "$tmp/internal/handlers/public" "$tmp/internal/ports"
  printf '#include "internal/ports/public.h"\n' >"$tmp/internal/repositories/a.h"
  printf '#include "internal/ports/public.h"\n#include "vendor/x.h"\n' \
    >"$tmp/internal/handlers/public/b.h"
  printf '#include "internal/models/article.h"\n' >"$tmp/internal/ports/public.h"
  check_tree "$tmp" >/dev/null || {
    echo "check-includes: self-test: a tree that keeps the direction was refused" >&2
    return 1
  }
  printf '#include "internal/handlers/public/b.h"\n' >"$tmp/internal/repositories/c.cpp"
  # A test may include what it needs.
  printf '#include "internal/handlers/public/b.h"\n' >"$tmp/internal/repositories/c_test.cpp"
  if out=$(check_tree "$tmp"); then
    echo "check-includes: self-test: an include from repositories up to the handlers passed" >&2
    return 1
  fi
  local want='internal/repositories/c.cpp:1: internal/repositories/ may not include internal/handlers/public/b.h (room internal/handlers/public/)'
  [[ $out == "$want" ]] || {
    printf 'check-includes: self-test: expected\n  %s\ngot\n  %s\n' "$want" "$out" >&2
    return 1
  }
  echo "check-includes: self-test passed"
}

if [[ ${1:-} == --self-test ]]; then
  self_test
  exit
fi
tree=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if ! check_tree "$tree"; then
  echo "check-includes: includes against the rooms' direction (docs/architecture.md)" >&2
  exit 1
fi
echo "check-includes: every include keeps the rooms' direction"
