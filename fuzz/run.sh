#!/usr/bin/env bash
# Builds the fuzz targets in their own clang tree and runs each for SECONDS on
# a fresh copy of its seed corpus. Prints one line per target; exits non-zero
# when any target found a crash, leak, timeout or out-of-memory, whose input
# is kept under <build dir>/findings/<target>/.
# Usage: fuzz/run.sh SECONDS [TARGET...]
#   FUZZ_BUILD_DIR  the build tree (default build/fuzz)
#   FUZZ_CXX        the compiler (default clang++-19)
#   FUZZ_JOBS       targets run at once (default: the CPUs, at most 7)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(http_request web_forms upload_body dotenv template_parse template_exec jwt_verify smtp_reply markdown)
fi

build=${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
[[ $build == /* ]] || build=$ROOT/$build
cxx=${FUZZ_CXX:-clang++-19}
cpus=$(nproc)
jobs=${FUZZ_JOBS:-$((cpus < 7 ? cpus : 7))}

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON -DVELMORA_BUILD_TESTS=OFF \
    -DVELMORA_BUILD_BENCH=OFF >/dev/null
fi
echo "fuzz: building the targets in $build"
cmake --build "$build" --target fuzz_all

symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
export ASAN_SYMBOLIZER_PATH=$symbolizer
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:symbolize=1

work=$build/fuzz-run
rm -rf "$work"
mkdir -p "$work"

# Options a target needs beyond the common ones.
extra_options() {
  case $1 in
    http_request) echo "-dict=$ROOT/fuzz/http.dict -max_len=8192" ;;
    smtp_reply) echo "-max_len=8192" ;;
    *) echo "" ;;
  esac
}

run_one() {
  local target=$1
  local corpus=$work/$target/corpus
  local findings=$build/findings/$target
  local log=$work/$target.log
  mkdir -p "$corpus" "$findings" "$work/$target/tmp"
  cp -r "$ROOT/fuzz/corpus/$target/." "$corpus/"
  local status=0
  # shellcheck disable=SC2046
  TMPDIR=$work/$target/tmp "$build/bin/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
    $(extra_options "$target") "$corpus" >"$log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [[ -n $runs ]] || runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  [[ -n $runs ]] || runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  if [[ $status -eq 0 ]]; then
    echo "fuzz $target: ${runs:-0} runs, no finding" >"$work/$target.result"
    return
  fi
  local what input
  what=$(grep -m 1 -E '^(==[0-9]+== ?ERROR|SUMMARY|.*runtime error|ALARM|.*out-of-memory)' "$log" ||
    echo "exit status $status")
  input=$(sed -n "s/.*Test unit written to \(.*\)/\1/p" "$log" | tail -n 1)
  {
    echo "fuzz $target: ${runs:-0} runs, FINDING: $what"
    echo "  input: ${input:-none written}; log: $log"
  } >"$work/$target.result"
}

echo "fuzz: ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
running=0
for target in "${targets[@]}"; do
  if [[ ! -d $ROOT/fuzz/corpus/$target ]]; then
    echo "fuzz: unknown target '$target'" >&2
    exit 2
  fi
  run_one "$target" &
  running=$((running + 1))
  if [[ $running -ge $jobs ]]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
  cat "$work/$target.result"
  if grep -q "no finding" "$work/$target.result"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "---- last lines of $target's log"
    grep -v -E '^#[0-9]+' "$work/$target.log" | tail -n 40
  fi
done
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
