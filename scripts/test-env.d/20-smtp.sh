# shellcheck shell=bash
# Sourced by scripts/run-tests.sh: starts the SMTP peer (tests/smtp/peer.js) on
# 127.0.0.1 with STARTTLS on a certificate from a CA made here, and exports
#   VELMORA_TEST_SMTP_PORT      the peer's port
#   VELMORA_TEST_SMTP_CA        the CA certificate (PEM) that the client must trust
#   VELMORA_TEST_SMTP_USER      the one account that AUTH LOGIN accepts
#   VELMORA_TEST_SMTP_PASSWORD  its password
#   VELMORA_TEST_SMTP_SPOOL     where each message lands as <recipient>.eml,
#                               with its envelope in <recipient>.json, and
#                               stays as <recipient>.<n>.eml, n counting from 1
# When the peer cannot start, nothing is exported and the SMTP suite fails,
# saying which variable is missing; the other suites still run.

velmora_smtp_setup() {
  local peer_dir=$VELMORA_ROOT/tests/smtp
  local dir=$TEST_TMP/smtp
  mkdir -p "$dir/spool"

  npm_once tests/smtp smtp-server || return 1

  # A private CA and a server certificate for localhost and 127.0.0.1.
  if ! {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
      -subj "/CN=Velmora SMTP test CA" -keyout "$dir/ca.key" -out "$dir/ca.pem" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" &&
      openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -subj "/CN=localhost" -keyout "$dir/server.key" -out "$dir/server.csr" &&
      printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
        "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$dir/server.ext" &&
      openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
        -set_serial "0x$(openssl rand -hex 8)" -days 2 -extfile "$dir/server.ext" \
        -out "$dir/server.pem"
  } >"$dir/openssl.log" 2>&1; then
    echo "20-smtp.sh: making the test certificates failed:" >&2
    cat "$dir/openssl.log" >&2
    return 1
  fi

  local user=mailer@velmora.test
  local password='T3st-p@ss:word'
  node "$peer_dir/peer.js" --cert "$dir/server.pem" --key "$dir/server.key" \
    --user "$user" --password "$password" --spool "$dir/spool" \
    --port-file "$dir/port" >"$dir/peer.log" 2>&1 &
  local pid=$!
  add_cleanup "kill $pid 2>/dev/null; wait $pid 2>/dev/null"

  local i
  for ((i = 0; i < 100; i++)); do
    [[ -s $dir/port ]] && break
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [[ ! -s $dir/port ]]; then
    echo "20-smtp.sh: the SMTP peer did not start:" >&2
    cat "$dir/peer.log" >&2
    return 1
  fi

  export VELMORA_TEST_SMTP_PORT
  VELMORA_TEST_SMTP_PORT=$(<"$dir/port")
  export VELMORA_TEST_SMTP_CA=$dir/ca.pem
  export VELMORA_TEST_SMTP_USER=$user
  export VELMORA_TEST_SMTP_PASSWORD=$password
  export VELMORA_TEST_SMTP_SPOOL=$dir/spool
}

velmora_smtp_setup || echo "20-smtp.sh: SMTP peer not available; the SMTP peer tests will fail" >&2
unset -f velmora_smtp_setup
