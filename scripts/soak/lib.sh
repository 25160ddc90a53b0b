# shellcheck shell=bash
# Set-up helpers of the soak runs (sourced by run.sh): the deployment folder,
# the author's account, starting and stopping the server.

# The soft descriptor limit raised towards WANT, never past the hard limit.
soak_fd_limit() {
  local want=$1 hard
  hard=$(ulimit -Hn)
  if [[ "$hard" != unlimited && "$hard" -lt "$want" ]]; then
    echo "$hard"
  else
    echo "$want"
  fi
}

soak_free_port() {
  local port tries
  for ((tries = 0; tries < 200; tries++)); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "soak: no free TCP port on 127.0.0.1" >&2
  return 1
}

# The server starts in cmd/app and finds ../../internal/templates and ../../web.
soak_write_deployment() {
  local site=$1 root=$2 app_port=$3 db_port=$4 db_name=$5 db_user=$6 db_password=$7
  mkdir -p "$site/cmd/app" "$site/internal"
  ln -s "$root/internal/templates" "$site/internal/templates"
  ln -s "$root/web" "$site/web"
  (
    umask 077
    cat >"$site/.env" <<EOF
APP_PORT=$app_port
DB_DRIVER=postgres
DB_HOST=127.0.0.1
DB_PORT=$db_port
DB_NAME=$db_name
DB_USER=$db_user
DB_PASSWORD=$db_password
DB_SSL_MODE=disable
DB_MAX_OPEN_CONNS=10
DB_MAX_IDLE_CONNS=5
DB_MAX_OPEN_CONN_LIFETIME=30m
DB_MAX_IDLE_CONN_LIFETIME=5m
CACHE_DEFAULT_EXPIRATION=30m
CACHE_CLEANUP_INTERVAL=1m
JWT_SECRET_KEY=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
JWT_LIFETIME=2h
JWT_COOKIE=velmora_token
BASIC_AUTH_USER=metrics
BASIC_AUTH_PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
LOGGER_STDOUT_ENABLED=true
LOGGER_STDOUT_LEVEL=INFO
LOGIN_RATE_LIMITER_MAX_REQUESTS=1000
LOGIN_RATE_LIMITER_EXPIRATION=1m
EOF
  )
}

# The author's account, through the operator's tool.
soak_create_author() {  # bin env_file user password
  printf '%s\n' "$4" | "$1/velmora-admin" -config "$2" create-user "$3" >/dev/null
}

# The CPUs the server may run on: the first N (SOAK_CPUS, default 2, the
# machine the suites are sized for), or all of them with 0 or on a smaller
# machine. The server sizes its thread pools from its affinity.
soak_cpu_list() {
  local want=${SOAK_CPUS:-2}
  if [[ "$want" -gt 0 && $(nproc) -gt "$want" ]]; then
    echo "0-$((want - 1))"
  fi
}

# Starts the server in the background and prints its pid once it listens.
soak_start_server() {
  local binary=$1 site=$2 port=$3 log=$4 pid tries cpus pin=()
  cpus=$(soak_cpu_list)
  [[ -n "$cpus" ]] && pin=(taskset -c "$cpus")
  (cd "$site/cmd/app" && exec "${pin[@]}" "$binary" -config ../../.env >"$log" 2>&1) &
  pid=$!
  for ((tries = 0; tries < 150; tries++)); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$pid"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "soak: the server did not listen on port $port" >&2
  tail -n 20 "$log" >&2
  kill "$pid" 2>/dev/null || true
  return 1
}

soak_stop_server() {
  local pid=$1 tries
  kill "$pid" 2>/dev/null || return 0
  for ((tries = 0; tries < 50; tries++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

# Every process working in the cluster's data folder: the postmaster and
# its backends, orphaned ones included.
soak_cluster_pids() {
  local data proc
  data=$(cd "$1/data" && pwd -P)
  for proc in /proc/[0-9]*; do
    [[ "$(readlink "$proc/cwd" 2>/dev/null)" == "$data" ]] && echo "${proc#/proc/}"
  done
  return 0
}

# Last resort at exit, when a crashed cluster cannot be stopped in order.
soak_kill_cluster() {
  local pid
  for pid in $(soak_cluster_pids "$1"); do kill -9 "$pid" 2>/dev/null || true; done
}
