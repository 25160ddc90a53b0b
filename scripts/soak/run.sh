#!/usr/bin/env bash
# Soak runs against the real binary on loopback: slow and hostile clients,
# then database faults (an immediate restart under load, crashes of the
# postmaster while articles are written), then three instances behind nginx
# (an instance killed, a rolling restart). Prints its figures and exits 1
# when a goal was missed.
#
# Usage: scripts/soak/run.sh [BIN_DIR] [SCENARIO...]
#   BIN_DIR    folder with velmora and velmora-admin (default build/release/bin)
#   SCENARIO   slow, bodies, outage, crash, cluster (default: these five, in
#              this order);
#              freeze (the database stops answering without closing its
#              connections) runs only when named
# Environment: SOAK_KEEP=1 keeps the work folder (cluster, logs, .env);
#              SOAK_QUICK=1 shrinks every scenario for a quick look;
#              SOAK_CPUS=N pins the server to N CPUs (default 2, 0: all).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=$ROOT/build/release/bin
if [[ $# -gt 0 && -d "$1" ]]; then
  BIN=$(cd "$1" && pwd)
  shift
fi
SCENARIOS=("$@")
PYTHON=${PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}

for tool in velmora velmora-admin; do
  [[ -x "$BIN/$tool" ]] || { echo "soak: no $tool binary in $BIN" >&2; exit 2; }
done
if [[ $(id -u) -ne 0 ]]; then
  echo "soak: run as root: the database faults signal the postgres user's processes" >&2
  exit 2
fi

# shellcheck source=scripts/pg-cluster.sh
source "$ROOT/scripts/pg-cluster.sh"
# shellcheck source=scripts/soak/lib.sh
source "$ROOT/scripts/soak/lib.sh"

# 2,000 slow connections at once, plus the probe, the pool and the logs.
ulimit -n "$(soak_fd_limit 16384)"

WORK=$(mktemp -d /tmp/velmora-soak.XXXXXX)
chmod 755 "$WORK"
SERVER_PID=""
on_exit() {
  local status=$?
  [[ -n "$SERVER_PID" ]] && soak_stop_server "$SERVER_PID"
  pg_cluster_stop "$WORK/pg" 2>/dev/null || soak_kill_cluster "$WORK/pg"
  if [[ $status -ne 0 || -n "${SOAK_KEEP:-}" ]]; then
    echo "soak: work folder kept in $WORK (server log: $WORK/server.log)" >&2
  else
    rm -rf "$WORK"
  fi
}
trap on_exit EXIT

# A durable cluster: a crash of the postmaster must lose no commit that the
# client saw, so synchronous commit stays on (fsync only matters when the
# machine itself goes down, which these runs do not do).
CLUSTER=$WORK/pg
pg_cluster_init "$CLUSTER"
echo "fsync = off" | _pg_as_owner tee -a "$CLUSTER/settings.extra" >/dev/null
_pg_write_settings "$CLUSTER" "$(pg_cluster_port "$CLUSTER")"
pg_cluster_start "$CLUSTER"

DB_NAME=velmora_soak
DB_USER=velmora_soak
DB_PASSWORD=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
pg_cluster_create_db "$CLUSTER" "$DB_NAME" "$DB_USER" "$DB_PASSWORD"
pg_cluster_migrate "$CLUSTER" "$DB_NAME" "$DB_USER" "$DB_PASSWORD" "$BIN/velmora-admin"
# The demo content brings its own transaction.
PGPASSWORD=$DB_PASSWORD "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 \
  -p "$(pg_cluster_port "$CLUSTER")" -U "$DB_USER" -d "$DB_NAME" \
  -f "$ROOT/scripts/demo-content.sql" >/dev/null

APP_PORT=$(soak_free_port)
ADMIN_USER=soak-author
ADMIN_PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
soak_write_deployment "$WORK/site" "$ROOT" "$APP_PORT" "$(pg_cluster_port "$CLUSTER")" \
  "$DB_NAME" "$DB_USER" "$DB_PASSWORD"
soak_create_author "$BIN" "$WORK/site/.env" "$ADMIN_USER" "$ADMIN_PASSWORD"

SERVER_PID=$(soak_start_server "$BIN/velmora" "$WORK/site" "$APP_PORT" "$WORK/server.log")
echo "soak: velmora pid $SERVER_PID on 127.0.0.1:$APP_PORT (CPUs $(taskset -cp "$SERVER_PID" |
  sed 's/.*: //'), fd limit $(ulimit -n)), PostgreSQL on 127.0.0.1:$(pg_cluster_port "$CLUSTER")"

export SOAK_ROOT=$ROOT SOAK_WORK=$WORK SOAK_BIN=$BIN SOAK_CLUSTER=$CLUSTER SOAK_PG_BIN=$PG_BIN
export SOAK_PORT=$APP_PORT SOAK_SERVER_PID=$SERVER_PID SOAK_DB=$DB_NAME
export SOAK_ADMIN_USER=$ADMIN_USER SOAK_ADMIN_PASSWORD=$ADMIN_PASSWORD
"$PYTHON" "$ROOT/scripts/soak/soak.py" ${SCENARIOS[@]+"${SCENARIOS[@]}"}
