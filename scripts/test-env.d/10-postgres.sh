# Sourced by scripts/run-tests.sh: a private PostgreSQL cluster for the
# integration suites, with every statement it receives written to its log.
# Exports VELMORA_TEST_PG_{HOST,PORT,USER,PASSWORD,DB,DATADIR,CLUSTER,LOG}.

# shellcheck source=../pg-cluster.sh
source "$VELMORA_ROOT/scripts/pg-cluster.sh"

_velmora_pg_dir="$TEST_TMP/pg"
pg_cluster_init "$_velmora_pg_dir" --log-statements --fast
add_cleanup "pg_cluster_stop '$_velmora_pg_dir'"
pg_cluster_start "$_velmora_pg_dir"

export VELMORA_TEST_PG_HOST=127.0.0.1
VELMORA_TEST_PG_PORT=$(pg_cluster_port "$_velmora_pg_dir")
export VELMORA_TEST_PG_PORT
export VELMORA_TEST_PG_USER=velmora_test
VELMORA_TEST_PG_PASSWORD=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
export VELMORA_TEST_PG_PASSWORD
export VELMORA_TEST_PG_DB=velmora_test
export VELMORA_TEST_PG_CLUSTER="$_velmora_pg_dir"
export VELMORA_TEST_PG_DATADIR="$_velmora_pg_dir/data"
export VELMORA_TEST_PG_LOG="$_velmora_pg_dir/server.log"

# CREATEDB lets the migration suites check the migrations against fresh
# databases. The schema comes from the built velmora-admin, as in production.
pg_cluster_create_db "$_velmora_pg_dir" "$VELMORA_TEST_PG_DB" "$VELMORA_TEST_PG_USER" \
  "$VELMORA_TEST_PG_PASSWORD" --createdb
pg_cluster_migrate "$_velmora_pg_dir" "$VELMORA_TEST_PG_DB" "$VELMORA_TEST_PG_USER" \
  "$VELMORA_TEST_PG_PASSWORD" "$VELMORA_BIN/velmora-admin"
# The suites start from a database without the choices a new blog gets, as
# one that held articles before them; a test sets the choices it needs.
pg_cluster_psql "$_velmora_pg_dir" -d "$VELMORA_TEST_PG_DB" -q \
  -c "DELETE FROM site_setting WHERE name IN ('cover_optional', 'scheduling')" >/dev/null
unset _velmora_pg_dir
