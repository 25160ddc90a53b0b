#!/usr/bin/env bash
# The install rules and the Debian package on this machine, as an operator
# uses them: `make install` into a staging folder; `make deb`; lintian;
# dpkg -i; systemd-analyze verify on the unit; the installed tool and server
# run from / as the velmora user against a fresh database of the test
# cluster, also behind the nginx block of deploy.md; a backup restored; the
# package upgraded over itself; a templates folder the service may not read;
# remove and purge. Whatever happens, the machine is left as it was: the trap
# purges the package, removes the user it made and drops the databases. The
# commands of docs/deploy.md that run here are marked "deploy.md" below.
#
# Needs root (dpkg); scripts/run-tests.sh provides VELMORA_BIN and the
# VELMORA_TEST_PG_* settings.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then exec sudo -n --preserve-env "$0" "$@"; fi

BUILD=$(cd "$VELMORA_BIN/.." && pwd)
ROOT=$VELMORA_ROOT
WORK=$(mktemp -d /tmp/velmora-package.XXXXXX)
chmod 755 "$WORK"
ENV_FILE=/etc/velmora/velmora.env
DB=velmora_pkg_$$
DB_RESTORED=${DB}_restored
export PGHOST=$VELMORA_TEST_PG_HOST PGPORT=$VELMORA_TEST_PG_PORT PGUSER=$VELMORA_TEST_PG_USER
export PGPASSWORD=$VELMORA_TEST_PG_PASSWORD PGDATABASE=$VELMORA_TEST_PG_DB

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }

user_existed=true  # until known, with the lock held, that it did not
installed=false
server_pid=
scheme=http  # of the server's listener
nginx_running=false

stop_nginx() {
  nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -s stop 2>/dev/null || true
  nginx_running=false
}

cleanup() {
  local status=$?
  if $nginx_running; then stop_nginx; fi
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if $installed; then dpkg --purge velmora >/dev/null 2>&1 || true; fi
  if ! $user_existed; then
    userdel velmora 2>/dev/null || true
    groupdel velmora 2>/dev/null || true
  fi
  dropdb --if-exists "$DB" >/dev/null 2>&1 || true
  dropdb --if-exists "$DB_RESTORED" >/dev/null 2>&1 || true
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT
# A signal (a ctest timeout, Ctrl-C) still runs the clean-up.
trap 'exit 143' TERM
trap 'exit 130' INT

# Waits (bounded) until the server answers on the port, or fails.
wait_for_server() {
  local port=$1
  for _ in $(seq 1 150); do
    curl -sk -o /dev/null "$scheme://127.0.0.1:$port/metrics" && return 0
    kill -0 "$server_pid" 2>/dev/null || fail "the server ended: $(cat "$WORK/server.err")"
    sleep 0.1
  done
  fail "the server did not listen on $port"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The value of KEY in the unit file.
unit_value() { sed -n "s/^$1=//p" /lib/systemd/system/velmora.service; }

set_setting() {  # KEY VALUE: the line KEY=... of the settings file
  grep -q "^$1=" "$ENV_FILE" || fail "$ENV_FILE has no line for $1"
  sed -i "s|^$1=.*|$1=$2|" "$ENV_FILE"
}

PRESET=$(basename "$BUILD")
step "make install: files under PREFIX, staged under DESTDIR"
prefix=/opt/velmora-test
make -C "$ROOT" --no-print-directory install PRESET="$PRESET" PREFIX="$prefix" \
  DESTDIR="$WORK/stage" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "make install"; }
staged=$WORK/stage$prefix
for file in bin/velmora bin/velmora-admin share/velmora/migrations/0001_initial.sql \
  share/velmora/templates/_layout.html share/velmora/web/css/style.css \
  share/velmora/velmora.env.example share/man/man8/velmora.8.gz \
  share/man/man8/velmora-admin.8.gz; do
  [[ -f $staged/$file ]] || fail "make install did not install $file"
done
[[ -x $staged/bin/velmora && -x $staged/bin/velmora-admin ]] || fail "binaries not executable"
grep -qx "TEMPLATES_DIR=$prefix/share/velmora/templates" "$staged/share/velmora/velmora.env.example" ||
  fail "the example settings do not name the installed templates"
grep -qx "STATIC_DIR=$prefix/share/velmora/web" "$staged/share/velmora/velmora.env.example" ||
  fail "the example settings do not name the installed static files"
[[ ! -e $WORK/stage/etc && ! -e $WORK/stage/lib ]] || fail "make install wrote outside PREFIX"

step "make deb"
make -C "$ROOT" --no-print-directory deb PRESET="$PRESET" >"$WORK/deb.log" 2>&1 ||
  { cat "$WORK/deb.log"; fail "make deb"; }
deb=$(tail -n 1 "$WORK/deb.log")
[[ -f $deb ]] || fail "no package built: $(cat "$WORK/deb.log")"
dpkg-deb -c "$deb" >"$WORK/contents"
dpkg-deb -f "$deb" Depends | grep -q adduser || fail "the package does not depend on adduser"
for path in ./usr/bin/velmora ./usr/bin/velmora-admin ./usr/share/velmora/migrations/0001_initial.sql \
  ./usr/share/velmora/templates/_layout.html ./usr/share/velmora/web/css/style.css \
  ./etc/velmora/velmora.env ./lib/systemd/system/velmora.service \
  ./usr/share/doc/velmora/copyright ./usr/share/doc/velmora/deploy.md \
  ./usr/share/doc/velmora/theme.md \
  ./usr/share/man/man8/velmora.8.gz ./usr/share/man/man8/velmora-admin.8.gz; do
  grep -q " $path\$" "$WORK/contents" || fail "the package lacks $path"
done
# Outside /usr only the conffile and the unit.
awk '{print $6}' "$WORK/contents" | grep -v -e '^\./usr' -e '/$' |
  grep -v -x -e ./etc/velmora/velmora.env -e ./lib/systemd/system/velmora.service &&
  fail "the package has files outside /usr beyond the conffile and the unit"
[[ $(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles) == /etc/velmora/velmora.env ]] ||
  fail "the settings file is not a conffile"
grep -q '^-rw-r----- .* \./etc/velmora/velmora\.env$' "$WORK/contents" ||
  fail "the package ships the settings file readable by others"

step "lintian: no error"
lintian --tag-display-limit 0 "$deb" >"$WORK/lintian" 2>&1 || true
cat "$WORK/lintian"
grep -q '^E: ' "$WORK/lintian" && fail "lintian reports errors"

# One package test at a time on this machine, and none while install-deps.sh
# runs apt (both take dpkg's lock).
exec 9>>"${TMPDIR:-/tmp}/velmora-install-deps.$(id -u).lock"
flock -w 600 9 || fail "another dpkg user holds the lock"
dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q installed &&
  fail "a velmora package is installed already: this test would remove it"
getent passwd velmora >/dev/null || user_existed=false

step "dpkg -i"
installed=true
dpkg -i "$deb" >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "dpkg -i failed"; }
getent passwd velmora >/dev/null || fail "postinst made no velmora user"
[[ $(stat -c '%U:%G %a' "$ENV_FILE") == "root:velmora 640" ]] ||
  fail "$ENV_FILE is $(stat -c '%U:%G %a' "$ENV_FILE"), not root:velmora 640"
[[ $(stat -c '%U:%G' /var/lib/velmora/uploads) == velmora:velmora ]] ||
  fail "the media folder is not the velmora user's"
runuser -u nobody -- cat "$ENV_FILE" >/dev/null 2>&1 && fail "other users can read $ENV_FILE"
grep -qx 'TEMPLATES_DIR=/usr/share/velmora/templates' "$ENV_FILE" || fail "TEMPLATES_DIR"
grep -qx 'STATIC_DIR=/usr/share/velmora/web' "$ENV_FILE" || fail "STATIC_DIR"
grep -qx 'MEDIA_DIR=/var/lib/velmora/uploads' "$ENV_FILE" || fail "MEDIA_DIR"
grep -qx 'THEME_DIR=/etc/velmora/theme' "$ENV_FILE" || fail "THEME_DIR"
[[ -d /etc/velmora/theme && -z $(ls -A /etc/velmora/theme) ]] ||
  fail "postinst made no empty theme folder"

step "systemd-analyze verify"
# It exits 0 on an unknown key, so any word from it fails the test.
verified=$(systemd-analyze verify /lib/systemd/system/velmora.service 2>&1) ||
  fail "systemd-analyze verify refuses the unit: $verified"
[[ -z $verified ]] || fail "systemd-analyze verify: $verified"
[[ $(unit_value User) == velmora ]] || fail "the unit does not run as velmora"

step "settings, database, account (deploy.md)"
createdb "$DB"
port=$(free_port)
set_setting APP_PORT "$port"
set_setting DB_HOST "$PGHOST"
set_setting DB_PORT "$PGPORT"
set_setting DB_NAME "$DB"
set_setting DB_USER "$PGUSER"
set_setting DB_PASSWORD "$PGPASSWORD"
set_setting JWT_SECRET_KEY "$(openssl rand -hex 32)"
set_setting BASIC_AUTH_PASSWORD "$(openssl rand -hex 16)"
# deploy.md: a server started before the migrations ends with the line that
# names the command.
# shellcheck disable=SC2046  # ExecStart is a command line
early=$(cd / && timeout 20 runuser -u velmora -- $(unit_value ExecStart) 2>&1 >/dev/null) &&
  fail "the server started on a database without the migrations"
grep -q 'database schema is at 0, this server needs [0-9]*: run velmora-admin migrate$' \
  <<<"$early" || fail "a server on an empty database said: $early"
# deploy.md: the migrations, as the service's user, from anywhere.
migrated=$(cd / && runuser -u velmora -- velmora-admin -config "$ENV_FILE" migrate) ||
  fail "velmora-admin migrate failed"
grep -q '^applied 0001_initial$' <<<"$migrated" || fail "migrate printed: $migrated"
(cd / && runuser -u velmora -- velmora-admin -config "$ENV_FILE" migrate -status) |
  grep -qx '0 pending' || fail "migrate -status lists pending migrations after migrate"
# deploy.md: the author's account (the password on standard input).
printf 'a-long-password\n' | (cd / && runuser -u velmora -- velmora-admin -config "$ENV_FILE" \
  create-user author) >/dev/null || fail "velmora-admin create-user failed"
psql -q -d "$DB" -c "INSERT INTO article (url, title, publish_time, text, preview_text, is_active)
  VALUES ('packaged', 'Packaged', now(), '<p>Installed.</p>', 'From the package', true)" ||
  fail "seeding an article failed"

# The unit's own command line, user, group and folder, without new
# privileges, as systemd would run it; the process id is the server's.
start_server() {
  local exec_start workdir
  exec_start=$(unit_value ExecStart)
  workdir=$(unit_value WorkingDirectory)
  # shellcheck disable=SC2086  # ExecStart is a command line
  (cd "$workdir" && exec setpriv --reuid="$(unit_value User)" --regid="$(unit_value Group)" \
    --init-groups --no-new-privs -- $exec_start) >"$WORK/server.out" 2>"$WORK/server.err" &
  server_pid=$!
  wait_for_server "$port"
}
# SIGTERM, as systemctl stop sends it; the unit stops cleanly when the
# server exits 0 or dies of that signal (143), and fails on anything else.
stop_server() {
  local status=0
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || status=$?
  server_pid=
  [[ $status == 0 || $status == 143 ]] ||
    fail "the server ended with status $status on SIGTERM: $(tail -n 3 "$WORK/server.err")"
}

step "the installed server, from /, as velmora"
start_server
[[ $(ps -o user= -p "$server_pid") == velmora ]] || fail "the server does not run as velmora"
page=$(curl -s -w '\n%{http_code}' "http://127.0.0.1:$port/")
[[ ${page##*$'\n'} == 200 ]] || fail "the main page answered ${page##*$'\n'}"
grep -q 'Packaged' <<<"$page" || fail "the main page does not show the article"
[[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/article/packaged") == 200 ]] ||
  fail "the article page does not answer 200"
curl -s "http://127.0.0.1:$port/css/style.css" | cmp -s - /usr/share/velmora/web/css/style.css ||
  fail "the stylesheet is not the installed one"
grep -q 'failed to load views' "$WORK/server.err" && fail "the server found no templates"

step "the nginx block of deploy.md in front of it"
# The block as written, on a free port and with a certificate made here.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=blog.example \
  -addext subjectAltName=DNS:blog.example -keyout "$WORK/key.pem" -out "$WORK/cert.pem" \
  2>/dev/null
proxy_port=$(free_port)
mkdir -p "$WORK/nginx/tmp"
chmod 1777 "$WORK/nginx/tmp"
{
  echo "pid $WORK/nginx/nginx.pid; error_log $WORK/nginx/error.log; events {}"
  echo "http { access_log off; client_body_temp_path $WORK/nginx/tmp; proxy_temp_path $WORK/nginx/tmp;"
  # shellcheck disable=SC2016  # backquotes, not an expansion
  sed -n '/^```nginx$/,/^```$/p' "$ROOT/docs/deploy.md" | sed '1d;$d' |
    sed -e "s|listen 443 ssl|listen 127.0.0.1:$proxy_port ssl|" \
      -e "s|127.0.0.1:8080|127.0.0.1:$port|" \
      -e "s|/etc/velmora/tls/fullchain.pem|$WORK/cert.pem|" \
      -e "s|/etc/velmora/tls/privkey.pem|$WORK/key.pem|"
  echo "}"
} >"$WORK/nginx/nginx.conf"
grep -q "127.0.0.1:$port" "$WORK/nginx/nginx.conf" || fail "deploy.md has no nginx block to test"
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" || fail "nginx refuses the block of deploy.md"
nginx_running=true
proxied=$(curl -s --cacert "$WORK/cert.pem" --resolve "blog.example:$proxy_port:127.0.0.1" \
  -w '\n%{http_code}' "https://blog.example:$proxy_port/article/packaged")
[[ ${proxied##*$'\n'} == 200 ]] || fail "through nginx the article answered ${proxied##*$'\n'}"
grep -q 'Installed.' <<<"$proxied" || fail "through nginx the article page lacks its text"
stop_nginx

step "backup and restore (deploy.md)"
pg_dump -Fc -d "$DB" -f "$WORK/velmora.dump"
createdb "$DB_RESTORED"
pg_restore --no-owner -d "$DB_RESTORED" "$WORK/velmora.dump"
[[ $(psql -tA -d "$DB_RESTORED" -c "SELECT title FROM article") == Packaged ]] ||
  fail "the restored database lacks the article"

step "upgrade: the same package again keeps the edited settings (deploy.md)"
# deploy.md: the new version's migrations from the package, not installed.
dpkg-deb -x "$deb" "$WORK/velmora-new"
new_admin=$WORK/velmora-new/usr/bin/velmora-admin
again=$(cd / && runuser -u velmora -- "$new_admin" -config "$ENV_FILE" migrate) ||
  fail "migrate from the extracted package failed"
grep -qx 'nothing to apply' <<<"$again" || fail "migrate from the extracted package: $again"
stop_server
# The operator's theme survives the upgrade and is served after it.
mkdir -p /etc/velmora/theme/web
echo 'own theme file' >/etc/velmora/theme/web/own.txt
dpkg -i "$deb" >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "the upgrade failed"; }
[[ $(cat /etc/velmora/theme/web/own.txt) == 'own theme file' ]] ||
  fail "the upgrade lost the theme folder's files"
grep -qx "DB_NAME=$DB" "$ENV_FILE" || fail "the upgrade replaced the edited settings"
[[ $(stat -c '%U:%G %a' "$ENV_FILE") == "root:velmora 640" ]] || fail "the upgrade reset $ENV_FILE"
again=$(cd / && runuser -u velmora -- velmora-admin -config "$ENV_FILE" migrate) ||
  fail "migrate after the upgrade failed"
grep -qx 'nothing to apply' <<<"$again" || fail "migrate after the same package again: $again"
start_server
[[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/") == 200 ]] ||
  fail "the upgraded server does not serve"
[[ $(curl -s "http://127.0.0.1:$port/own.txt") == 'own theme file' ]] ||
  fail "the upgraded server does not serve the theme's file"
stop_server

step "a templates folder the service may not read: the warning, and pages answer 500"
install -d -m 0700 "$WORK/private-templates"
cp -r /usr/share/velmora/templates/. "$WORK/private-templates"
set_setting TEMPLATES_DIR "$WORK/private-templates"
start_server
grep -q '^failed to load views: .*ermission denied' "$WORK/server.err" ||
  fail "no warning for an unreadable templates folder: $(cat "$WORK/server.err")"
[[ $(curl -s -w ' %{http_code}' "http://127.0.0.1:$port/") == 'Internal Server Error 500' ]] ||
  fail "pages do not answer 500 without their templates"
[[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/css/style.css") == 200 ]] ||
  fail "static files stop without the templates"
stop_server
set_setting TEMPLATES_DIR /usr/share/velmora/templates

step "HTTPS from the settings of deploy.md, and the unit's ExecReload takes a new certificate"
# Two pairs for the same name; the second replaces the first on reload.
install -d -m 0750 -g velmora "$WORK/tls"
for pair in old new; do
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=blog.example $pair" \
    -addext subjectAltName=DNS:blog.example -keyout "$WORK/$pair.key" -out "$WORK/$pair.pem" \
    2>/dev/null
done
place_pair() {  # old|new: where TLS_CERT_FILE and TLS_KEY_FILE point, readable by velmora
  install -m 0640 -g velmora "$WORK/$1.pem" "$WORK/tls/fullchain.pem"
  install -m 0640 -g velmora "$WORK/$1.key" "$WORK/tls/privkey.pem"
}
# The certificate a new handshake gets, as its subject.
served_subject() {
  openssl s_client -connect "127.0.0.1:$port" -servername blog.example </dev/null 2>/dev/null |
    openssl x509 -noout -subject 2>/dev/null
}
place_pair old
set_setting TLS_CERT_FILE "$WORK/tls/fullchain.pem"
set_setting TLS_KEY_FILE "$WORK/tls/privkey.pem"
scheme=https
start_server
[[ $(curl -s -o /dev/null -w '%{http_code}' --cacert "$WORK/old.pem" \
  --resolve "blog.example:$port:127.0.0.1" "https://blog.example:$port/") == 200 ]] ||
  fail "the installed server does not serve HTTPS"
place_pair new
# systemctl reload runs ExecReload as the unit's user, with $MAINPID the server.
reload=$(unit_value ExecReload)
# shellcheck disable=SC2086  # ExecReload is a command line
setpriv --reuid="$(unit_value User)" --regid="$(unit_value Group)" --init-groups \
  -- ${reload//\$MAINPID/$server_pid} || fail "ExecReload failed"
for _ in $(seq 1 100); do
  [[ $(served_subject) == *'blog.example new'* ]] && break
  sleep 0.1
done
[[ $(served_subject) == *'blog.example new'* ]] || fail "ExecReload did not bring the new certificate"
kill -0 "$server_pid" || fail "the server ended on ExecReload"
stop_server
scheme=http
set_setting TLS_CERT_FILE ""
set_setting TLS_KEY_FILE ""

step "remove keeps the settings and the media (deploy.md)"
dpkg --remove velmora >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "remove failed"; }
[[ ! -e /usr/bin/velmora ]] || fail "remove left the binary"
grep -qx "DB_NAME=$DB" "$ENV_FILE" || fail "remove did not keep the settings"
[[ -d /var/lib/velmora/uploads ]] || fail "remove did not keep the media folder"

step "purge: nothing left but the system user (deploy.md)"
dpkg --purge velmora >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "purge failed"; }
left=$(find /etc /lib /usr /var /opt -xdev -name '*velmora*' -not -path '/var/log/*' 2>/dev/null || true)
[[ -z $left ]] || fail "purge left: $left"
getent passwd velmora >/dev/null || fail "purge removed the system user (Debian keeps it)"
echo "package test passed"
