#!/usr/bin/env bash
# scripts/pg-cluster.sh keeps its clusters' ports out of the kernel's
# ephemeral range: a port from there may be taken by an outgoing connection
# (even one from that very port to itself) while the cluster is stopped, and
# the cluster then cannot start again. A cluster that an older version placed
# inside the range moves out of it when it starts.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=/dev/null
source "$ROOT/scripts/pg-cluster.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

read -r ephemeral _ </proc/sys/net/ipv4/ip_local_port_range
for ((i = 0; i < 500; i++)); do
  port=$(_pg_pick_port)
  ((port >= 20000 && port < ephemeral)) || fail "picked port $port; the ephemeral range starts at $ephemeral"
done

[[ -x "$PG_BIN/initdb" ]] || fail "PostgreSQL 15 is not installed ($PG_BIN/initdb)"
dir=$(mktemp -d /tmp/velmora-port-test.XXXXXX)
chmod 755 "$dir"
cleanup() {
  pg_cluster_stop "$dir/pg" || true
  rm -rf "$dir"
}
trap cleanup EXIT
pg_cluster_init "$dir/pg" --fast
inside=$((ephemeral + RANDOM % 1000))
_pg_write_settings "$(cd "$dir/pg" && pwd -P)" "$inside"
pg_cluster_start "$dir/pg"
port=$(pg_cluster_port "$dir/pg")
((port < ephemeral)) || fail "the cluster kept port $port inside the ephemeral range"
pg_cluster_psql "$dir/pg" -d postgres -c "SELECT 1" >/dev/null || fail "the cluster does not answer on $port"
echo "ok: ports below $ephemeral; a cluster on $inside moved to $port"
