#!/usr/bin/env bash
# The cached main page (10 previews) in Brotli and gzip against the identity
# page of the same run, and the gzip page against nginx serving the same
# gzip bytes with gzip_static; each server pinned in turn to the same two
# cores, wrk elsewhere, rounds alternating, the best round of each counting.
# Then what compressing a page per request would cost at fast levels, for
# the pages that are not cached.
# Usage: bench/encodings/run.sh   (BUILD_DIR, DURATION, CONNECTIONS, ROUNDS may be set)
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

"$ROOT/scripts/install-deps.sh" run bench
bench_build velmora
bench_build compress_bench
VELMORA=$BUILD_DIR/bin/velmora

bench_cores
bench_pg_cores
bench_work encodings
bench_database
seed 10
start_velmora
MAIN_URL="http://127.0.0.1:$VELMORA_PORT/"

# The bytes of each coding, as the server sends them (curl does not decode).
mkdir -p "$WORK/www"
curl -fs "$MAIN_URL" -o "$WORK/www/index.html"  # the miss that fills the cache
curl -fs -H 'Accept-Encoding: gzip' "$MAIN_URL" -o "$WORK/www/index.html.gz"
curl -fs -H 'Accept-Encoding: br' "$MAIN_URL" -o "$WORK/page.br"
chmod -R a+rX "$WORK/www"
cmp -s "$WORK/www/index.html" <(gzip -dc "$WORK/www/index.html.gz") || {
  echo "run.sh: the gzip page does not decode to the page" >&2
  exit 1
}

NGINX_PORT=$(free_port)
write_nginx_conf "$WORK" "$NGINX_PORT" "$WORK/www" "gzip_static on;"
start_nginx "$WORK"
NGINX_URL="http://127.0.0.1:$NGINX_PORT/"
wait_for "$NGINX_URL"
if ! cmp -s <(curl -fs -H 'Accept-Encoding: gzip' "$NGINX_URL") "$WORK/www/index.html.gz"; then
  echo "run.sh: nginx does not send the server's gzip bytes" >&2
  exit 1
fi

: >"$WORK/identity.txt" >"$WORK/br.txt" >"$WORK/gzip.txt" >"$WORK/nginx.txt"
for ((round = 1; round <= ROUNDS; round++)); do
  measure "$MAIN_URL" "$CONNECTIONS" "$DURATION" warm >>"$WORK/identity.txt"
  measure "$MAIN_URL" "$CONNECTIONS" "$DURATION" warm "Accept-Encoding: br" >>"$WORK/br.txt"
  measure "$MAIN_URL" "$CONNECTIONS" "$DURATION" warm "Accept-Encoding: gzip" >>"$WORK/gzip.txt"
  measure "$NGINX_URL" "$CONNECTIONS" "$DURATION" warm "Accept-Encoding: gzip" >>"$WORK/nginx.txt"
done

echo "servers on cores $SERVER_CORES, wrk on $CLIENT_CORES ($THREADS threads)"
echo "cached main page, 10 previews, $CONNECTIONS connections, $ROUNDS alternating rounds of" \
  "$DURATION (best round shown)"
printf '%-22s %9s %12s %10s %10s %8s\n' server bytes requests/s p50_ms p99_ms errors
row() {  # name file bytes
  local rps p50 p99 errors
  read -r rps p50 p99 errors _ < <(best_round <"$2")
  printf '%-22s %9s %12s %10s %10s %8s\n' "$1" "$3" "$rps" "$(ms "$p50")" "$(ms "$p99")" "$errors"
}
rps_of() { best_round <"$1" | awk '{print $1}'; }
row "velmora identity" "$WORK/identity.txt" "$(stat -c %s "$WORK/www/index.html")"
row "velmora br" "$WORK/br.txt" "$(stat -c %s "$WORK/page.br")"
row "velmora gzip" "$WORK/gzip.txt" "$(stat -c %s "$WORK/www/index.html.gz")"
row "nginx gzip_static" "$WORK/nginx.txt" "$(stat -c %s "$WORK/www/index.html.gz")"
IDENTITY=$(rps_of "$WORK/identity.txt")
echo "ratio requests/s br/identity: $(ratio "$(rps_of "$WORK/br.txt")" "$IDENTITY") (goal >= 0.95)"
echo "ratio requests/s gzip/identity: $(ratio "$(rps_of "$WORK/gzip.txt")" "$IDENTITY")" \
  "(goal >= 0.95)"
echo "ratio requests/s velmora gzip/nginx gzip_static:" \
  "$(ratio "$(rps_of "$WORK/gzip.txt")" "$(rps_of "$WORK/nginx.txt")") (goal >= 1.0)"
stop_velmora

echo
echo "compressing the same page once per request instead (CPU time per page):"
"$BUILD_DIR/bin/compress_bench" "$WORK/www/index.html" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_time_unit=us | awk '/_median/'
