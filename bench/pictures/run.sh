#!/usr/bin/env bash
# Image bytes of the main page on a phone (390 px wide, device pixel ratio 3,
# Chromium), with ten 1200 x 630 photo covers, against a private PostgreSQL
# cluster:
#   before: the covers stored as sent, which is how uploads were kept before
#           forms existed (and how the pages still write an upload without
#           them): the pages name the original alone;
#   after:  the same covers sent through POST /admin/upload, so that the
#           server keeps them cleaned and makes their WebP forms; the pages
#           offer the forms with srcset.
# Prints the bytes of both, on arrival and after scrolling to the end, and
# their ratio (goal: before / after >= 3).
# Usage: bench/pictures/run.sh   (BUILD_DIR may be set)
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

"$ROOT/scripts/install-deps.sh" run bench test
bench_build velmora
bench_build velmora-admin
bench_cores
bench_work pictures
bench_database

# Ten photo-like covers: smooth shapes of colour (noise of three scales) and
# a fine grain, saved as a camera would (JPEG, quality 88): about 120 KB each.
COVERS=$WORK/covers
mkdir -p "$COVERS"
for i in $(seq 1 10); do
  for band in 0 1 2; do
    vips perlin "$COVERS/p$band.v" 1200 630 --cell-size $((40 + 30 * band + 7 * i)) --seed $((i * 10 + band))
    vips linear "$COVERS/p$band.v" "$COVERS/b$band.v" 110 $((90 + 20 * band)) --uchar
  done
  vips bandjoin "$COVERS/b0.v $COVERS/b1.v $COVERS/b2.v" "$COVERS/rgb.v"
  vips gaussnoise "$COVERS/n.v" 1200 630 --sigma 3 --mean 0
  vips add "$COVERS/rgb.v" "$COVERS/n.v" "$COVERS/sum.v"
  vips cast "$COVERS/sum.v" "$COVERS/cast.v" uchar
  vips copy "$COVERS/cast.v" "$COVERS/cover-$i.jpg[Q=88]"
done
rm -f "$COVERS"/*.v

DIR=$WORK/deploy
PORT=$(free_port)
BASE=http://127.0.0.1:$PORT
bench_deploy "$DIR" "$PORT" <<ENV
CACHE_DEFAULT_EXPIRATION=1s
MEDIA_DIR=$WORK/media
LOGIN_RATE_LIMITER_MAX_REQUESTS=1000
ENV
printf 'correct horse\n' | "$BUILD_DIR/bin/velmora-admin" -config "$DIR/.env" create-user author \
  >/dev/null
seed 10

start() {
  (cd "$DIR/cmd/app" && exec taskset -c "$SERVER_CORES" "$BUILD_DIR/bin/velmora" -config "$DIR/.env") \
    >>"$WORK/velmora.log" 2>&1 &
  SERVER_PID=$!
  PIDS+=("$SERVER_PID")
  wait_for "$BASE/" "$WORK/velmora.log"
}

# Before: each cover stored as sent, under the name the store gives it.
for i in $(seq 1 10); do
  name=$(sha256sum "$COVERS/cover-$i.jpg" | cut -c1-16)
  mkdir -p "$WORK/media/2026/12"
  cp "$COVERS/cover-$i.jpg" "$WORK/media/2026/12/$name.jpg"
  sql -c "UPDATE article SET image = '/uploads/2026/12/$name.jpg' WHERE id = $i" >/dev/null
done
start
before=$(taskset -c "$CLIENT_CORES" node "$ROOT/bench/pictures/phone.mjs" "$BASE/")
kill "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
rm -rf "$WORK/media"

# After: the covers uploaded as the editor sends them.
start
curl -s -o /dev/null -c "$WORK/cookies" --data-urlencode username=author \
  --data-urlencode 'password=correct horse' "$BASE/admin/login"
for i in $(seq 1 10); do
  answer=$(curl -s -b "$WORK/cookies" -F "file=@$COVERS/cover-$i.jpg;type=image/jpeg" \
    "$BASE/admin/upload")
  url=$(sed -E 's/.*"url":"([^"]+)".*/\1/' <<<"$answer")
  [[ $url == /uploads/* ]] || { echo "run.sh: upload refused: $answer" >&2; exit 1; }
  sql -c "UPDATE article SET image = '$url' WHERE id = $i" >/dev/null
done
# The worker makes three forms a cover.
for _ in $(seq 1 200); do
  (($(find "$WORK/media" -name '*.webp' | wc -l) >= 30)) && break
  sleep 0.1
done
sleep 1.5  # past the page cache's lifetime
after=$(taskset -c "$CLIENT_CORES" node "$ROOT/bench/pictures/phone.mjs" "$BASE/")

field() { node -e "const r = JSON.parse(process.argv[1]); console.log(r.$2)" "$1"; }
sent=$(du -cb "$COVERS"/cover-*.jpg | tail -1 | cut -f1)
echo "covers as sent: 10 JPEG 1200x630, $sent bytes in all"
for when in onArrival scrolled; do
  b=$(field "$before" "$when.bytes")
  a=$(field "$after" "$when.bytes")
  echo "$when: before $b bytes ($(field "$before" "$when.images") uploads), after $a bytes" \
    "($(field "$after" "$when.images") uploads), before/after $(ratio "$b" "$a")"
done
echo "after, files loaded: $(field "$after" "chosen.join(' ')")"
