#!/usr/bin/env bash
# Serves the same 12 KB file from the framework's bench server and from nginx
# on loopback and measures both with wrk in one run. Each server is pinned to
# the same two cores (nginx with two workers); wrk runs on other cores when
# the machine has them.
# Usage: bench/static/run.sh   (BUILD_DIR, DURATION, CONNECTIONS, ROUNDS may be set)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build/release}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-64}

"$ROOT/scripts/install-deps.sh" bench
if [[ ! -f "$BUILD_DIR/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target web_static_bench >/dev/null
SERVER_BIN=$BUILD_DIR/bin/web_static_bench

CPUS=$(nproc)
SERVER_CORES=0,1
if ((CPUS >= 4)); then
  LAST=$((CPUS - 1)); ((LAST > 5)) && LAST=5
  CLIENT_CORES=2-$LAST
  THREADS=$((LAST - 1))
else
  CLIENT_CORES=0-$((CPUS - 1))  # too few cores to keep them apart
  THREADS=2
fi

WORK=$(mktemp -d /tmp/velmora-bench-static.XXXXXX)
chmod 755 "$WORK"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www"
head -c 9216 /dev/urandom | base64 -w 76 | head -c 12288 >"$WORK/www/bench.css"
chmod -R a+rX "$WORK/www"

free_port() {  # a port on which nothing answers
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

wait_for() {  # url
  for _ in $(seq 1 100); do
    if curl -fs -o /dev/null "$1"; then return 0; fi
    sleep 0.05
  done
  echo "run.sh: nothing answers at $1" >&2
  exit 1
}

OWN_PORT=$(free_port)
taskset -c "$SERVER_CORES" "$SERVER_BIN" "$OWN_PORT" "$WORK/www" &
PIDS+=($!)

NGINX_PORT=$(free_port)
USER_LINE=""
[[ $(id -u) -eq 0 ]] && USER_LINE="user root;"
cat >"$WORK/nginx.conf" <<CONF
$USER_LINE
worker_processes 2;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  open_file_cache max=1000 inactive=60s;
  server_tokens off;
  client_body_temp_path $WORK/tmp-body;
  proxy_temp_path $WORK/tmp-proxy;
  fastcgi_temp_path $WORK/tmp-fastcgi;
  uwsgi_temp_path $WORK/tmp-uwsgi;
  scgi_temp_path $WORK/tmp-scgi;
  types { text/css css; }
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/www;
  }
}
CONF
taskset -c "$SERVER_CORES" nginx -p "$WORK" -c "$WORK/nginx.conf" -e "$WORK/nginx-error.log" &
PIDS+=($!)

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
    awk '/Requests\/sec:/ {rps=$2} $1=="50%" {p50=$2} $1=="99%" {p99=$2} END {print rps, p50, p99}'
}

# Alternate rounds so that both servers see the same background load; each
# server's best round counts.
ROUNDS=${ROUNDS:-3}
best() {  # "rps p50 p99" lines on stdin -> the line with the highest rps
  sort -g -r -k1,1 | head -n 1
}
: >"$WORK/own.txt"
: >"$WORK/nginx.txt"
for ((round = 1; round <= ROUNDS; round++)); do
  measure "$OWN_PORT" >>"$WORK/own.txt"
  measure "$NGINX_PORT" >>"$WORK/nginx.txt"
done
read -r OWN_RPS OWN_P50 OWN_P99 < <(best <"$WORK/own.txt")
read -r NGX_RPS NGX_P50 NGX_P99 < <(best <"$WORK/nginx.txt")

echo "static file 12288 bytes, $CONNECTIONS connections, $ROUNDS rounds of $DURATION (best round shown)," \
  "servers on cores $SERVER_CORES, wrk on $CLIENT_CORES"
printf '%-10s %14s %10s %10s\n' server requests/s p50 p99
printf '%-10s %14s %10s %10s\n' velmora "$OWN_RPS" "$OWN_P50" "$OWN_P99"
printf '%-10s %14s %10s %10s\n' nginx "$NGX_RPS" "$NGX_P50" "$NGX_P99"
awk -v a="$OWN_RPS" -v b="$NGX_RPS" 'BEGIN {printf "ratio velmora/nginx: %.2f\n", a / b}'
