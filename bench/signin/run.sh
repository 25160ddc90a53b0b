#!/usr/bin/env bash
# The time of a refused sign-in, against a private PostgreSQL cluster: an
# unknown user name and a known one with a wrong password, in alternating
# rounds of one request at a time. Both should cost one bcrypt comparison,
# so the two medians should be close (goal: ratio unknown/wrong >= 0.8).
# Usage: bench/signin/run.sh   (BUILD_DIR and ROUNDS may be set)
set -euo pipefail
ROUNDS=${ROUNDS:-20}
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

"$ROOT/scripts/install-deps.sh" run bench
bench_build velmora
bench_build velmora-admin
bench_cores

bench_work signin
bench_database
DIR=$WORK/deploy
PORT=$(free_port)
bench_deploy "$DIR" "$PORT" <<ENV
CACHE_DEFAULT_EXPIRATION=1h
LOGIN_RATE_LIMITER_MAX_REQUESTS=10000
ENV
printf 'correct horse\n' | "$BUILD_DIR/bin/velmora-admin" -config "$DIR/.env" create-user author \
  >/dev/null
(cd "$DIR/cmd/app" && exec taskset -c "$SERVER_CORES" "$BUILD_DIR/bin/velmora" -config "$DIR/.env") \
  >>"$WORK/velmora.log" 2>&1 &
PIDS+=($!)
wait_for "http://127.0.0.1:$PORT/admin/login" "$WORK/velmora.log"

# Milliseconds of one refused sign-in; the page must be the refusal (200).
sign_in() {  # username
  local out
  out=$(taskset -c "$CLIENT_CORES" curl -s -o /dev/null -w '%{http_code} %{time_total}' \
    --data-urlencode "username=$1" --data-urlencode "password=wrong guess" \
    "http://127.0.0.1:$PORT/admin/login")
  [[ ${out%% *} == 200 ]] || {
    echo "run.sh: sign-in as $1 answered ${out%% *}" >&2
    exit 1
  }
  awk -v s="${out#* }" 'BEGIN {printf "%.2f\n", s * 1000}'
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

sign_in author >/dev/null  # warm the connection pool
: >"$WORK/unknown.txt"
: >"$WORK/wrong.txt"
for ((round = 1; round <= ROUNDS; round++)); do
  sign_in "nobody-$round" >>"$WORK/unknown.txt"
  sign_in author >>"$WORK/wrong.txt"
done
UNKNOWN=$(median <"$WORK/unknown.txt")
WRONG=$(median <"$WORK/wrong.txt")
echo "refused sign-ins, $ROUNDS alternating rounds, median ms:"
echo "  unknown user name: $UNKNOWN"
echo "  wrong password:    $WRONG"
echo "ratio unknown/wrong: $(awk -v a="$UNKNOWN" -v b="$WRONG" 'BEGIN {printf "%.2f", a / b}') (goal >= 0.8)"
