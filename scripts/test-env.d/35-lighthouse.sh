# shellcheck shell=bash
# Sourced by scripts/run-tests.sh: installs Lighthouse (tests/lighthouse,
# its package-lock.json) once; later runs work offline. It audits pages in
# the system's chromium, so no browser is downloaded. When the install
# fails, the Lighthouse test fails and says why; the other suites still run.

npm_once tests/lighthouse lighthouse ||
  echo "35-lighthouse.sh: its packages are not installed; the Lighthouse test will fail" >&2
