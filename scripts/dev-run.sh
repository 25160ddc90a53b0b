#!/usr/bin/env bash
# Serves the blog locally (called by `make run`, which builds the server and
# the operator's tool first): starts the private database (scripts/dev-db.sh),
# fills a new database once with the demo content and a demo account, then
# runs the server from cmd/app as the deployment layout expects.
#
# Usage: scripts/dev-run.sh [serve|stop]
#   serve (default)  as above; the server runs in the foreground until Ctrl-C,
#                    the database keeps running after it
#   stop             ends the server that `serve` started if it still runs,
#                    then stops the database (called by `make stop`)
# Environment: VELMORA_ENV_FILE (default .env in the repository),
#              VELMORA_BIN (the built binaries; default build/release/bin),
#              APP_PORT, APP_HOST and any other setting of .env override its value
#              (SITE_URL follows APP_PORT and APP_HOST while it is the address
#              the .env itself serves).
#
# The demo account is "author" with a generated password, printed once on
# the run that creates it. To choose another password later:
#   build/release/bin/velmora-admin -config .env set-password author
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
export VELMORA_ENV_FILE=${VELMORA_ENV_FILE:-$ROOT/.env}
export VELMORA_BIN=${VELMORA_BIN:-$ROOT/build/release/bin}
ENV_FILE=$VELMORA_ENV_FILE
ADMIN=$VELMORA_BIN/velmora-admin
SERVER=$VELMORA_BIN/velmora
DEMO_USER=author
# The server's process id and binary while it serves, for `stop`.
PID_FILE=$ROOT/.local/velmora.pid

die() {
  echo "dev-run: $*" >&2
  exit 1
}

# The value of KEY in the env file as written there.
env_value() {
  sed -n -E "s/^[[:space:]]*(export[[:space:]]+)?$1[[:space:]]*=[[:space:]]*//p" "$ENV_FILE" |
    tail -n 1
}

new_password() {
  # 15 random bytes in base64: 20 characters, no padding; "/" and "+" are
  # swapped for letters so the password is easy to copy.
  head -c 15 /dev/urandom | base64 | tr '/+' 'xy'
}

seed() {
  echo "dev-run: first run of this database: adding the demo content"
  # Standard input, not -f: psql runs as the postgres user, who may not be
  # able to read the repository.
  "$ROOT/scripts/dev-db.sh" psql <"$ROOT/scripts/demo-content.sql" >/dev/null

  local password
  password=$(new_password)
  # An account left from an earlier seeding keeps its name and gets the new
  # password, so the one printed below always works.
  if ! printf '%s\n' "$password" | "$ADMIN" -config "$ENV_FILE" create-user "$DEMO_USER" \
    >/dev/null 2>"$CLUSTER/create-user.err"; then
    grep -q 'already exists' "$CLUSTER/create-user.err" || {
      cat "$CLUSTER/create-user.err" >&2
      die "the demo account could not be created"
    }
    printf '%s\n' "$password" | "$ADMIN" -config "$ENV_FILE" set-password "$DEMO_USER" >/dev/null
  fi
  rm -f "$CLUSTER/create-user.err"
  touch "$SEEDED"

  local port=${APP_PORT:-$(env_value APP_PORT)}
  echo
  echo "Demo account: $DEMO_USER / $password — sign in at http://127.0.0.1:${port:-8080}/admin/login"
  echo
}

# The address to show for the listener (APP_HOST, or the host given): an
# empty one or 0.0.0.0 is every interface, this machine included.
shown_host() {
  local host=${1-${APP_HOST:-$(env_value APP_HOST)}}
  if [[ -z $host || $host == 0.0.0.0 ]]; then
    echo "127.0.0.1"
  else
    echo "$host"
  fi
}

# A SITE_URL that the .env took from its own APP_HOST and APP_PORT follows
# them when the environment moves the server (APP_PORT=9000 make run), so the
# administration still accepts its own forms; a SITE_URL from the environment
# or any other value in the file is left alone.
follow_served_address() {
  [[ -z ${SITE_URL:-} ]] || return 0
  local file_port
  file_port=$(env_value APP_PORT)
  [[ $(env_value SITE_URL) == "http://$(shown_host "$(env_value APP_HOST)"):$file_port" ]] ||
    return 0
  SITE_URL="http://$(shown_host):${APP_PORT:-$file_port}"
  export SITE_URL
}

serve() {
  local binary
  for binary in "$SERVER" "$ADMIN"; do
    [[ -x $binary ]] || die "$binary is missing: build it first (make run does)"
  done

  "$ROOT/scripts/dev-db.sh" start

  # The marker lives beside the database it describes, so a new cluster (the
  # old one removed) is seeded again.
  CLUSTER=$(cd "$ROOT/.local/pg" && pwd -P)
  SEEDED=$CLUSTER/seeded
  [[ -e $SEEDED ]] || seed

  follow_served_address
  echo "dev-run: serving on http://$(shown_host):${APP_PORT:-$(env_value APP_PORT)} (Ctrl-C stops the server, make stop the database)"
  cd "$ROOT/cmd/app"
  # exec keeps this process id, so the file names the server itself.
  printf '%s\n%s\n' "$$" "$SERVER" >"$PID_FILE"
  exec "$SERVER" -config "$ENV_FILE"
}

# The first argument of process $1's command line, or nothing.
process_binary() {
  [[ -r /proc/$1/cmdline ]] || return 0
  tr '\0' '\n' <"/proc/$1/cmdline" | head -n 1
}

stop_server() {
  [[ -f $PID_FILE ]] || return 0
  local pid="" binary="" tries
  { read -r pid && read -r binary; } <"$PID_FILE" || true
  # The id may belong to another process by now: only one that runs the
  # recorded binary is the server we started.
  if [[ $pid =~ ^[0-9]+$ && -n $binary && $(process_binary "$pid") == "$binary" ]]; then
    kill "$pid"
    for ((tries = 0; tries < 100; tries++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && die "the server (process $pid) did not stop"
    echo "dev-run: stopped the server (process $pid)"
  fi
  rm -f "$PID_FILE"
}

case ${1:-serve} in
  serve) serve ;;
  stop)
    stop_server
    "$ROOT/scripts/dev-db.sh" stop
    ;;
  *)
    sed -n '7,11p' "$0" >&2
    exit 2
    ;;
esac
