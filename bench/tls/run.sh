#!/usr/bin/env bash
# The cached main page over TLS, against a private PostgreSQL cluster: the
# server and nginx serving the same bytes with the same certificate, versions,
# suites and groups, each pinned in turn to the same two cores, wrk on others
# over kept-alive connections.
# Usage: bench/tls/run.sh   (BUILD_DIR, DURATION, CONNECTIONS, ROUNDS may be set;
#        PROFILE_DIR set: the server's first round is recorded with perf there)
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

"$ROOT/scripts/install-deps.sh" run bench
bench_build velmora
VELMORA=$BUILD_DIR/bin/velmora

bench_cores
bench_pg_cores
bench_work tls
bench_database
PGPASSWORD=$DB_PASSWORD "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PG_PORT" \
  -U "$DB_USER" -d "$DB_NAME" -f "$ROOT/scripts/demo-content.sql" >/dev/null

# One certificate for both servers.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
chmod 644 "$WORK/key.pem"

VELMORA_PORT=$(free_port)
bench_deploy "$WORK/deploy" "$VELMORA_PORT" <<ENV
DB_MAX_OPEN_CONNS=10
DB_MAX_IDLE_CONNS=10
CACHE_DEFAULT_EXPIRATION=1h
TLS_CERT_FILE=$WORK/cert.pem
TLS_KEY_FILE=$WORK/key.pem
ENV
(cd "$WORK/deploy/cmd/app" && exec taskset -c "$SERVER_CORES" "$VELMORA" -config "$WORK/deploy/.env") \
  >>"$WORK/velmora.log" 2>&1 &
VELMORA_PID=$!
PIDS+=("$VELMORA_PID")
OWN_URL="https://127.0.0.1:$VELMORA_PORT/"
wait_for "$OWN_URL" "$WORK/velmora.log"

mkdir -p "$WORK/www"
curl -fsk "$OWN_URL" -o "$WORK/www/index.html"  # the miss that fills the cache
chmod -R a+rX "$WORK/www"
PAGE_BYTES=$(stat -c %s "$WORK/www/index.html")

NGINX_PORT=$(free_port)
# The versions, suites, groups and resumption the server has.
write_nginx_conf "$WORK" "$NGINX_PORT" "$WORK/www" "
  ssl_certificate $WORK/cert.pem;
  ssl_certificate_key $WORK/key.pem;
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_ciphers ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305;
  ssl_conf_command Ciphersuites TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256;
  ssl_ecdh_curve X25519:P-256:P-384;
  ssl_prefer_server_ciphers on;
  ssl_session_cache shared:SSL:10m;
  ssl_session_tickets on;" ssl
start_nginx "$WORK"
NGINX_URL="https://127.0.0.1:$NGINX_PORT/"
wait_for "$NGINX_URL" "$WORK/nginx-error.log"
if ! cmp -s <(curl -fsk "$NGINX_URL") <(curl -fsk "$OWN_URL"); then
  echo "run.sh: nginx and the server send different pages" >&2
  exit 1
fi

# What each one negotiates with an OpenSSL client: the same, or the
# comparison is not fair.
negotiated() {  # port
  openssl s_client -connect "127.0.0.1:$1" -brief </dev/null 2>&1 |
    awk -F': ' '/^Protocol version/ {p = $2} /^Ciphersuite/ {c = $2} END {print p, c}'
}
OWN_TLS=$(negotiated "$VELMORA_PORT")
NGX_TLS=$(negotiated "$NGINX_PORT")
if [[ "$OWN_TLS" != "$NGX_TLS" ]]; then
  echo "run.sh: velmora negotiates $OWN_TLS, nginx $NGX_TLS" >&2
  exit 1
fi

# Prints "requests/s p50 p99 errors requests" for one server.
measure() {  # url
  local threads=$THREADS
  ((threads > CONNECTIONS)) && threads=$CONNECTIONS
  taskset -c "$CLIENT_CORES" wrk -t"$threads" -c"$CONNECTIONS" -d2s "$1" >/dev/null  # warm-up
  taskset -c "$CLIENT_CORES" wrk -t"$threads" -c"$CONNECTIONS" -d"$DURATION" --latency "$1" |
    wrk_summary
}

# Alternate rounds so that both servers see the same background load; each
# server's best round counts.
: >"$WORK/own.txt"
: >"$WORK/nginx.txt"
for ((round = 1; round <= ROUNDS; round++)); do
  if ((round == 1)) && [[ -n "${PROFILE_DIR:-}" ]]; then
    mkdir -p "$PROFILE_DIR"
    (sleep 3 && perf record -q -F 1999 -g -p "$VELMORA_PID" -o "$PROFILE_DIR/tls.perf.data" \
      -- sleep 4) &
  fi
  measure "$OWN_URL" >>"$WORK/own.txt"
  measure "$NGINX_URL" >>"$WORK/nginx.txt"
done
read -r OWN_RPS OWN_P50 OWN_P99 OWN_ERR _ < <(best_round <"$WORK/own.txt")
read -r NGX_RPS NGX_P50 NGX_P99 NGX_ERR _ < <(best_round <"$WORK/nginx.txt")

echo "cached main page over TLS ($OWN_TLS), $PAGE_BYTES bytes, $CONNECTIONS kept-alive connections," \
  "$ROUNDS alternating rounds of $DURATION (best round shown), servers on cores $SERVER_CORES," \
  "wrk on $CLIENT_CORES"
printf '%-10s %12s %10s %10s %8s\n' server requests/s p50 p99 errors
printf '%-10s %12s %10s %10s %8s\n' velmora "$OWN_RPS" "$OWN_P50" "$OWN_P99" "$OWN_ERR"
printf '%-10s %12s %10s %10s %8s\n' nginx "$NGX_RPS" "$NGX_P50" "$NGX_P99" "$NGX_ERR"
awk -v a="$OWN_RPS" -v b="$NGX_RPS" \
  'BEGIN {printf "ratio requests/s velmora/nginx over TLS: %.2f (goal >= 0.8)\n", (b > 0 ? a / b : 0)}'
