#!/usr/bin/env bash
# A private icecast2 for the tests: icecast.sh start|stop DIR.
# Listens on 127.0.0.1 only, on a free port (the same one again when DIR already holds one, so a
# restart keeps the address); configuration, logs and pid file under DIR. As root it drops to
# nobody:nogroup through <changeowner>. The source password (with "/" and "@" in it, to exercise
# them) is kept in DIR/password.
# On start it writes DIR.env with ZENTAVO_TEST_ICECAST_HOST, ZENTAVO_TEST_ICECAST_PORT,
# ZENTAVO_TEST_ICECAST_USER, ZENTAVO_TEST_ICECAST_PASSWORD, ZENTAVO_TEST_ICECAST_DIR and
# ZENTAVO_TEST_ICECAST_SCRIPT, and waits until status-json.xsl answers.
set -uo pipefail
action=${1:?start or stop}
dir=${2:?state folder}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
pid_file=$dir/icecast.pid
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

stop() {
  if [ -f "$pid_file" ]; then
    pid=$(cat "$pid_file")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    fi
    rm -f "$pid_file"
  fi
  rm -f "$dir.env"
}

# Removes the log folder kept outside DIR (see below).
remove_logs() {
  if [ -s "$dir/logdir" ]; then
    rm -rf -- "$(cat "$dir/logdir")"
    rm -f "$dir/logdir" "$dir/log"
  fi
}

case "$action" in
  stop) stop; remove_logs; exit 0 ;;
  start) ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac

command -v icecast2 >/dev/null || { echo "icecast: icecast2 is not installed" >&2; exit 1; }
command -v curl >/dev/null || { echo "icecast: curl is not installed" >&2; exit 1; }
stop

port_free() {
  /usr/bin/python3 - "$1" <<'PY'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
PY
}

port=""
if [ -s "$dir/port" ]; then
  port=$(cat "$dir/port")
  port_free "$port" || port=""
fi
if [ -z "$port" ]; then
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi
echo "$port" > "$dir/port"
if [ ! -s "$dir/password" ]; then
  (umask 077; printf 's3cr@t/%s' "$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')" > "$dir/password")
fi
password=$(cat "$dir/password")
admin_password=$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')

security=""
logdir=$dir/log
if [ "$(id -u)" = 0 ]; then
  # The server writes its logs as nobody, who may not reach into DIR (a private temporary folder):
  # they go to a folder of their own under /tmp, linked from DIR/log and removed on stop.
  if [ -s "$dir/logdir" ] && [ -d "$(cat "$dir/logdir")" ]; then
    logdir=$(cat "$dir/logdir")
  else
    rm -rf -- "$dir/log"
    logdir=$(mktemp -d /tmp/zentavo-icecast-log.XXXXXX)
    echo "$logdir" > "$dir/logdir"
    ln -sfn "$logdir" "$dir/log"
  fi
  chown nobody:nogroup "$logdir"
  security="<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>"
fi

(umask 077; cat > "$dir/icecast.xml" <<XML
<icecast>
  <location>test</location>
  <admin>test@localhost</admin>
  <hostname>127.0.0.1</hostname>
  <limits>
    <clients>32</clients>
    <sources>8</sources>
    <queue-size>524288</queue-size>
    <client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout>
    <burst-size>65535</burst-size>
  </limits>
  <authentication>
    <source-password>$password</source-password>
    <relay-password>$admin_password</relay-password>
    <admin-user>admin</admin-user>
    <admin-password>$admin_password</admin-password>
  </authentication>
  <listen-socket>
    <port>$port</port>
    <bind-address>127.0.0.1</bind-address>
  </listen-socket>
  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>$logdir</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>3</loglevel>
  </logging>
  $security
</icecast>
XML
)
mkdir -p "$logdir"

# Waits up to 30 s for the server to answer. A server that ends at once (a restart on the same
# port can find it still held for a moment by the sockets of the one before) is started again.
up=0
deadline=$(( $(date +%s) + 30 ))
while [ "$up" != 1 ] && [ "$(date +%s)" -lt "$deadline" ]; do
  icecast2 -c "$dir/icecast.xml" > "$dir/server.out" 2>&1 < /dev/null &
  server=$!
  echo "$server" > "$pid_file"
  while [ "$(date +%s)" -lt "$deadline" ]; do
    if curl -sf --max-time 1 "http://127.0.0.1:$port/status-json.xsl" > /dev/null 2>&1; then up=1; break; fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  [ "$up" = 1 ] || { kill -0 "$server" 2>/dev/null || sleep 0.5; }
done
if [ "$up" != 1 ]; then
  echo "icecast: the server did not start on port $port; its output:" >&2
  cat "$dir/server.out" >&2
  tail -5 "$logdir/error.log" >&2 2>/dev/null
  stop
  exit 1
fi
cat > "$dir.env" <<ENV
ZENTAVO_TEST_ICECAST_HOST=127.0.0.1
ZENTAVO_TEST_ICECAST_PORT=$port
ZENTAVO_TEST_ICECAST_USER=source
ZENTAVO_TEST_ICECAST_PASSWORD=$password
ZENTAVO_TEST_ICECAST_DIR=$dir
ZENTAVO_TEST_ICECAST_SCRIPT=$script
ENV
exit 0
