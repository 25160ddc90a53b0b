#!/usr/bin/env bash
# Builds the Debian package from a configured build folder in which velmora
# and velmora-admin are built (`make deb` builds them first, then calls this),
# and prints the package's path. Usage: scripts/make-deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: scripts/make-deb.sh BUILD_DIR}" && pwd)
out=$build/deb
mkdir -p "$out"
rm -f "$out"/velmora_*.deb
if ! (cd "$build" && cpack --config CPackConfig.cmake -B "$out") >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  echo "make-deb: cpack failed" >&2
  exit 1
fi
ls "$out"/velmora_*.deb
