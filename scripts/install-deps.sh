#!/usr/bin/env bash
# Installs the Debian packages that a task needs, only those that are missing.
# Usage: scripts/install-deps.sh GROUP...   (groups: build run test check bench fuzz soak deb images)
set -euo pipefail

declare -A GROUPS_PKGS=(
  [build]="g++ cmake ninja-build pkg-config make libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-context1.81-dev libssl-dev libpq-dev libcrypt-dev zlib1g-dev libbrotli-dev libxxhash-dev libgtest-dev libgmock-dev libbenchmark-dev libcmark-gfm-dev libcmark-gfm-extensions-dev libvips-dev"
  [run]="postgresql-15 postgresql-client-15 openssl util-linux"
  [test]="postgresql-15 postgresql-client-15 openssl chromium nodejs curl python3 procps wrk python3-feedparser libxml2-utils dpkg-dev file lintian systemd adduser nginx default-jre-headless testssl.sh libvips-tools libimage-exiftool-perl"
  # make check: clang-tidy 19 reads the C++23 library of g++ 12 (14 cannot),
  # clang-format 14 is the formatter the tree is kept in
  [check]="clang-tidy-19 clang-format-14 python3"
  [bench]="wrk nginx util-linux curl"
  [fuzz]="clang-19 libclang-rt-19-dev llvm-19 slowhttptest"
  [deb]="dpkg-dev file"
  # encoders that common/image/testdata/make.sh makes the sample images with
  [images]="netpbm libjpeg-turbo-progs webp libavif-bin"
  [soak]="slowhttptest postgresql-15 postgresql-client-15 curl python3 procps iproute2 util-linux nginx"
)

wanted=()
for group in "$@"; do
  pkgs="${GROUPS_PKGS[$group]:-}"
  if [[ -z "$pkgs" ]]; then
    echo "install-deps: unknown group '$group'" >&2
    exit 2
  fi
  for pkg in $pkgs; do wanted+=("$pkg"); done
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    # nodejs may come from another source that already ships npm; accept a working node.
    if [[ "$pkg" == nodejs ]] && command -v node >/dev/null && command -v npm >/dev/null; then
      continue
    fi
    missing+=("$pkg")
  fi
done
# A Debian nodejs lacks npm, which the test peers are installed with.
if printf '%s\n' "${wanted[@]}" | grep -qx nodejs && ! command -v npm >/dev/null; then
  missing+=(npm)
fi

[[ ${#missing[@]} -eq 0 ]] && exit 0

# Several make targets may call this at once; let one of them install at a
# time (apt would refuse the others).
exec 9>>"${TMPDIR:-/tmp}/velmora-install-deps.$(id -u).lock"
flock 9
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
