#!/usr/bin/env bash
# A private PostgreSQL 15 cluster in one folder: data, socket, server log and
# the chosen port all live under it, so several clusters (development, tests)
# can run side by side without touching the machine's own PostgreSQL.
#
# Usage as a command:
#   pg-cluster.sh init DIR [--log-statements] [--fast]  create the cluster (once)
#   pg-cluster.sh start DIR                           start it on a free 127.0.0.1 port
#   pg-cluster.sh stop DIR                            fast shutdown
#   pg-cluster.sh restart DIR                         fast shutdown, then start again
#   pg-cluster.sh create-db DIR NAME USER PASSWORD [--createdb]
#                                                     role (scram password) and database
#   pg-cluster.sh migrate DIR NAME USER PASSWORD ADMIN
#                                                     the blog's migrations, applied
#                                                     by the velmora-admin at ADMIN
#   pg-cluster.sh port DIR                            print the port
#   pg-cluster.sh psql DIR [psql args...]             superuser psql over the socket
# The same operations are functions (pg_cluster_init, ...) when the file is
# sourced. PostgreSQL refuses to run as root, so as root every server-side
# command runs as the `postgres` system user and DIR is handed to that user.
#
# Layout of DIR: data/ (PGDATA), sock/ (Unix socket), server.log (server
# output; with --log-statements every statement the server receives).

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

_pg_die() {
  echo "pg-cluster: $*" >&2
  return 1
}

# Runs a command as the cluster's owner: `postgres` when we are root.
_pg_as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

_pg_port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# The first port of the kernel's ephemeral range: ports from there up are
# handed to outgoing connections, and one made from the cluster's own port
# (a client connecting to itself) keeps the cluster from starting again.
_pg_ephemeral_start() {
  local first rest
  if read -r first rest 2>/dev/null </proc/sys/net/ipv4/ip_local_port_range &&
    [[ $first =~ ^[0-9]+$ ]]; then
    echo "$first"
  else
    echo 32768
  fi
}

# A port the cluster may keep: above the well-known ones, below the range
# the kernel picks outgoing ports from.
_pg_port_fits() {
  (($1 >= 20000 && $1 < $(_pg_ephemeral_start)))
}

_pg_pick_port() {
  local port tries span
  span=$(($(_pg_ephemeral_start) - 20000))
  ((span > 0)) || span=12768
  for ((tries = 0; tries < 200; tries++)); do
    port=$((20000 + RANDOM % span))
    if ! _pg_port_in_use "$port"; then
      echo "$port"
      return 0
    fi
  done
  _pg_die "no free TCP port found on 127.0.0.1"
}

_pg_write_settings() {
  local dir=$1 port=$2
  local conf="$dir/data/velmora.conf"
  {
    echo "# Written by scripts/pg-cluster.sh; rewritten when the port changes."
    echo "listen_addresses = '127.0.0.1'"
    echo "port = $port"
    echo "unix_socket_directories = '$dir/sock'"
    echo "timezone = 'UTC'"
    echo "log_timezone = 'UTC'"
    echo "log_line_prefix = '%m [%p] '"
    if [[ -f "$dir/settings.extra" ]]; then cat "$dir/settings.extra"; fi
  } | _pg_as_owner tee "$conf" >/dev/null
  echo "$port" | _pg_as_owner tee "$dir/port" >/dev/null
}

pg_cluster_init() {
  local dir=$1
  shift
  local log_statements=0 fast=0 arg
  for arg in "$@"; do
    case $arg in
      --log-statements) log_statements=1 ;;
      --fast) fast=1 ;;
      *) _pg_die "init: unknown option $arg" || return ;;
    esac
  done
  [[ -n "$dir" ]] || _pg_die "init: no folder given" || return
  [[ -x "$PG_BIN/initdb" ]] || _pg_die "PostgreSQL 15 is not installed ($PG_BIN/initdb)" || return
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd -P)
  if [[ -f "$dir/data/PG_VERSION" ]]; then
    return 0
  fi
  if [[ $(id -u) -eq 0 ]]; then
    id postgres >/dev/null 2>&1 || _pg_die "the postgres system user does not exist" || return
    chown postgres: "$dir"
    _pg_as_owner test -x "$dir" ||
      _pg_die "the postgres user cannot enter $dir (a parent folder is closed to it)" || return
  fi
  _pg_as_owner mkdir -p "$dir/data" "$dir/sock"
  _pg_as_owner chmod 700 "$dir/data"
  _pg_as_owner "$PG_BIN/initdb" -D "$dir/data" -U postgres --auth-local=peer \
    --auth-host=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 --no-instructions \
    >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2
    _pg_die "initdb failed in $dir"
    return
  }
  {
    if ((log_statements)); then
      echo "log_statement = 'all'"
    fi
    if ((fast)); then
      # Throw-away test data: durability buys nothing and costs seconds.
      echo "fsync = off"
      echo "synchronous_commit = off"
      echo "full_page_writes = off"
    fi
  } | _pg_as_owner tee "$dir/settings.extra" >/dev/null
  echo "include 'velmora.conf'" | _pg_as_owner tee -a "$dir/data/postgresql.conf" >/dev/null
  _pg_write_settings "$dir" "$(_pg_pick_port)"
}

pg_cluster_running() {
  local dir=$1
  _pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" status >/dev/null 2>&1
}

pg_cluster_port() {
  cat "$1/port"
}

pg_cluster_start() {
  local dir=$1 attempt port
  [[ -f "$dir/data/PG_VERSION" ]] || _pg_die "start: no cluster in $dir" || return
  if pg_cluster_running "$dir"; then
    return 0
  fi
  for ((attempt = 0; attempt < 5; attempt++)); do
    port=$(pg_cluster_port "$dir")
    # A port another process took since the last run gets replaced, and so
    # does one an older version chose inside the ephemeral range.
    if ! _pg_port_fits "$port" || _pg_port_in_use "$port"; then
      port=$(_pg_pick_port) || return
      _pg_write_settings "$dir" "$port"
    fi
    if _pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      start >/dev/null; then
      return 0
    fi
    # Lost a race for the port: pick another one and try again.
    _pg_write_settings "$dir" "$(_pg_pick_port)"
  done
  tail -n 20 "$dir/server.log" >&2
  _pg_die "the cluster in $dir did not start"
}

pg_cluster_stop() {
  local dir=$1
  if pg_cluster_running "$dir"; then
    _pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
  fi
}

# pg_ctl's own restart forgets the log file, so stop and start keep it.
pg_cluster_restart() {
  local dir=$1
  _pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null || return
  _pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null
}

pg_cluster_psql() {
  local dir=$1
  shift
  _pg_as_owner "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir/sock" -p "$(pg_cluster_port "$dir")" \
    -U postgres "$@"
}

# Creates (or updates the password of) a login role and a database it owns.
pg_cluster_create_db() {
  local dir=$1 name=$2 user=$3 password=$4 extra=${5:-}
  local role_opts="LOGIN"
  [[ -n "$name" && -n "$user" && -n "$password" ]] ||
    _pg_die "create-db: name, user and password are required" || return
  [[ "$extra" == --createdb ]] && role_opts="LOGIN CREATEDB"
  # psql variables keep the names and the password out of the SQL text.
  # The statement log must not receive the password.
  pg_cluster_psql "$dir" -d postgres -v name="$name" -v user="$user" -v password="$password" <<SQL
SET log_statement = 'none';
SELECT format('CREATE ROLE %I', :'user')
  WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'user') \gexec
SELECT format('ALTER ROLE %I $role_opts PASSWORD %L', :'user', :'password') \gexec
SELECT format('CREATE DATABASE %I OWNER %I', :'name', :'user')
  WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = :'name') \gexec
SQL
}

# velmora-admin reads its connection from a settings file: a private one,
# removed afterwards, since it holds the password.
pg_cluster_migrate() {
  local dir=$1 name=$2 user=$3 password=$4 admin=$5 env status=0
  [[ -x "$admin" ]] || _pg_die "migrate: no velmora-admin at $admin" || return
  env=$(mktemp "${TMPDIR:-/tmp}/pg-cluster-migrate.XXXXXX")
  printf 'DB_DRIVER=postgres\nDB_HOST=127.0.0.1\nDB_PORT=%s\nDB_NAME=%s\nDB_USER=%s\nDB_PASSWORD=%s\n' \
    "$(pg_cluster_port "$dir")" "$name" "$user" "$password" >"$env"
  "$admin" -config "$env" migrate >/dev/null || status=$?
  rm -f "$env"
  return "$status"
}

pg_cluster_main() {
  local cmd=${1:-}
  shift || true
  case $cmd in
    init) pg_cluster_init "$@" ;;
    start) pg_cluster_start "$@" ;;
    stop) pg_cluster_stop "$@" ;;
    restart) pg_cluster_restart "$@" ;;
    create-db) pg_cluster_create_db "$@" ;;
    migrate) pg_cluster_migrate "$@" ;;
    port) pg_cluster_port "$@" ;;
    psql) pg_cluster_psql "$@" ;;
    *)
      sed -n '6,15p' "${BASH_SOURCE[0]}" >&2
      return 2
      ;;
  esac
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  pg_cluster_main "$@"
fi
