#!/usr/bin/env bash
# The search page against pgbench running the statements it sends, with the
# same parameters, on the same two cores: 10,000 active articles of about
# 5 KB of Russian text each, searched for two common words (a count, then a
# page of ten ranked hits with excerpts) and for a word no article holds (the
# count, then the titles spelt like it). One request of each runs with the
# statement log on; what it sent becomes the pgbench script. wrk runs on
# other cores, PostgreSQL on two more when the machine has them.
# Usage: bench/search/run.sh   (BUILD_DIR, DURATION, ROUNDS, CONNECTIONS, ARTICLES may be set)
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
ARTICLES=${ARTICLES:-10000}
SECONDS_EACH=${DURATION%s}

"$ROOT/scripts/install-deps.sh" run bench
bench_build velmora
VELMORA=$BUILD_DIR/bin/velmora

bench_cores
bench_pg_cores
PGBENCH_THREADS=$(taskset -c "$SERVER_CORES" nproc)
bench_work search
bench_database --log-statements
PG_LOG=$WORK/pg/server.log

# Filler words of three syllables (27,000 of them, drawn evenly, so each is
# rare), and the two common words, each in a random 30 % of the articles (so
# both in about 9 %), in paragraphs of twelve words: about 5 KB of text.
sql >/dev/null <<SQL
DO \$\$
DECLARE
  syllables text[] := string_to_array('ба ве ги до жу за ки ло му на по ре си ту фа хо це чу ша ще эн юр як ол ум ар ис ек ом уз', ' ');
  n int := array_length(syllables, 1);
  body text;
BEGIN
  FOR i IN 1..$ARTICLES LOOP
    SELECT string_agg('<p>' || (
             SELECT string_agg(syllables[1 + floor(random() * n)::int] ||
                               syllables[1 + floor(random() * n)::int] ||
                               syllables[1 + floor(random() * n)::int], ' ')
             FROM generate_series(1, 12 + p * 0)) || '.</p>', '')
      INTO body FROM generate_series(1, 32) AS p;
    IF random() < 0.3 THEN body := body || '<p>Про данные.</p>'; END IF;
    IF random() < 0.3 THEN body := '<p>Наш сервер.</p>' || body; END IF;
    INSERT INTO article (url, title, publish_time, text, preview_text, is_active)
    VALUES ('article-' || i, 'Заметка ' || i, timestamptz '2000-01-01 12:00+00' + i * interval '1 day',
            body, left(regexp_replace(body, '<[^>]*>', ' ', 'g'), 200), true);
  END LOOP;
END
\$\$;
ANALYZE article;
SQL
echo "$ARTICLES articles, $(sql -c "SELECT round(avg(octet_length(text))) FROM article") bytes of text on average"

start_velmora

# "name|query (percent-encoded)"
QUERIES=(
  "two common words|%D0%B4%D0%B0%D0%BD%D0%BD%D1%8B%D0%B5+%D1%81%D0%B5%D1%80%D0%B2%D0%B5%D1%80"
  "nothing found|%D0%BA%D0%B2%D0%B0%D0%B7%D0%B0%D1%80%D0%BD%D1%8B%D0%B9"
)
for entry in "${QUERIES[@]}"; do
  name=${entry%%|*}
  slug=${name// /-}
  from=$(stat -c %s "$PG_LOG")
  code=$(curl -s -o "$WORK/$slug.html" -w '%{http_code}' \
    "http://127.0.0.1:$VELMORA_PORT/search?q=${entry#*|}")
  logged_since "$from" >"$WORK/$slug.logged"
  [[ "$code" == 200 && -s "$WORK/$slug.logged" ]] || {
    echo "run.sh: $name: status $code, $(wc -l <"$WORK/$slug.logged") statements" >&2
    exit 1
  }
  echo "$name: $(wc -l <"$WORK/$slug.logged") statements," \
    "$(grep -c 'class="search-result"' "$WORK/$slug.html" || true) hits shown," \
    "$(sql -c "SELECT count(*) FROM article WHERE search_vector @@ websearch_to_tsquery('russian', '$(
      [[ $slug == nothing-found ]] && echo квазарный || echo данные сервер)')") matching"
  write_pgbench_script "$WORK/$slug.logged" "$WORK/$slug.sql" "$WORK/$slug.vars"
done
pg_cluster_psql "$WORK/pg" -d postgres -c "ALTER SYSTEM SET log_statement = 'none'" \
  -c "SELECT pg_reload_conf()" >/dev/null
for _ in $(seq 1 100); do
  [[ $(sql -c "SHOW log_statement") == none ]] && break
  sleep 0.05
done

# "transactions/s p50_us p99_us failed" of pgbench for one script, from its
# per-transaction log.
measure_pgbench() {  # slug
  local vars=() out tps
  mapfile -t vars <"$WORK/$1.vars"
  rm -f "$WORK"/pgbench_log.*
  out=$(cd "$WORK" && PGPASSWORD=$DB_PASSWORD taskset -c "$SERVER_CORES" "$PG_BIN/pgbench" -n \
    -h 127.0.0.1 -p "$PG_PORT" -U "$DB_USER" -M prepared -c "$CONNECTIONS" \
    -j "$PGBENCH_THREADS" -T "$SECONDS_EACH" -l --log-prefix=pgbench_log "${vars[@]}" \
    -f "$1.sql" "$DB_NAME" 2>&1)
  tps=$(awk '/^tps = / {print $3; exit}' <<<"$out")
  [[ -n "$tps" ]] || {
    echo "run.sh: pgbench failed:" >&2
    echo "$out" >&2
    return 1
  }
  cat "$WORK"/pgbench_log.* | awk '{print $3}' | sort -n |
    awk -v tps="$tps" '{ v[NR] = $1 } END { printf "%s %s %s 0\n", tps, v[int(NR * 0.50) + 1],
                                             v[int(NR * 0.99) + 1] }'
}

declare -A RESULT
for entry in "${QUERIES[@]}"; do
  name=${entry%%|*}
  slug=${name// /-}
  : >"$WORK/$slug.velmora"
  : >"$WORK/$slug.pgbench"
  for ((round = 1; round <= ROUNDS; round++)); do
    measure "http://127.0.0.1:$VELMORA_PORT/search?q=${entry#*|}" "$CONNECTIONS" "$DURATION" warm \
      >>"$WORK/$slug.velmora"
    measure_pgbench "$slug" >>"$WORK/$slug.pgbench"
  done
  RESULT[$slug.velmora]=$(best_round <"$WORK/$slug.velmora")
  RESULT[$slug.single]=$(measure "http://127.0.0.1:$VELMORA_PORT/search?q=${entry#*|}" 1 \
    "$DURATION" warm)
  RESULT[$slug.pgbench]=$(best_round <"$WORK/$slug.pgbench")
done

echo
echo "server and pgbench on cores $SERVER_CORES, wrk on $CLIENT_CORES, PostgreSQL on $PG_CORES;" \
  "$CONNECTIONS connections and clients, $ROUNDS rounds of $DURATION (best shown)"
printf '%-17s %-8s %11s %9s %9s %7s\n' query runner per_second p50_ms p99_ms errors
for entry in "${QUERIES[@]}"; do
  name=${entry%%|*}
  slug=${name// /-}
  label=$name
  for runner in velmora pgbench; do
    read -r rate p50 p99 errors _ <<<"${RESULT[$slug.$runner]}"
    printf '%-17s %-8s %11s %9s %9s %7s\n' "$label" "$runner" "$rate" "$(ms "$p50")" \
      "$(ms "$p99")" "$errors"
    label=""
  done
done
echo
read -r own_rps _ own_p99 _ <<<"${RESULT[two-common-words.velmora]}"
read -r pg_tps _ _ _ <<<"${RESULT[two-common-words.pgbench]}"
read -r _ none_p50 _ _ <<<"${RESULT[nothing-found.velmora]}"
echo "two common words: ratio to pgbench $(ratio "$own_rps" "$pg_tps") (goal >= 0.6)," \
  "p99 $(ms "$own_p99") ms (goal < 20)"
read -r _ single_p50 single_p99 _ <<<"${RESULT[nothing-found.single]}"
read -r _ words_p50 _ _ <<<"${RESULT[two-common-words.single]}"
echo "nothing found: p50 $(ms "$none_p50") ms at $CONNECTIONS connections," \
  "$(ms "$single_p50") ms (p99 $(ms "$single_p99") ms) at one (goal < 2)"
echo "two common words at one connection: p50 $(ms "$words_p50") ms"
