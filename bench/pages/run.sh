#!/usr/bin/env bash
# The public pages under load, against a private PostgreSQL cluster:
#  1. the cached main page (10 previews) from the server and the same bytes
#     from nginx, each pinned in turn to the same two cores, wrk elsewhere;
#  2. the same cached page while 100 uncached requests are stuck on a locked
#     table, against its throughput of step 1;
#  3. the main page with 10, 100 and 1,000 active articles;
#  4. the server's peak memory under the cached-page load of 1,000 articles.
# Step 1 also measures the 304 that answers a revalidation of the page by its
# entity tag. With BASELINE_BIN another build of the server (main's, say)
# takes part in every step, on the same cores, idle while another is
# measured; rounds alternate the order of the servers (ABBA), so that a before
# and after are seen under one load.
# Usage: bench/pages/run.sh   (BUILD_DIR, DURATION, SHORT, CONNECTIONS, ROUNDS, BASELINE_BIN may be
#        set; SERVER_ENV="NAME=value ..." adds variables to the server's environment)
set -euo pipefail
# Resolved before lib.sh moves to the repository's root.
BASELINE_BIN=${BASELINE_BIN:+$(realpath "$BASELINE_BIN")}
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
SHORT=${SHORT:-5s}
STUCK=100

"$ROOT/scripts/install-deps.sh" run bench
bench_build velmora
VELMORA=$BUILD_DIR/bin/velmora
OWN=(velmora)
declare -A BIN=([velmora]=$VELMORA) URL=() PID=()
if [[ -n "$BASELINE_BIN" ]]; then
  OWN+=(baseline)
  BIN[baseline]=$BASELINE_BIN
fi

bench_cores
# The database stays off the servers' cores too when there are enough.
bench_pg_cores

bench_work pages
bench_database

peak_rss_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# Every server of OWN with the cached-page settings (start_velmora's), each in
# its own deployment; sets URL and PID.
start_own() {
  local name
  for name in "${OWN[@]}"; do
    VELMORA=${BIN[$name]} start_velmora
    mv "$WORK/deploy" "$WORK/deploy-$name"
    URL[$name]=http://127.0.0.1:$VELMORA_PORT
    PID[$name]=$VELMORA_PID
  done
}
stop_own() {
  local name
  for name in "${OWN[@]}"; do VELMORA_PID=${PID[$name]} stop_velmora; done
}
# The names given, in reverse order on even rounds.
in_turn() {  # round names...
  local round=$1 i
  shift
  local names=("$@")
  if ((round % 2 == 0)); then
    for ((i = ${#names[@]} - 1; i >= 0; i--)); do echo "${names[i]}"; done
  else
    printf '%s\n' "${names[@]}"
  fi
}
# The quoted entity tag of a URL's answer.
etag_of() {  # url
  curl -fsI "$1" | awk 'tolower($1) == "etag:" {sub(/\r$/, "", $2); print $2}'
}

echo "servers on cores $SERVER_CORES, wrk on $CLIENT_CORES ($THREADS threads), PostgreSQL on $PG_CORES"

# --- 1. Cached main page against nginx ----------------------------------------
seed 10
start_own
mkdir -p "$WORK/www"
curl -fs "${URL[velmora]}/" -o "$WORK/www/index.html"  # the miss that fills the cache
chmod -R a+rX "$WORK/www"
PAGE_BYTES=$(stat -c %s "$WORK/www/index.html")
[[ $(grep -c '<article class="card">' "$WORK/www/index.html") -eq 10 ]] || {
  echo "run.sh: the main page does not show 10 previews" >&2
  exit 1
}

NGINX_PORT=$(free_port)
write_nginx_conf "$WORK" "$NGINX_PORT" "$WORK/www"
start_nginx "$WORK"
URL[nginx]=http://127.0.0.1:$NGINX_PORT
wait_for "${URL[nginx]}/"
for name in "${OWN[@]}"; do
  if ! cmp -s <(curl -fs "${URL[nginx]}/") <(curl -fs "${URL[$name]}/"); then
    echo "run.sh: nginx and $name send different pages" >&2
    exit 1
  fi
done
ALL=("${OWN[@]}" nginx)
declare -A ETAG=()
for name in "${ALL[@]}"; do
  ETAG[$name]=$(etag_of "${URL[$name]}/")
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: ${ETAG[$name]}" "${URL[$name]}/")
  if [[ -z "${ETAG[$name]}" || $code != 304 ]]; then
    echo "run.sh: $name does not answer a revalidation with 304 (tag '${ETAG[$name]}', $code)" >&2
    exit 1
  fi
done

# Rounds alternate the order of the servers so that all see the same
# background load; each server's best round counts.
for name in "${ALL[@]}"; do : >"$WORK/$name.200" && : >"$WORK/$name.304"; done
for ((round = 1; round <= ROUNDS; round++)); do
  for name in $(in_turn "$round" "${ALL[@]}"); do
    measure "${URL[$name]}/" "$CONNECTIONS" "$DURATION" warm >>"$WORK/$name.200"
    measure "${URL[$name]}/" "$CONNECTIONS" "$SHORT" warm "If-None-Match: ${ETAG[$name]}" \
      >>"$WORK/$name.304"
  done
done
declare -A RPS=() P50=() P99=() ERR=() ONE=()
for name in "${ALL[@]}"; do
  read -r "RPS[$name]" "P50[$name]" "P99[$name]" "ERR[$name]" _ < <(best_round <"$WORK/$name.200")
  read -r "RPS[$name.304]" "P50[$name.304]" "P99[$name.304]" "ERR[$name.304]" _ \
    < <(best_round <"$WORK/$name.304")
done
for name in $(in_turn 1 "${ALL[@]}"); do
  read -r _ "ONE[$name]" _ _ _ < <(measure "${URL[$name]}/" 1 "$SHORT")
done

echo
echo "1. cached main page, 10 previews, $PAGE_BYTES bytes, $CONNECTIONS connections," \
  "$ROUNDS alternating rounds of $DURATION (best round shown); 304: revalidation by ETag, $SHORT"
printf '%-10s %-6s %12s %10s %10s %8s\n' server answer requests/s p50_ms p99_ms errors
for kind in "" .304; do
  for name in "${ALL[@]}"; do
    printf '%-10s %-6s %12s %10s %10s %8s\n' "$name" "${kind:-.200}" "${RPS[$name$kind]}" \
      "$(ms "${P50[$name$kind]}")" "$(ms "${P99[$name$kind]}")" "${ERR[$name$kind]}"
  done
done
for name in "${OWN[@]}"; do
  echo "ratio requests/s $name/nginx: $(ratio "${RPS[$name]}" "${RPS[nginx]}") (goal >= 1.15)," \
    "p99 $name/nginx: $(ratio "${P99[$name]}" "${P99[nginx]}") (goal <= 1)," \
    "304 $name/nginx: $(ratio "${RPS[$name.304]}" "${RPS[nginx.304]}") (goal >= 1.3)"
done
if [[ -n "$BASELINE_BIN" ]]; then
  echo "ratio requests/s velmora/baseline: $(ratio "${RPS[velmora]}" "${RPS[baseline]}")," \
    "304: $(ratio "${RPS[velmora.304]}" "${RPS[baseline.304]}")"
fi
echo "one connection, p50:$(for name in "${ALL[@]}"; do printf ' %s %s ms' "$name" "$(ms "${ONE[$name]}")"; done)"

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
for name in "${OWN[@]}"; do
  for i in $(seq 1 "$STUCK"); do
    taskset -c "$CLIENT_CORES" curl -s -o /dev/null -w '%{http_code} %{time_total}\n' \
      --max-time 600 "${URL[$name]}/article/uncached-$i" >>"$WORK/stuck.txt" &
    STUCK_PIDS+=($!)
  done
done
PIDS+=("${STUCK_PIDS[@]}")
sleep 1
WAITING=$(sql -c "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'
  AND datname = '$DB_NAME'")

for name in "${OWN[@]}"; do : >"$WORK/$name.stalled"; done
for ((round = 1; round <= ROUNDS; round++)); do
  for name in $(in_turn "$round" "${OWN[@]}"); do
    measure "${URL[$name]}/" "$CONNECTIONS" "$DURATION" >>"$WORK/$name.stalled"
  done
done
declare -A STALL=() STATIC=()
for name in "${OWN[@]}"; do
  STALL[$name]=$(best_round <"$WORK/$name.stalled")
  STATIC[$name]=$(measure "${URL[$name]}/css/style.css" "$CONNECTIONS" "$SHORT")
done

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
echo "2. cached main page while $STUCK uncached requests per server wait on a locked table" \
  "($ROUNDS rounds of $DURATION, best shown)"
echo "   statements waiting on the lock: $WAITING (DB_MAX_OPEN_CONNS=10 per server)"
printf '%-10s %-22s %12s %10s %10s %8s %9s\n' server load requests/s p50_ms p99_ms errors answered
for name in "${OWN[@]}"; do
  read -r STALL_RPS STALL_P50 STALL_P99 STALL_ERR STALL_DONE <<<"${STALL[$name]}"
  read -r STATIC_RPS _ STATIC_P99 STATIC_ERR STATIC_DONE <<<"${STATIC[$name]}"
  printf '%-10s %-22s %12s %10s %10s %8s %9s\n' "$name" "cached page, normal" "${RPS[$name]}" \
    "$(ms "${P50[$name]}")" "$(ms "${P99[$name]}")" "${ERR[$name]}" "-"
  printf '%-10s %-22s %12s %10s %10s %8s %9s\n' "$name" "cached page, stalled" "$STALL_RPS" \
    "$(ms "$STALL_P50")" "$(ms "$STALL_P99")" "$STALL_ERR" "$STALL_DONE"
  printf '%-10s %-22s %12s %10s %10s %8s %9s\n' "$name" "static file, stalled" "$STATIC_RPS" "-" \
    "$(ms "$STATIC_P99")" "$STATIC_ERR" "$STATIC_DONE"
  echo "ratio stalled/normal, $name: $(ratio "$STALL_RPS" "${RPS[$name]}") (goal >= 0.95)"
done
echo "stuck requests answered 404 after the lock was released: $ANSWERED of $((STUCK * ${#OWN[@]}))," \
  "in ${DRAINED}s; 500 after the statement time limit: $TIMED_OUT"
stop_own

# --- 3. and 4. Growth with the number of articles, peak memory ----------------------
echo
echo "3. main page by number of active articles (miss: statements, mapping and rendering; then cached, a hit sending"
echo "   the page rendered at most a second before; 1 connection for the latency, $CONNECTIONS for the throughput, $SHORT each)"
printf '%-10s %9s %10s %9s %9s %9s %12s %9s %11s\n' server articles bytes miss_ms p50_ms p99_ms \
  requests/s MB/s us_per_KB
declare -A PEAK=()
for n in 10 100 1000; do
  seed "$n"
  # At 1,000 articles each server runs twice (ABBA) for its peak memory.
  runs=("${OWN[@]}")
  if ((n == 1000)); then mapfile -t runs < <(in_turn 1 "${OWN[@]}" && in_turn 2 "${OWN[@]}"); fi
  for name in "${runs[@]}"; do
    VELMORA=${BIN[$name]} start_velmora
    MISS_S=$(curl -fs -o "$WORK/page.html" -w '%{time_total}' "http://127.0.0.1:$VELMORA_PORT/")
    BYTES=$(stat -c %s "$WORK/page.html")
    read -r _ ONE_P50 ONE_P99 _ _ < <(measure "http://127.0.0.1:$VELMORA_PORT/" 1 "$SHORT" warm)
    read -r MANY_RPS _ _ MANY_ERR _ < <(measure "http://127.0.0.1:$VELMORA_PORT/" "$CONNECTIONS" \
      "$SHORT")
    printf '%-10s %9s %10s %9s %9s %9s %12s %9s %11s\n' "$name" "$n" "$BYTES" \
      "$(awk -v s="$MISS_S" 'BEGIN {printf "%.2f", s * 1000}')" "$(ms "$ONE_P50")" \
      "$(ms "$ONE_P99")" "$MANY_RPS" \
      "$(awk -v r="$MANY_RPS" -v b="$BYTES" 'BEGIN {printf "%.0f", r * b / 1e6}')" \
      "$(awk -v u="$ONE_P50" -v b="$BYTES" 'BEGIN {printf "%.2f", u / (b / 1024)}')"
    ((MANY_ERR == 0)) || echo "   ($MANY_ERR errors at $n articles)"
    if ((n == 1000)); then PEAK[$name]+=" $(mib "$(peak_rss_kib "$VELMORA_PID")")"; fi
    stop_velmora
  done
done

echo
echo "4. peak RSS (VmHWM, MiB) under the cached-page load with 1000 articles, goal < 28 MiB:"
for name in "${OWN[@]}"; do echo "   $name:${PEAK[$name]}"; done
