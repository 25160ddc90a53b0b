#!/usr/bin/env bash
# Serves the same 12 KB file from the framework's bench server and from nginx
# on loopback and measures both with wrk in one run. Each server is pinned to
# the same two cores (nginx with two workers); wrk runs on other cores when
# the machine has them.
# Each server answers the file (200) and a revalidation of it by its own
# entity tag (304). With BASELINE_BIN another build of the bench server
# (main's, say) takes part in the same rounds, for a before and after under
# one load; the rounds alternate the order of the servers (ABBA).
# Usage: bench/static/run.sh   (BUILD_DIR, DURATION, CONNECTIONS, ROUNDS, BASELINE_BIN may be set)
set -euo pipefail
# Resolved before lib.sh moves to the repository's root.
BASELINE_BIN=${BASELINE_BIN:+$(realpath "$BASELINE_BIN")}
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

SERVERS=(velmora)
declare -A PORT=()
start_own() {  # name binary
  PORT[$1]=$(free_port)
  taskset -c "$SERVER_CORES" "$2" "${PORT[$1]}" "$WORK/www" &
  PIDS+=($!)
}
start_own velmora "$SERVER_BIN"
if [[ -n "$BASELINE_BIN" ]]; then
  SERVERS+=(baseline)
  start_own baseline "$BASELINE_BIN"
fi
SERVERS+=(nginx)
PORT[nginx]=$(free_port)
write_nginx_conf "$WORK" "${PORT[nginx]}" "$WORK/www"
start_nginx "$WORK"

declare -A ETAG=()
for server in "${SERVERS[@]}"; do
  url="http://127.0.0.1:${PORT[$server]}/bench.css"
  wait_for "$url"
  if ! cmp -s <(curl -fs "$url") "$WORK/www/bench.css"; then
    echo "run.sh: $server sent other bytes" >&2
    exit 1
  fi
  ETAG[$server]=$(curl -fsI "$url" | awk 'tolower($1) == "etag:" {sub(/\r$/, "", $2); print $2}')
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: ${ETAG[$server]}" "$url")
  if [[ -z "${ETAG[$server]}" || $code != 304 ]]; then
    echo "run.sh: $server does not answer a revalidation with 304 (tag '${ETAG[$server]}', $code)" >&2
    exit 1
  fi
done

# Prints "requests/s p50 p99" for one server, after a warm-up.
measure_static() {  # server [header]
  local url="http://127.0.0.1:${PORT[$1]}/bench.css" headers=()
  [[ -n "${2:-}" ]] && headers=(-H "$2")
  taskset -c "$CLIENT_CORES" wrk -t"$THREADS" -c"$CONNECTIONS" -d2s "${headers[@]}" "$url" \
    >/dev/null
  taskset -c "$CLIENT_CORES" wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency \
    "${headers[@]}" "$url" | wrk_summary | cut -d' ' -f1-3
}

# Rounds alternate the order of the servers so that all see the same
# background load; each server's best round counts.
for server in "${SERVERS[@]}"; do : >"$WORK/$server.200" && : >"$WORK/$server.304"; done
for ((round = 1; round <= ROUNDS; round++)); do
  order=("${SERVERS[@]}")
  if ((round % 2 == 0)); then
    order=()
    for ((i = ${#SERVERS[@]} - 1; i >= 0; i--)); do order+=("${SERVERS[i]}"); done
  fi
  for server in "${order[@]}"; do
    measure_static "$server" >>"$WORK/$server.200"
    measure_static "$server" "If-None-Match: ${ETAG[$server]}" >>"$WORK/$server.304"
  done
done

echo "static file 12288 bytes, $CONNECTIONS connections, $ROUNDS alternating rounds of $DURATION" \
  "(best round shown), servers on cores $SERVER_CORES, wrk on $CLIENT_CORES"
declare -A RPS=()
for kind in 200 304; do
  printf '%-10s %-6s %14s %10s %10s\n' server answer requests/s p50 p99
  for server in "${SERVERS[@]}"; do
    read -r rps p50 p99 < <(best_round <"$WORK/$server.$kind")
    RPS[$server.$kind]=$rps
    printf '%-10s %-6s %14s %10s %10s\n' "$server" "$kind" "$rps" "$p50" "$p99"
  done
done
for kind in 200 304; do
  for server in "${SERVERS[@]}"; do
    [[ $server == nginx ]] && continue
    echo "ratio $server/nginx, $kind: $(ratio "${RPS[$server.$kind]}" "${RPS[nginx.$kind]}")"
  done
  if [[ -n "$BASELINE_BIN" ]]; then
    echo "ratio velmora/baseline, $kind: $(ratio "${RPS[velmora.$kind]}" "${RPS[baseline.$kind]}")"
  fi
done
