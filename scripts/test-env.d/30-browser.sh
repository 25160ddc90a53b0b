# shellcheck shell=bash
# Sourced by scripts/run-tests.sh: installs the browser suite's packages
# (playwright-core, tests/browser/package-lock.json) once; later runs work
# offline. The suite drives the system's chromium, so no browser is
# downloaded. When the install fails, the browser suite fails and says why;
# the other suites still run.

velmora_browser_setup() {
  local suite_dir=$VELMORA_ROOT/tests/browser
  [[ -d $suite_dir/node_modules/playwright-core ]] && return 0
  local log=$TEST_TMP/browser-npm.log
  if ! (cd "$suite_dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund \
    --loglevel=error >"$log" 2>&1); then
    echo "30-browser.sh: npm ci failed in tests/browser:" >&2
    cat "$log" >&2
    return 1
  fi
}

velmora_browser_setup || echo "30-browser.sh: playwright-core not installed; the browser suite will fail" >&2
unset -f velmora_browser_setup
