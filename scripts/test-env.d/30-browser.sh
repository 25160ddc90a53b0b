# shellcheck shell=bash
# Sourced by scripts/run-tests.sh: installs the browser suite's packages
# (playwright-core and axe-core, tests/browser/package-lock.json) once; later runs work
# offline. The suite drives the system's chromium, so no browser is
# downloaded. When the install fails, the browser suite fails and says why;
# the other suites still run.

npm_once tests/browser playwright-core axe-core || echo "30-browser.sh: its packages are not installed; the browser suite will fail" >&2
