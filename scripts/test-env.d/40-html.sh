# shellcheck shell=bash
# Sourced by scripts/run-tests.sh: installs the Nu HTML checker (vnu-jar,
# tests/html/package-lock.json) once, later runs work offline, and tells the
# e2e suite where its jar is; it runs on Debian's headless Java. When the
# install fails, the HTML check fails and says why; the other suites still
# run.

if npm_once tests/html vnu-jar; then
  export VELMORA_VNU_JAR=$ROOT/tests/html/node_modules/vnu-jar/build/dist/vnu.jar
else
  echo "40-html.sh: vnu-jar not installed; the HTML check will fail" >&2
fi
