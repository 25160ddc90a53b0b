#!/usr/bin/env bash
# The public pages under load, against a private PostgreSQL cluster:
#  1. the cached main page (10 previews) from the server and the same bytes
#     from nginx, each pinned in turn to the same two cores, wrk elsewhere;
#  2. the same cached page while 100 uncached requests are stuck on a locked
#     table, against its throughput of step 1;
#  3. the main page with 10, 100 and 1,000 active articles;
#  4. the server's peak memory under the cached-page load of 1,000 articles.
# Usage: bench/pages/run.sh   (BUILD_DIR, DURATION, SHORT, CONNECTIONS, ROUNDS may be set;
#        SERVER_ENV="NAME=value ..." adds variables to the server's environment)
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
SHORT=${SHORT:-5s}
STUCK=100

"$ROOT/scripts/install-deps.sh" run bench
bench_build velmora
VELMORA=$BUILD_DIR/bin/velmora

bench_cores
# The database stays off the servers' cores too when there are enough.
bench_pg_cores

bench_work pages
bench_database

peak_rss_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

echo "servers on cores $SERVER_CORES, wrk on $CLIENT_CORES ($THREADS threads), PostgreSQL on $PG_CORES"

# --- 1. Cached main page against nginx ----------------------------------------
seed 10
start_velmora
MAIN_URL="http://127.0.0.1:$VELMORA_PORT/"
mkdir -p "$WORK/www"
curl -fs "$MAIN_URL" -o "$WORK/www/index.html"  # the miss that fills the cache
chmod -R a+rX "$WORK/www"
PAGE_BYTES=$(stat -c %s "$WORK/www/index.html")
[[ $(grep -c '<article class="card">' "$WORK/www/index.html") -eq 10 ]] || {
  echo "run.sh: the main page does not show 10 previews" >&2
  exit 1
}

NGINX_PORT=$(free_port)
write_nginx_conf "$WORK" "$NGINX_PORT" "$WORK/www"
start_nginx "$WORK"
NGINX_URL="http://127.0.0.1:$NGINX_PORT/"
wait_for "$NGINX_URL"
if ! cmp -s <(curl -fs "$NGINX_URL") <(curl -fs "$MAIN_URL"); then
  echo "run.sh: nginx and the server send different pages" >&2
  exit 1
fi

# Alternate rounds so that both servers see the same background load; each
# server's best round counts.
: >"$WORK/own.txt"
: >"$WORK/nginx.txt"
for ((round = 1; round <= ROUNDS; round++)); do
  measure "$MAIN_URL" "$CONNECTIONS" "$DURATION" warm >>"$WORK/own.txt"
  measure "$NGINX_URL" "$CONNECTIONS" "$DURATION" warm >>"$WORK/nginx.txt"
done
read -r OWN_RPS OWN_P50 OWN_P99 OWN_ERR _ < <(best_round <"$WORK/own.txt")
read -r NGX_RPS NGX_P50 NGX_P99 NGX_ERR _ < <(best_round <"$WORK/nginx.txt")
read -r _ OWN_ONE _ _ _ < <(measure "$MAIN_URL" 1 "$SHORT")
read -r _ NGX_ONE _ _ _ < <(measure "$NGINX_URL" 1 "$SHORT")

echo
echo "1. cached main page, 10 previews, $PAGE_BYTES bytes, $CONNECTIONS connections," \
  "$ROUNDS alternating rounds of $DURATION (best round shown)"
printf '%-10s %12s %10s %10s %8s\n' server requests/s p50_ms p99_ms errors
printf '%-10s %12s %10s %10s %8s\n' velmora "$OWN_RPS" "$(ms "$OWN_P50")" "$(ms "$OWN_P99")" "$OWN_ERR"
printf '%-10s %12s %10s %10s %8s\n' nginx "$NGX_RPS" "$(ms "$NGX_P50")" "$(ms "$NGX_P99")" "$NGX_ERR"
echo "ratio requests/s velmora/nginx: $(ratio "$OWN_RPS" "$NGX_RPS") (goal >= 0.6)"
echo "ratio p99 velmora/nginx: $(ratio "$OWN_P99" "$NGX_P99") (goal <= 2)"
echo "one connection, p50: velmora $(ms "$OWN_ONE") ms, nginx $(ms "$NGX_ONE") ms"

# --- 2. The cached page while uncached requests are stuck ------------------------
# One session holds the lock until it is terminated below.
PGAPPNAME=bench-lock sql -c "BEGIN; LOCK TABLE article IN ACCESS EXCLUSIVE MODE;
  SELECT pg_sleep(3600);" >/dev/null 2>&1 &
LOCK_PID=$!
PIDS+=("$LOCK_PID")
for _ in $(seq 1 100); do
  [[ $(sql -c "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation
       WHERE c.relname = 'article' AND l.mode = 'AccessExclusiveLock' AND l.granted") == 1 ]] &&
    break
  sleep 0.05
done

STUCK_PIDS=()
for i in $(seq 1 "$STUCK"); do
  taskset -c "$CLIENT_CORES" curl -s -o /dev/null -w '%{http_code} %{time_total}\n' --max-time 600 \
    "http://127.0.0.1:$VELMORA_PORT/article/uncached-$i" >>"$WORK/stuck.txt" &
  STUCK_PIDS+=($!)
done
PIDS+=("${STUCK_PIDS[@]}")
sleep 1
WAITING=$(sql -c "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'
  AND datname = '$DB_NAME'")

: >"$WORK/stalled.txt"
for ((round = 1; round <= ROUNDS; round++)); do
  measure "$MAIN_URL" "$CONNECTIONS" "$DURATION" >>"$WORK/stalled.txt"
done
read -r STALL_RPS STALL_P50 STALL_P99 STALL_ERR STALL_DONE < <(best_round <"$WORK/stalled.txt")
read -r STATIC_RPS _ STATIC_P99 STATIC_ERR STATIC_DONE < <(measure \
  "http://127.0.0.1:$VELMORA_PORT/css/style.css" "$CONNECTIONS" "$SHORT")

RELEASED=$(date +%s.%N)
pg_cluster_psql "$WORK/pg" -d postgres -At -c \
  "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'bench-lock'" \
  >/dev/null
wait "${STUCK_PIDS[@]}" 2>/dev/null || true
DRAINED=$(awk -v a="$RELEASED" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')
ANSWERED=$(awk '$1 == 404' "$WORK/stuck.txt" | wc -l)
# Statements that waited on the lock past the statement time limit end in 500.
TIMED_OUT=$(awk '$1 == 500' "$WORK/stuck.txt" | wc -l)

echo
echo "2. cached main page while $STUCK uncached requests wait on a locked table" \
  "($ROUNDS rounds of $DURATION, best shown)"
echo "   statements waiting on the lock: $WAITING (DB_MAX_OPEN_CONNS=10)"
printf '%-22s %12s %10s %10s %8s %9s\n' load requests/s p50_ms p99_ms errors answered
printf '%-22s %12s %10s %10s %8s %9s\n' "cached page, normal" "$OWN_RPS" "$(ms "$OWN_P50")" \
  "$(ms "$OWN_P99")" "$OWN_ERR" "-"
printf '%-22s %12s %10s %10s %8s %9s\n' "cached page, stalled" "$STALL_RPS" "$(ms "$STALL_P50")" \
  "$(ms "$STALL_P99")" "$STALL_ERR" "$STALL_DONE"
printf '%-22s %12s %10s %10s %8s %9s\n' "static file, stalled" "$STATIC_RPS" "-" \
  "$(ms "$STATIC_P99")" "$STATIC_ERR" "$STATIC_DONE"
echo "ratio stalled/normal: $(ratio "$STALL_RPS" "$OWN_RPS") (goal >= 0.8)"
echo "stuck requests answered 404 after the lock was released: $ANSWERED of $STUCK, in ${DRAINED}s;" \
  "500 after the statement time limit: $TIMED_OUT"
stop_velmora

# --- 3. and 4. Growth with the number of articles, peak memory ----------------------
echo
echo "3. main page by number of active articles (miss: statements, mapping and rendering; then cached, a hit sending"
echo "   the page rendered at most a second before; 1 connection for the latency, $CONNECTIONS for the throughput, $SHORT each)"
printf '%9s %10s %9s %9s %9s %12s %9s %11s\n' articles bytes miss_ms p50_ms p99_ms requests/s MB/s us_per_KB
for n in 10 100 1000; do
  seed "$n"
  start_velmora
  MISS_S=$(curl -fs -o "$WORK/page.html" -w '%{time_total}' "http://127.0.0.1:$VELMORA_PORT/")
  BYTES=$(stat -c %s "$WORK/page.html")
  read -r _ ONE_P50 ONE_P99 _ _ < <(measure "http://127.0.0.1:$VELMORA_PORT/" 1 "$SHORT" warm)
  read -r MANY_RPS _ _ MANY_ERR _ < <(measure "http://127.0.0.1:$VELMORA_PORT/" "$CONNECTIONS" \
    "$SHORT")
  printf '%9s %10s %9s %9s %9s %12s %9s %11s\n' "$n" "$BYTES" \
    "$(awk -v s="$MISS_S" 'BEGIN {printf "%.2f", s * 1000}')" "$(ms "$ONE_P50")" "$(ms "$ONE_P99")" \
    "$MANY_RPS" "$(awk -v r="$MANY_RPS" -v b="$BYTES" 'BEGIN {printf "%.0f", r * b / 1e6}')" \
    "$(awk -v u="$ONE_P50" -v b="$BYTES" 'BEGIN {printf "%.2f", u / (b / 1024)}')"
  ((MANY_ERR == 0)) || echo "   ($MANY_ERR errors at $n articles)"
  if ((n == 1000)); then PEAK_KIB=$(peak_rss_kib "$VELMORA_PID"); fi
  stop_velmora
done

echo
echo "4. peak RSS (VmHWM) under the cached-page load with 1000 articles: $(mib "$PEAK_KIB") MiB (goal < 64 MiB)"
