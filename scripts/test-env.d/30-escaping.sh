# shellcheck shell=bash
# Sourced by scripts/run-tests.sh: installs the HTML and JavaScript parsers
# that tests/escaping/check.mjs reads the template engine's output with, once;
# later runs work offline. Exports nothing; without them that suite fails and
# says so, and the other suites still run.

npm_once tests/escaping parse5 acorn || echo "30-escaping.sh: parsers not installed; the escaping suite will fail" >&2
