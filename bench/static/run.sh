#!/usr/bin/env bash
# Serves the same 12 KB file from the framework's bench server and from nginx
# on loopback and measures both with wrk in one run. Each server is pinned to
# the same two cores (nginx with two workers); wrk runs on other cores when
# the machine has them.
# Usage: bench/static/run.sh   (BUILD_DIR, DURATION, CONNECTIONS, ROUNDS may be set)
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

"$ROOT/scripts/install-deps.sh" bench
bench_build web_static_bench
SERVER_BIN=$BUILD_DIR/bin/web_static_bench

bench_cores

WORK=$(mktemp -d /tmp/velmora-bench-static.XXXXXX)
chmod 755 "$WORK"
PIDS=()
cleanup() {
  stop_pids
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www"
head -c 9216 /dev/urandom | base64 -w 76 | head -c 12288 >"$WORK/www/bench.css"
chmod -R a+rX "$WORK/www"

OWN_PORT=$(free_port)
taskset -c "$SERVER_CORES" "$SERVER_BIN" "$OWN_PORT" "$WORK/www" &
PIDS+=($!)

NGINX_PORT=$(free_port)
write_nginx_conf "$WORK" "$NGINX_PORT" "$WORK/www"
start_nginx "$WORK"

wait_for "http://127.0.0.1:$OWN_PORT/bench.css"
wait_for "http://127.0.0.1:$NGINX_PORT/bench.css"
if ! cmp -s <(curl -fs "http://127.0.0.1:$OWN_PORT/bench.css") "$WORK/www/bench.css"; then
  echo "run.sh: the bench server sent other bytes" >&2
  exit 1
fi

# Prints "requests/s p50 p99" for one server.
measure() {  # port
  local url="http://127.0.0.1:$1/bench.css"
  taskset -c "$CLIENT_CORES" wrk -t"$THREADS" -c"$CONNECTIONS" -d2s "$url" >/dev/null  # warm-up
  taskset -c "$CLIENT_CORES" wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "$url" |
    wrk_summary | cut -d' ' -f1-3
}

# Alternate rounds so that both servers see the same background load; each
# server's best round counts.
: >"$WORK/own.txt"
: >"$WORK/nginx.txt"
for ((round = 1; round <= ROUNDS; round++)); do
  measure "$OWN_PORT" >>"$WORK/own.txt"
  measure "$NGINX_PORT" >>"$WORK/nginx.txt"
done
read -r OWN_RPS OWN_P50 OWN_P99 < <(best_round <"$WORK/own.txt")
read -r NGX_RPS NGX_P50 NGX_P99 < <(best_round <"$WORK/nginx.txt")

echo "static file 12288 bytes, $CONNECTIONS connections, $ROUNDS rounds of $DURATION (best round shown)," \
  "servers on cores $SERVER_CORES, wrk on $CLIENT_CORES"
printf '%-10s %14s %10s %10s\n' server requests/s p50 p99
printf '%-10s %14s %10s %10s\n' velmora "$OWN_RPS" "$OWN_P50" "$OWN_P99"
printf '%-10s %14s %10s %10s\n' nginx "$NGX_RPS" "$NGX_P50" "$NGX_P99"
awk -v a="$OWN_RPS" -v b="$NGX_RPS" 'BEGIN {printf "ratio velmora/nginx: %.2f\n", a / b}'
