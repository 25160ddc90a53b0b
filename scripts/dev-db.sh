#!/usr/bin/env bash
# The database of a local run: a private PostgreSQL cluster under .local/pg
# that persists across runs, a .env whose DB connection lines point at it,
# and the migrations applied.
#
# Usage: scripts/dev-db.sh [start|stop|psql [args...]]
#   start (default)  create the cluster on first use, start it, write .env,
#                    apply the migrations (velmora-admin migrate)
#   stop             stop the cluster
#   psql             superuser psql on the blog's database
# Environment: VELMORA_ENV_FILE (default .env in the repository),
#              VELMORA_BIN (where velmora-admin lies; default build/release/bin).
#
# .env starts as a copy of .env.example. Afterwards only the connection
# lines (DB_DRIVER, DB_HOST, DB_PORT, DB_NAME, DB_USER, DB_PASSWORD,
# DB_SSL_MODE) are rewritten; JWT_SECRET_KEY and BASIC_AUTH_PASSWORD are
# generated once when empty; a .env from before APP_HOST, SITE_URL,
# CACHE_PURGE_ON_WRITE, CACHE_SERVE_STALE_ON_ERROR or LOGIN_RATE_LIMITER_COUNTS
# existed gets APP_HOST=127.0.0.1, SITE_URL (the address the server is reached
# at, from APP_HOST and APP_PORT), CACHE_PURGE_ON_WRITE=true,
# CACHE_SERVE_STALE_ON_ERROR=true or LOGIN_RATE_LIMITER_COUNTS=failures
# appended, with a note; every other line stays as the user left it.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=pg-cluster.sh
source "$ROOT/scripts/pg-cluster.sh"

CLUSTER="$ROOT/.local/pg"
ENV_FILE=${VELMORA_ENV_FILE:-$ROOT/.env}
DB_NAME=velmora
DB_USER=velmora

random_hex() {
  head -c "$1" /dev/urandom | od -An -tx1 | tr -d ' \n'
}

# The cluster must be reachable by the postgres user; a repository inside a
# closed home folder gets its cluster elsewhere, linked from .local/pg.
prepare_cluster_dir() {
  mkdir -p "$ROOT/.local"
  [[ -e "$CLUSTER" || $(id -u) -ne 0 ]] && return 0
  if ! (cd / && runuser -u postgres -- test -x "$ROOT/.local"); then
    local elsewhere
    elsewhere="/var/lib/velmora-dev/$(printf '%s' "$ROOT" | md5sum | cut -c1-12)"
    mkdir -p "$elsewhere"
    chmod 755 /var/lib/velmora-dev
    ln -s "$elsewhere" "$CLUSTER"
    echo "dev-db: $ROOT is closed to the postgres user; the cluster lives in $elsewhere" >&2
  fi
}

# KEY=VALUE in the env file: replaces the key's line, or appends one.
set_key() {
  local key=$1 value=$2 tmp
  tmp=$(mktemp "$ENV_FILE.XXXXXX")
  awk -v key="$key" -v value="$value" '
    BEGIN { done = 0 }
    $0 ~ "^[[:space:]]*(export[[:space:]]+)?" key "[[:space:]]*[=:]" {
      if (!done) print key "=" value
      done = 1
      next
    }
    { print }
    END { if (!done) print key "=" value }
  ' "$ENV_FILE" >"$tmp"
  chmod --reference="$ENV_FILE" "$tmp"
  mv "$tmp" "$ENV_FILE"
}

# The key's value as written (unquoted forms only), or empty.
get_key() {
  sed -n -E "s/^[[:space:]]*(export[[:space:]]+)?$1[[:space:]]*=[[:space:]]*//p" "$ENV_FILE" |
    tail -n 1
}

# Appends KEY=VALUE when no line sets the key (in any letter case, as the
# server reads keys), and says so: a line the user wrote is never changed.
add_missing_key() {
  local key=$1 value=$2 note=$3
  grep -qiE "^[[:space:]]*(export[[:space:]]+)?${key}[[:space:]]*[=:]" "$ENV_FILE" && return 0
  [[ -z $(tail -c 1 "$ENV_FILE") ]] || echo >>"$ENV_FILE"
  echo "$key=$value" >>"$ENV_FILE"
  echo "dev-db: added $key=$value to $ENV_FILE: $note" >&2
}

# http://host:port as a browser on this machine reaches the server of this
# .env; nothing when APP_PORT is empty (the system picks the port).
local_address() {
  local host port
  host=$(get_key APP_HOST)
  port=$(get_key APP_PORT)
  [[ -n $port ]] || return 0
  [[ -n $host && $host != 0.0.0.0 ]] || host=127.0.0.1
  echo "http://$host:$port"
}

fill_secret() {
  local key=$1 bytes=$2
  if [[ -z "$(get_key "$key")" ]]; then
    set_key "$key" "$(random_hex "$bytes")"
  fi
}

write_env() {
  local password=$1 port=$2
  if [[ ! -f "$ENV_FILE" ]]; then
    cp "$ROOT/.env.example" "$ENV_FILE"
    chmod 600 "$ENV_FILE"
  fi
  set_key DB_DRIVER postgres
  set_key DB_HOST 127.0.0.1
  set_key DB_PORT "$port"
  set_key DB_NAME "$DB_NAME"
  set_key DB_USER "$DB_USER"
  set_key DB_PASSWORD "$password"
  set_key DB_SSL_MODE disable
  fill_secret JWT_SECRET_KEY 32
  fill_secret BASIC_AUTH_PASSWORD 12
  add_missing_key APP_HOST 127.0.0.1 \
    "the server now answers this machine only; APP_HOST= listens on every interface"
  add_missing_key CACHE_PURGE_ON_WRITE true \
    "every article or tag change now drops every cached page, so it shows at once"
  add_missing_key CACHE_SERVE_STALE_ON_ERROR true \
    "a page shown lately now answers with its last copy while the database is down"
  add_missing_key LOGIN_RATE_LIMITER_COUNTS failures \
    "only refused passwords now count towards the sign-in limit"
  local address
  address=$(local_address)
  [[ -z $address ]] || add_missing_key SITE_URL "$address" \
    "administration forms are now accepted only from pages of this address"
}

# The migrations this checkout's velmora-admin carries; each one applied now
# is named, so a run after a pull says what changed in the database.
migrate() {
  local admin="${VELMORA_BIN:-$ROOT/build/release/bin}/velmora-admin"
  [[ -x "$admin" ]] || { echo "dev-db: build velmora-admin first (make run does)" >&2; return 1; }
  "$admin" -config "$ENV_FILE" migrate | sed -n 's/^applied /dev-db: applied migration /p'
}

start() {
  prepare_cluster_dir
  mkdir -p "$CLUSTER"
  # The postgres user reaches the cluster by its real path, not the link.
  CLUSTER=$(cd "$CLUSTER" && pwd -P)
  pg_cluster_init "$CLUSTER"
  pg_cluster_start "$CLUSTER"
  # The database password is made once and kept beside the cluster.
  local password_file="$CLUSTER/app-password" password
  if [[ ! -s "$password_file" ]]; then
    (umask 077 && random_hex 18 >"$password_file")
  fi
  password=$(cat "$password_file")
  pg_cluster_create_db "$CLUSTER" "$DB_NAME" "$DB_USER" "$password"
  write_env "$password" "$(pg_cluster_port "$CLUSTER")"
  migrate
  echo "dev-db: PostgreSQL on 127.0.0.1:$(pg_cluster_port "$CLUSTER"), settings in $ENV_FILE"
}

[[ -e "$CLUSTER" ]] && CLUSTER=$(cd "$CLUSTER" && pwd -P)

case ${1:-start} in
  start) start ;;
  stop)
    if [[ -d "$CLUSTER/data" ]] && pg_cluster_running "$CLUSTER"; then
      pg_cluster_stop "$CLUSTER"
      echo "dev-db: stopped the database in $CLUSTER"
    else
      echo "dev-db: no database running in $ROOT/.local/pg"
    fi
    ;;
  psql)
    shift
    pg_cluster_psql "$CLUSTER" -d "$DB_NAME" "$@"
    ;;
  *)
    sed -n '6,11p' "$0" >&2
    exit 2
    ;;
esac
