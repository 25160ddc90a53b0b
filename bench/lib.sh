# shellcheck shell=bash
# Sourced by the bench/*/run.sh scripts: where servers and wrk run, the nginx
# that serves the same bytes for comparison, and how wrk's report is read.
# The functions share the callers' SERVER_CORES, CLIENT_CORES, THREADS and PIDS
# (every background process, for the caller's cleanup).

# The preamble of every run.sh: the repository as ROOT and the working
# directory, the build to measure and the load of a round. A script whose
# defaults differ sets them before it sources this file.
# shellcheck disable=SC2034 # the callers read them
{
  ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  BUILD_DIR=${BUILD_DIR:-$ROOT/build/release}
  DURATION=${DURATION:-10s}
  CONNECTIONS=${CONNECTIONS:-64}
  ROUNDS=${ROUNDS:-3}
  SERVER_ENV=${SERVER_ENV:-}
}
cd "$ROOT" || exit 1

# Sets SERVER_CORES (two cores for the server under test), CLIENT_CORES and
# THREADS for wrk: on other cores when the machine has them.
# shellcheck disable=SC2034 # the callers read them
bench_cores() {
  local cpus last
  cpus=$(nproc)
  SERVER_CORES=0,1
  if ((cpus >= 4)); then
    last=$((cpus - 1))
    ((last > 5)) && last=5
    CLIENT_CORES=2-$last
    THREADS=$((last - 1))
  else
    CLIENT_CORES=0-$((cpus - 1))  # too few cores to keep them apart
    THREADS=2
  fi
}

# Sets PG_CORES for bench_database: two cores apart from the servers' and
# wrk's when the machine has them, else every core.
# shellcheck disable=SC2034 # the callers read it
bench_pg_cores() {
  local cpus
  cpus=$(nproc)
  if ((cpus >= 8)); then PG_CORES=6-7; else PG_CORES=0-$((cpus - 1)); fi
}

# Configures BUILD_DIR when it is not yet (the release preset for the
# default folder) and builds `target` in it.
bench_build() {  # target
  if [[ ! -f "$BUILD_DIR/build.ninja" ]]; then
    if [[ "$BUILD_DIR" == "$ROOT/build/release" ]]; then
      cmake --preset release >/dev/null
    else
      cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
  fi
  cmake --build "$BUILD_DIR" --target "$1" >/dev/null
}

# Ends every process in PIDS and waits for them.
stop_pids() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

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

wait_for() {  # url [log]; any answer counts (a test certificate's too), else the log's end is shown
  for _ in $(seq 1 200); do
    if curl -sk -o /dev/null "$1"; then return 0; fi
    sleep 0.05
  done
  echo "run.sh: nothing answers at $1" >&2
  [[ -n "${2:-}" ]] && tail -n 20 "$2" >&2
  exit 1
}

# An nginx set up for static files as fast as it goes: two workers, no access
# log, open file cache; everything it writes stays in `work`. `extra` lines
# go into its http block; `listen` options (ssl) follow its address.
write_nginx_conf() {  # work port root [extra] [listen]
  local work=$1 port=$2 root=$3 extra=${4:-} listen=${5:-} user_line=""
  [[ $(id -u) -eq 0 ]] && user_line="user root;"
  cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  open_file_cache max=1000 inactive=60s;
  server_tokens off;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fastcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  types { text/html html; text/css css; }
  charset utf-8;
  $extra
  server {
    listen 127.0.0.1:$port $listen;
    root $root;
    index index.html;
  }
}
CONF
}

# Starts the nginx of write_nginx_conf on the server's cores.
start_nginx() {  # work
  taskset -c "$SERVER_CORES" nginx -p "$1" -c "$1/nginx.conf" -e "$1/nginx-error.log" &
  PIDS+=($!)
}

# Reads wrk --latency's report on stdin and prints
# "requests/s p50 p99 errors requests", the latencies in wrk's own units
# (850.00us, 1.20ms); errors are socket errors plus non-2xx answers.
wrk_summary() {
  awk '/Requests\/sec:/ {rps = $2}
       /requests in/ {done = $1}
       $1 == "50%" {p50 = $2}
       $1 == "99%" {p99 = $2}
       /Socket errors:/ {gsub(",", ""); e += $4 + $6 + $8 + $10}
       /Non-2xx/ {e += $NF}
       END {print (rps == "" ? 0 : rps), (p50 == "" ? "0us" : p50), (p99 == "" ? "0us" : p99),
                  e + 0, (done == "" ? 0 : done)}'
}

# Lines of figures, requests per second first, on stdin: the line of the
# fastest round.
best_round() {
  sort -g -r -k1,1 | head -n 1
}

# Sets WORK (a fresh folder named after the bench) and PIDS, and on exit
# ends PIDS, stops the cluster under $WORK/pg and removes WORK.
bench_work() {  # name
  WORK=$(mktemp -d "/tmp/velmora-bench-$1.XXXXXX")
  chmod 755 "$WORK"
  PIDS=()
  # shellcheck source=../scripts/pg-cluster.sh
  source "$ROOT/scripts/pg-cluster.sh"
  trap bench_cleanup EXIT
}
bench_cleanup() {
  stop_pids
  pg_cluster_stop "$WORK/pg" 2>/dev/null || true
  rm -rf "$WORK"
}

# A private cluster under $WORK/pg, run on PG_CORES (every core when unset),
# with the migrations applied; sets DB_NAME, DB_USER, DB_PASSWORD and PG_PORT.
bench_database() {  # [pg_cluster_init options...]
  DB_NAME=velmora_bench
  DB_USER=velmora_bench
  DB_PASSWORD=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  pg_cluster_init "$WORK/pg" --fast "$@"
  taskset -c "${PG_CORES:-0-$(($(nproc) - 1))}" \
    bash -c "source '$ROOT/scripts/pg-cluster.sh' && pg_cluster_start '$WORK/pg'"
  pg_cluster_create_db "$WORK/pg" "$DB_NAME" "$DB_USER" "$DB_PASSWORD"
  bench_build velmora-admin
  pg_cluster_migrate "$WORK/pg" "$DB_NAME" "$DB_USER" "$DB_PASSWORD" "$BUILD_DIR/bin/velmora-admin"
  PG_PORT=$(pg_cluster_port "$WORK/pg")
}

# A deployment folder `dir` (templates and static files linked from the
# repository) whose .env serves on `port` from bench_database's database;
# further settings, one KEY=value a line, come on standard input.
bench_deploy() {  # dir port
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir/cmd/app" "$dir/internal"
  ln -s "$ROOT/internal/templates" "$dir/internal/templates"
  ln -s "$ROOT/web" "$dir/web"
  {
    cat <<ENV
APP_PORT=$2
DB_DRIVER=postgres
DB_HOST=127.0.0.1
DB_PORT=$PG_PORT
DB_NAME=$DB_NAME
DB_USER=$DB_USER
DB_PASSWORD=$DB_PASSWORD
DB_SSL_MODE=disable
CACHE_CLEANUP_INTERVAL=10m
JWT_SECRET_KEY=bench-secret
JWT_LIFETIME=1h
JWT_COOKIE=velmora_token
BASIC_AUTH_USER=metrics
BASIC_AUTH_PASSWORD=bench
LOGGER_STDOUT_ENABLED=true
LOGGER_STDOUT_LEVEL=INFO
ENV
    cat
  } >"$dir/.env"
}

# Runs SQL on bench_database's database.
sql() {
  PGPASSWORD=$DB_PASSWORD "$PG_BIN/psql" -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PG_PORT" \
    -U "$DB_USER" -d "$DB_NAME" "$@"
}

# Replaces the content with `n` active articles of a realistic size.
seed() {  # n
  sql >/dev/null <<SQL
TRUNCATE article_tag, article, tag RESTART IDENTITY CASCADE;
INSERT INTO article (url, title, publish_time, text, preview_text, is_active, image)
SELECT 'article-' || i,
       'Заметка ' || i || ': как устроен быстрый сервер',
       timestamptz '2020-01-01 12:00+00' + i * interval '1 day',
       repeat('<p>Текст статьи о кэше, шаблонах и базе данных.</p>', 40),
       'Краткое содержание заметки ' || i || ': ' || repeat('о кэше, шаблонах и базе данных, ', 4),
       true,
       CASE WHEN i % 2 = 0 THEN '/images/demo/coroutines.svg' END
FROM generate_series(1, $1) AS i;
SQL
}

# The server ($VELMORA, with SERVER_ENV's assignments) on the server's cores
# in a deployment under $WORK, pages cached for an hour; sets VELMORA_PID and
# VELMORA_PORT.
start_velmora() {
  local dir=$WORK/deploy
  VELMORA_PORT=$(free_port)
  bench_deploy "$dir" "$VELMORA_PORT" <<ENV
DB_MAX_OPEN_CONNS=10
DB_MAX_IDLE_CONNS=10
CACHE_DEFAULT_EXPIRATION=1h
ENV
  # shellcheck disable=SC2086 # SERVER_ENV is a list of assignments
  (cd "$dir/cmd/app" &&
    exec env ${SERVER_ENV:-} taskset -c "$SERVER_CORES" "$VELMORA" -config "$dir/.env") \
    >>"$WORK/velmora.log" 2>&1 &
  VELMORA_PID=$!
  PIDS+=("$VELMORA_PID")
  wait_for "http://127.0.0.1:$VELMORA_PORT/metrics" "$WORK/velmora.log"
}

stop_velmora() {
  kill "$VELMORA_PID" 2>/dev/null || true
  wait "$VELMORA_PID" 2>/dev/null || true
}

# wrk's latency text (850.00us, 1.20ms, 2.00s) in microseconds.
to_us() {
  awk -v t="$1" 'BEGIN {
    v = t + 0; u = t; sub(/^[0-9.]+/, "", u)
    if (u == "us") f = 1; else if (u == "ms") f = 1000; else if (u == "s") f = 1e6;
    else if (u == "m") f = 6e7; else f = 1
    printf "%.0f", v * f }'
}

# Prints "requests/s p50_us p99_us errors requests" for one wrk run, after a
# 2-second warm-up when told; `header` ("Name: value") goes with every request.
measure() {  # url connections duration [warm] [header]
  local url=$1 conns=$2 duration=$3 threads=$THREADS out headers=()
  [[ -n "${5:-}" ]] && headers=(-H "$5")
  ((threads > conns)) && threads=$conns
  if [[ "${4:-}" == warm ]]; then
    taskset -c "$CLIENT_CORES" wrk -t"$threads" -c"$conns" -d2s "${headers[@]}" "$url" >/dev/null
  fi
  out=$(taskset -c "$CLIENT_CORES" wrk -t"$threads" -c"$conns" -d"$duration" --latency \
    "${headers[@]}" "$url")
  local rps p50 p99 errors completed
  read -r rps p50 p99 errors completed < <(wrk_summary <<<"$out")
  echo "$rps $(to_us "$p50") $(to_us "$p99") $errors $completed"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
ms() { awk -v u="$1" 'BEGIN {if (u > 0) printf "%.3f", u / 1000; else printf "-"}'; }

# What the server sent since byte `from` of the log, up to a marker that this
# call sends: "TEXT<TAB>PARAMETERS" per statement ("$1 = 'x', $2 = 'y'").
logged_since() {  # from
  local mark=bench-mark-$RANDOM$RANDOM
  sql -c "SELECT '$mark'" >/dev/null
  for _ in $(seq 1 200); do
    tail -c +"$(($1 + 1))" "$PG_LOG" | grep -q "$mark" && break
    sleep 0.05
  done
  tail -c +"$(($1 + 1))" "$PG_LOG" | awk -v mark="$mark" '
    function flush() { if (text != "") print text "\t" params; text = ""; params = "" }
    index($0, mark) { flush(); exit }
    / LOG:  (statement|execute [^:]*): / {
      flush(); text = $0; sub(/^.* LOG:  (statement|execute [^:]*): /, "", text); next }
    / DETAIL:  parameters: / { params = $0; sub(/^.* DETAIL:  parameters: /, "", params) }
    END { flush() }'
}

# A pgbench script of logged statements: $n of the k-th statement becomes the
# variable s<k>_<n>, whose value goes to pgbench_vars as "-D s<k>_<n>=value".
write_pgbench_script() {  # logged script vars
  : >"$3"
  awk -F'\t' -v vars="$3" '
    {
      text = $1
      for (n = 9; n >= 1; n--) gsub("\\$" n, ":s" NR "_" n, text)
      print text ";"
      rest = $2
      while (match(rest, /^\$[0-9]+ = '\''([^'\'']|'\'''\'')*'\''(, )?/)) {
        item = substr(rest, 1, RLENGTH); rest = substr(rest, RLENGTH + 1)
        sub(/, $/, "", item)
        n = substr(item, 2, index(item, " ") - 2)
        value = substr(item, index(item, "'\''") + 1); value = substr(value, 1, length(value) - 1)
        gsub("'\'''\''", "'\''", value)
        printf "-D\ns%d_%d=%s\n", NR, n, value > vars
      }
    }' "$1" >"$2"
}
