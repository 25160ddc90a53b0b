#!/usr/bin/env bash
# How much the kept versions of an article weigh: SAVES saves (1,000 by
# default) of one Markdown article of about 50 KB through the real edit page,
# each changing one paragraph, against a private PostgreSQL cluster with
# TOAST compression as it comes (text columns compressed, the cluster's
# default method). Prints the size of article_revision with its TOAST table
# and index, next to the bytes the versions hold uncompressed.
# Usage: bench/revisions/run.sh   (BUILD_DIR and SAVES may be set)
set -euo pipefail
SAVES=${SAVES:-1000}
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

"$ROOT/scripts/install-deps.sh" run bench
bench_build velmora
bench_build velmora-admin
bench_cores

bench_work revisions
bench_database
DIR=$WORK/deploy
PORT=$(free_port)
bench_deploy "$DIR" "$PORT" <<ENV
LOGIN_RATE_LIMITER_MAX_REQUESTS=10000
LOGGER_STDOUT_LEVEL=WARN
ENV
printf 'correct horse\n' | "$BUILD_DIR/bin/velmora-admin" -config "$DIR/.env" create-user author \
  >/dev/null
(cd "$DIR/cmd/app" && exec taskset -c "$SERVER_CORES" "$BUILD_DIR/bin/velmora" -config "$DIR/.env") \
  >>"$WORK/velmora.log" 2>&1 &
PIDS+=($!)
BASE=http://127.0.0.1:$PORT
wait_for "$BASE/admin/login" "$WORK/velmora.log"

JAR=$WORK/cookies
curl -s -o /dev/null -c "$JAR" --data-urlencode username=author \
  --data-urlencode 'password=correct horse' "$BASE/admin/login"

# An article of prose, the same on every run: half the words from a list of
# common ones, half made of random syllables (so the text compresses about
# as well as real prose, not as well as a short list repeated), sentences of
# 8 to 17 words, paragraphs of five sentences, a heading every tenth.
TEXT=$WORK/article.md
awk 'function word(   out, m, j) {
  if (rand() < 0.5) return w[1 + int(rand() * n)]
  out = ""
  m = 1 + int(rand() * 4)
  for (j = 0; j < m; j++) out = out c[1 + int(rand() * nc)] v[1 + int(rand() * nv)]
  return out
}
BEGIN {
  srand(7)
  nc = split("б в г д ж з к л м н п р с т ф х ц ч ш щ", c, " ")
  nv = split("а е и о у ы э ю я", v, " ")
  n = split("сервер кэш шаблон страница статья запрос ответ база данных поток очередь " \
            "таблица индекс память диск сеть время автор читатель текст заголовок " \
            "быстро медленно всегда иногда потом сначала теперь здесь там очень " \
            "простой сложный новый старый первый последний важный лишний общий " \
            "делает хранит читает пишет ждёт отдаёт строит меняет находит теряет", w, " ")
  size = 0; p = 0
  while (size < 51200) {
    if (p % 10 == 0) { line = "## Раздел " (p / 10 + 1); print line; print ""; size += length(line) + 2 }
    line = ""
    for (s = 0; s < 5; s++) {
      k = 8 + int(rand() * 10)
      sentence = ""
      for (i = 0; i < k; i++) sentence = sentence (i ? " " : "") word()
      line = line (s ? " " : "") toupper(substr(sentence, 1, 1)) substr(sentence, 2) "."
    }
    print line; print ""; size += length(line) + 2; p++
  }
}' >"$TEXT"
TEXT_BYTES=$(wc -c <"$TEXT")
PARAGRAPHS=$(grep -c '^[^#]' "$TEXT")

post() {  # target text-file
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' -b "$JAR" \
    --data-urlencode 'title=Как устроен быстрый сервер' --data-urlencode image=/images/cover.svg \
    --data-urlencode url=measured --data-urlencode format=markdown \
    --data-urlencode "text@$2" --data-urlencode is_active=true \
    --data-urlencode publish_time=2024-05-06 "$BASE$1")
  [[ $code == 302 ]] || {
    echo "run.sh: $1 answered $code" >&2
    tail -5 "$WORK/velmora.log" >&2
    exit 1
  }
}

post /admin/article/add "$TEXT"
ID=$(sql -c "SELECT id FROM article WHERE url = 'measured'")
EDIT=$WORK/edit.md
START=$(date +%s.%N)
for ((save = 1; save <= SAVES; save++)); do
  # One paragraph of the text gains a sentence; the others stay as they were.
  paragraph=$(((save * 7919) % PARAGRAPHS))
  awk -v at="$paragraph" -v s="$save" '
    length($0) > 0 && !/^#/ { if (k++ == at) $0 = $0 " Правка номер " s "." } { print }' \
    "$TEXT" >"$EDIT"
  mv "$EDIT" "$TEXT"
  post "/admin/article/edit/$ID" "$TEXT"
done
END=$(date +%s.%N)

sql -c "VACUUM ANALYZE article_revision" >/dev/null
read -r ROWS TOTAL HEAP TOAST INDEXES RAW COMPRESSED METHOD < <(sql -F ' ' -c "
  SELECT (SELECT count(*) FROM article_revision WHERE article_id = $ID),
         pg_total_relation_size('article_revision'),
         pg_relation_size('article_revision'),
         pg_total_relation_size(reltoastrelid),
         pg_indexes_size('article_revision'),
         (SELECT sum(octet_length(text) + coalesce(octet_length(markdown), 0))
            FROM article_revision),
         (SELECT count(*) FROM article_revision
            WHERE pg_column_compression(text) IS NOT NULL
              AND pg_column_compression(markdown) IS NOT NULL),
         current_setting('default_toast_compression')
  FROM pg_class WHERE relname = 'article_revision'")

mib() { awk -v b="$1" 'BEGIN {printf "%.1f MiB", b / 1048576}'; }
echo "revisions of one Markdown article of $TEXT_BYTES bytes, $SAVES saves in" \
  "$(awk -v a="$START" -v b="$END" 'BEGIN {printf "%.1f s", b - a}')"
echo "  versions kept:              $ROWS (text and source compressed in $COMPRESSED, method $METHOD)"
echo "  article_revision in all:    $TOTAL bytes ($(mib "$TOTAL"))"
echo "    heap $HEAP, TOAST $TOAST, indexes $INDEXES"
echo "  texts held, uncompressed:   $RAW bytes ($(mib "$RAW"))"
echo "  per save:                   $((TOTAL / SAVES)) bytes;" \
  "ratio stored/uncompressed $(awk -v a="$TOTAL" -v b="$RAW" 'BEGIN {printf "%.2f", a / b}')"
