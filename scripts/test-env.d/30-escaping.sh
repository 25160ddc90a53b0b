# shellcheck shell=bash
# Sourced by scripts/run-tests.sh: installs the HTML and JavaScript parsers
# that tests/escaping/check.mjs reads the template engine's output with, once;
# later runs work offline. Exports nothing; without them that suite fails and
# says so, and the other suites still run.

velmora_escaping_setup() {
  local dir=$VELMORA_ROOT/tests/escaping
  [[ -d $dir/node_modules/parse5 && -d $dir/node_modules/acorn ]] && return 0
  local log=$TEST_TMP/escaping-npm.log
  if ! (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >"$log" 2>&1); then
    echo "30-escaping.sh: npm ci failed in tests/escaping:" >&2
    cat "$log" >&2
    return 1
  fi
}

velmora_escaping_setup || echo "30-escaping.sh: parsers not installed; the escaping suite will fail" >&2
unset -f velmora_escaping_setup
