#!/usr/bin/env bash
# The pages that the cache does not answer (CACHE_DEFAULT_EXPIRATION=0), each
# against pgbench running the same statements with the same parameters:
#   the article page (the article by URL, then the used tags and the previews),
#   the tag page (the tag by URL, then its previews),
#   the administration's article list (every article).
# First one request of each page runs with the statement log on; what the
# server sent must be exactly the page's statements, in order, and those
# logged texts and parameters become the pgbench scripts. Then the log goes
# off. The server and pgbench are pinned in turn to the same two cores, with
# as many database sessions (16) as wrk has connections and pgbench clients;
# wrk runs on other cores, PostgreSQL on six more when the machine has them.
# Rounds alternate between them so that all see the same load; with
# BASELINE_BIN another build of the server (main's, say) takes part in the
# same rounds, for a before and after under one load.
# Usage: bench/uncached/run.sh   (BUILD_DIR, DURATION, ROUNDS, CONNECTIONS, ARTICLES, PROFILE_DIR,
#        VELMORA_BIN, BASELINE_BIN may be set; SERVER_ENV="NAME=value ..." adds variables to the server's environment)
set -euo pipefail
CONNECTIONS=${CONNECTIONS:-16}
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
ARTICLES=${ARTICLES:-100}
# When set, the server's first round of each page is recorded with perf
# into PROFILE_DIR/<page>.perf.data.
PROFILE_DIR=${PROFILE_DIR:-}
BASELINE_BIN=${BASELINE_BIN:-}
SECONDS_EACH=${DURATION%s}

"$ROOT/scripts/install-deps.sh" run bench
# VELMORA_BIN: a server built elsewhere, measured as it is.
if [[ -z "${VELMORA_BIN:-}" ]]; then
  bench_build velmora
  VELMORA_BIN=$BUILD_DIR/bin/velmora
fi
bench_build velmora-admin
VELMORA=$VELMORA_BIN
ADMIN=$BUILD_DIR/bin/velmora-admin

bench_cores
CPUS=$(nproc)
if ((CPUS >= 12)); then
  PG_CORES=6-11
elif ((CPUS >= 8)); then
  PG_CORES=6-$((CPUS - 1))
else
  PG_CORES=0-$((CPUS - 1))
fi
PGBENCH_THREADS=$(taskset -c "$SERVER_CORES" nproc)

bench_work uncached

# --- The database, its statement log on for the check ------------------------
bench_database --log-statements
PG_LOG=$WORK/pg/server.log

sql() {
  PGPASSWORD=$DB_PASSWORD "$PG_BIN/psql" -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PG_PORT" \
    -U "$DB_USER" -d "$DB_NAME" "$@"
}

# Articles of a realistic size, every tenth inactive; ten tags, three on each
# article.
sql >/dev/null <<SQL
INSERT INTO article (url, title, publish_time, text, preview_text, is_active, image,
                     meta_keywords, meta_desc)
SELECT 'article-' || i,
       'Заметка ' || i || ': как устроен быстрый сервер',
       timestamptz '2020-01-01 12:00+00' + i * interval '1 day',
       repeat('<p>Текст статьи о кэше, шаблонах и базе данных.</p>', 40),
       'Краткое содержание заметки ' || i || ': ' || repeat('о кэше, шаблонах и базе данных, ', 4),
       i % 10 <> 0,
       CASE WHEN i % 2 = 0 THEN '/images/demo/coroutines.svg' END,
       'кэш, шаблоны', 'Заметка о сервере'
FROM generate_series(1, $ARTICLES) AS i;
INSERT INTO tag (tag, url) SELECT 'Тема ' || i, 'topic-' || i FROM generate_series(1, 10) AS i;
INSERT INTO article_tag (article_id, tag_id)
SELECT a.id, t.id FROM article a JOIN tag t ON t.id IN (a.id % 10 + 1, (a.id + 3) % 10 + 1,
                                                     (a.id + 6) % 10 + 1);
ANALYZE article, tag, article_tag;
SQL
# The article and the tag that the pages show: one in the middle.
ARTICLE_URL=article-$((ARTICLES / 2 + 1))
TAG_URL=topic-3

# --- The servers -------------------------------------------------------------------
# "velmora" is the build under test; with BASELINE_BIN set, "baseline" (another
# build of the server, say main's) runs beside it on the same cores, idle
# while the other is measured, and the rounds alternate among all of them.
SERVERS=(velmora)
declare -A SERVER_BIN=([velmora]=$VELMORA) SERVER_URL=() SERVER_PID=()
if [[ -n "$BASELINE_BIN" ]]; then
  SERVERS+=(baseline)
  SERVER_BIN[baseline]=$BASELINE_BIN
fi

# The bench's own settings, beyond bench_deploy's.
settings() {
  cat <<ENV
DB_MAX_OPEN_CONNS=$CONNECTIONS
DB_MAX_IDLE_CONNS=$CONNECTIONS
CACHE_DEFAULT_EXPIRATION=0
ENV
}

start_server() {  # name
  local dir=$WORK/deploy-$1 port
  port=$(free_port)
  settings | bench_deploy "$dir" "$port"
  # shellcheck disable=SC2086 # SERVER_ENV is a list of assignments
  (cd "$dir/cmd/app" &&
    exec env $SERVER_ENV taskset -c "$SERVER_CORES" "${SERVER_BIN[$1]}" -config "$dir/.env") \
    >>"$WORK/$1.log" 2>&1 &
  SERVER_PID[$1]=$!
  PIDS+=("${SERVER_PID[$1]}")
  SERVER_URL[$1]=http://127.0.0.1:$port
  wait_for "${SERVER_URL[$1]}/metrics" "$WORK/$1.log"
}

settings | bench_deploy "$WORK/deploy-admin" 0
AUTHOR_PASSWORD=bench-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s\n' "$AUTHOR_PASSWORD" |
  "$ADMIN" -config "$WORK/deploy-admin/.env" create-user author >/dev/null
for server in "${SERVERS[@]}"; do start_server "$server"; done

# Both servers share the signing key, so one sign-in serves both.
curl -fs -o /dev/null -c "$WORK/cookies" --data-urlencode username=author \
  --data-urlencode "password=$AUTHOR_PASSWORD" "${SERVER_URL[velmora]}/admin/login"
TOKEN=$(awk '$6 == "velmora_token" {print $7}' "$WORK/cookies")
[[ -n "$TOKEN" ]] || {
  echo "run.sh: signing in gave no token" >&2
  exit 1
}
COOKIE="Cookie: velmora_token=$TOKEN"

# --- The statement check -----------------------------------------------------------
# "name|path|statement texts, one per line as the server must send them".
PAGES=(
  "article|/article/$ARTICLE_URL|SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active FROM article WHERE url = \$1 LIMIT 1
SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND at.article_id IN (SELECT id FROM article WHERE is_active = true) GROUP BY t.id
SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = \$1 ORDER BY publish_time DESC"
  "tag|/tag/$TAG_URL|SELECT id, url, tag FROM tag WHERE url = \$1 LIMIT 1
SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.image FROM article a, article_tag at WHERE a.is_active = true AND at.article_id = a.id AND at.tag_id = \$1 ORDER BY a.publish_time DESC"
  "admin list|/admin|SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active FROM article ORDER BY publish_time DESC"
)

echo "server and pgbench on cores $SERVER_CORES, wrk on $CLIENT_CORES ($THREADS threads)," \
  "PostgreSQL on $PG_CORES; $ARTICLES articles, $CONNECTIONS connections, clients and database sessions"
echo "load before: $(uptime)"
echo
echo "statements of one request of each page (statement log):"
check_failed=0
for server in "${SERVERS[@]}"; do
  for page in "${PAGES[@]}"; do
    name=${page%%|*}
    rest=${page#*|}
    path=${rest%%|*}
    want=${rest#*|}
    slug=${name// /-}
    from=$(stat -c %s "$PG_LOG")
    code=$(curl -s -o "$WORK/$slug.html" -w '%{http_code}' -H "$COOKIE" "${SERVER_URL[$server]}$path")
    logged_since "$from" >"$WORK/$slug.logged"
    got=$(cut -f1 "$WORK/$slug.logged")
    if [[ "$code" == 200 && "$got" == "$want" ]]; then
      echo "  $server, $name ($path): $(wc -l <"$WORK/$slug.logged") statements as listed," \
        "status 200"
    else
      echo "  $server, $name ($path): status $code; sent:" >&2
      cut -f1,2 "$WORK/$slug.logged" | sed 's/^/    /' >&2
      echo "  wanted:" >&2
      sed 's/^/    /' <<<"$want" >&2
      check_failed=1
    fi
    write_pgbench_script "$WORK/$slug.logged" "$WORK/$slug.sql" "$WORK/$slug.vars"
  done
done
((check_failed == 0)) || exit 1
pg_cluster_psql "$WORK/pg" -d postgres -c "ALTER SYSTEM SET log_statement = 'none'" \
  -c "SELECT pg_reload_conf()" >/dev/null
# The reload reaches every session, the server's included, before the rounds.
for _ in $(seq 1 100); do
  [[ $(sql -c "SHOW log_statement") == none ]] && break
  sleep 0.05
done

# --- Measuring --------------------------------------------------------------------------
to_us() {
  awk -v t="$1" 'BEGIN {
    v = t + 0; u = t; sub(/^[0-9.]+/, "", u)
    if (u == "us") f = 1; else if (u == "ms") f = 1000; else if (u == "s") f = 1e6; else f = 1
    printf "%.0f", v * f }'
}
ms() { awk -v u="$1" 'BEGIN {printf "%.3f", u / 1000}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

# CPU time a process has used, user and system, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
TICKS=$(getconf CLK_TCK)

# "requests/s p50_us p99_us errors cores" of the server for one page, the
# last the CPU the server used during the run (2 would be both its cores).
measure_server() {  # url pid
  local out rps p50 p99 errors before after
  taskset -c "$CLIENT_CORES" wrk -t"$THREADS" -c"$CONNECTIONS" -d2s -H "$COOKIE" "$1" >/dev/null
  before=$(cpu_ticks "$2")
  out=$(taskset -c "$CLIENT_CORES" wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency \
    -H "$COOKIE" "$1")
  after=$(cpu_ticks "$2")
  read -r rps p50 p99 errors _ < <(wrk_summary <<<"$out")
  echo "$rps $(to_us "$p50") $(to_us "$p99") $errors" \
    "$(awk -v t=$((after - before)) -v hz="$TICKS" -v s="$SECONDS_EACH" \
      'BEGIN {printf "%.2f", t / hz / s}')"
}

# "transactions/s p50_us p99_us failed" of pgbench for one page's script,
# from its per-transaction log.
measure_pgbench() {  # slug
  local out tps vars=()
  mapfile -t vars <"$WORK/$1.vars"
  rm -f "$WORK"/pgbench_log.*
  (cd "$WORK" && PGPASSWORD=$DB_PASSWORD taskset -c "$SERVER_CORES" "$PG_BIN/pgbench" -n \
    -h 127.0.0.1 -p "$PG_PORT" -U "$DB_USER" -M prepared -c "$CONNECTIONS" -j "$PGBENCH_THREADS" \
    -T 2 "${vars[@]}" -f "$1.sql" "$DB_NAME" >/dev/null 2>&1)
  out=$({
    TIMEFORMAT='cpu %3U %3S'
    time (cd "$WORK" && PGPASSWORD=$DB_PASSWORD taskset -c "$SERVER_CORES" "$PG_BIN/pgbench" -n \
      -h 127.0.0.1 -p "$PG_PORT" -U "$DB_USER" -M prepared -c "$CONNECTIONS" \
      -j "$PGBENCH_THREADS" -T "$SECONDS_EACH" -l --log-prefix=pgbench_log "${vars[@]}" \
      -f "$1.sql" "$DB_NAME" 2>&1)
  } 2>&1)
  tps=$(awk '/^tps = / {print $3; exit}' <<<"$out")
  [[ -n "$tps" ]] || {
    echo "run.sh: pgbench failed:" >&2
    echo "$out" >&2
    return 1
  }
  cat "$WORK"/pgbench_log.* | awk '{print $3}' | sort -n |
    awk -v tps="$tps" -v out="$out" -v seconds="$SECONDS_EACH" '
    { v[NR] = $1 }
    END {
      failed = 0
      if (match(out, /number of failed transactions: [0-9]+/)) {
        failed = substr(out, RSTART, RLENGTH); sub(/.*: /, "", failed)
      }
      cores = 0
      if (match(out, /cpu [0-9.]+ [0-9.]+/)) {
        split(substr(out, RSTART, RLENGTH), c, " "); cores = (c[2] + c[3]) / seconds
      }
      printf "%s %s %s %d %.2f\n", tps, v[int(NR * 0.50) + 1], v[int(NR * 0.99) + 1], failed,
        cores }'
}

declare -A RESULT
PERF_PID=""
for page in "${PAGES[@]}"; do
  name=${page%%|*}
  rest=${page#*|}
  path=${rest%%|*}
  slug=${name// /-}
  for server in "${SERVERS[@]}"; do : >"$WORK/$slug.$server"; done
  : >"$WORK/$slug.pgbench"
  for ((round = 1; round <= ROUNDS; round++)); do
    # The servers take turns going first: the one measured right after
    # pgbench was seen to fare worse, whichever build it was.
    order=("${SERVERS[@]}")
    if ((round % 2 == 0)); then
      order=()
      for ((i = ${#SERVERS[@]} - 1; i >= 0; i--)); do order+=("${SERVERS[i]}"); done
    fi
    for server in "${order[@]}"; do
      if [[ -n "$PROFILE_DIR" && $round == 1 ]]; then
        # Sampled with call graphs while wrk's measured run goes on.
        (sleep 3 && perf record -q -F 1999 -g -p "${SERVER_PID[$server]}" \
          -o "$PROFILE_DIR/$slug.$server.perf.data" -- sleep $((SECONDS_EACH - 2)) \
          >/dev/null 2>&1) &
        PERF_PID=$!
      fi
      measure_server "${SERVER_URL[$server]}$path" "${SERVER_PID[$server]}" \
        >>"$WORK/$slug.$server"
      if [[ -n "$PERF_PID" ]]; then wait "$PERF_PID" || true; fi
      PERF_PID=""
    done
    measure_pgbench "$slug" >>"$WORK/$slug.pgbench"
  done
  for server in "${SERVERS[@]}" pgbench; do
    RESULT[$slug.$server]=$(best_round <"$WORK/$slug.$server")
  done
done

echo
echo "uncached pages, $ROUNDS alternating rounds of $DURATION each (best round shown);" \
  "pgbench -M prepared, $CONNECTIONS clients, the page's statements one after another;" \
  "cores: CPU used on the two cores (the server's own, or pgbench's)"
printf '%-11s %-9s %12s %9s %9s %7s %6s\n' page runner per_second p50_ms p99_ms errors cores
for page in "${PAGES[@]}"; do
  name=${page%%|*}
  slug=${name// /-}
  label=$name
  for runner in "${SERVERS[@]}" pgbench; do
    read -r rate p50 p99 errors cores <<<"${RESULT[$slug.$runner]}"
    printf '%-11s %-9s %12s %9s %9s %7s %6s\n' "$label" "$runner" "$rate" "$(ms "$p50")" \
      "$(ms "$p99")" "$errors" "$cores"
    label=""
  done
done
echo
for page in "${PAGES[@]}"; do
  name=${page%%|*}
  slug=${name// /-}
  goal=0.6
  [[ "$name" == article ]] && goal=0.7
  read -r pg_tps _ pg_p99 _ <<<"${RESULT[$slug.pgbench]}"
  for server in "${SERVERS[@]}"; do
    read -r own_rps _ own_p99 _ <<<"${RESULT[$slug.$server]}"
    echo "$name, $server: ratio to pgbench $(ratio "$own_rps" "$pg_tps") (goal >= $goal)," \
      "p99 ratio $(ratio "$own_p99" "$pg_p99") (goal <= 2)"
  done
done
echo "load after: $(uptime)"
