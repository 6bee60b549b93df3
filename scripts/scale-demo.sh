#!/usr/bin/env bash
# Starts N instances of the service on consecutive ports and nginx in front of them on
# loopback, with deploy/nginx/zorvane.conf as its configuration; Ctrl-C stops them all.
#
#   bash scripts/scale-demo.sh N
#
# FIRST_PORT (default 8093) is the first instance's port, PROXY_PORT (default 8090) the one
# nginx listens on, ZORVANE_BINARY (default build/zorvane) the service. The instances run in
# the project root and inherit the environment (WHISPER_MODEL and the rest). nginx runs from
# a scratch directory of its own, which also holds its access log; it is not the system's.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: bash scripts/scale-demo.sh N   (N instances, at least 1)" >&2; exit 2; }
(($# == 1)) && [[ $1 =~ ^[1-9][0-9]*$ ]] || usage
readonly COUNT=$1 FIRST_PORT=${FIRST_PORT:-8093} PROXY_PORT=${PROXY_PORT:-8090}
binary=$(realpath "${ZORVANE_BINARY:-build/zorvane}")
nginx=$(PATH=$PATH:/usr/sbin:/sbin command -v nginx) ||
  { echo "scale-demo: nginx is not installed (apt-get install nginx-light)" >&2; exit 1; }
[[ -x $binary ]] || { echo "scale-demo: no service binary $binary (bash scripts/build.sh)" >&2; exit 1; }

say() { printf 'scale-demo: %s\n' "$*"; }

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-scale-demo.XXXXXX")
# nginx's workers, unprivileged when it is started as root, must reach it.
chmod 0755 "$run_dir"
pids=()
stop_all() {
  trap - INT TERM EXIT
  ((${#pids[@]})) && kill -TERM "${pids[@]}" 2>/dev/null || true
  wait
  rm -rf "$run_dir"
  say "stopped"
  exit 0
}
trap stop_all INT TERM EXIT

# The shipped snippet, with its upstream servers replaced by the N local instances and its
# listen lines by one on loopback; the server options stay as shipped.
awk -v count="$COUNT" -v first="$FIRST_PORT" -v proxy="$PROXY_PORT" '
  /^upstream zorvane/ { upstream = 1 }
  upstream && /^}/ { upstream = 0 }
  upstream && $1 == "server" {
    if (!servers++) {
      options = $0
      sub(/^[ \t]*server[ \t]+[^ \t;]+/, "", options)
      for (i = 0; i < count; i++) printf "    server 127.0.0.1:%d%s\n", first + i, options
    }
    next
  }
  upstream && $1 == "#server" { next }
  $1 == "listen" { if (!listens++) print "    listen 127.0.0.1:" proxy ";"; next }
  { print }
' deploy/nginx/zorvane.conf >"$run_dir/zorvane.conf"

# Started as root, nginx's workers drop to an unprivileged user; Debian has no group "nobody".
workers_user=
((EUID == 0)) && workers_user="user nobody nogroup;"
cat >"$run_dir/nginx.conf" <<EOF
$workers_user
daemon off;
pid $run_dir/nginx.pid;
error_log $run_dir/error.log notice;
worker_processes 2;
events { worker_connections 1024; }
http {
    log_format demo '\$msec \$request_method \$uri \$status "\$upstream_addr" "\$upstream_status" "\$upstream_bytes_sent" \$http_x_request_id';
    access_log $run_dir/access.log demo;
    client_body_temp_path $run_dir/client_body;
    proxy_temp_path $run_dir/proxy;
    fastcgi_temp_path $run_dir/fastcgi;
    uwsgi_temp_path $run_dir/uwsgi;
    scgi_temp_path $run_dir/scgi;
    include $run_dir/zorvane.conf;
}
EOF
"$nginx" -t -q -p "$run_dir" -c "$run_dir/nginx.conf" -e "$run_dir/error.log" ||
  { cat "$run_dir/error.log" >&2; exit 1; }

for ((i = 0; i < COUNT; i++)); do
  port=$((FIRST_PORT + i))
  PORT=$port "$binary" >"$run_dir/instance-$((i + 1)).out" 2>"$run_dir/instance-$((i + 1)).log" &
  pids+=($!)
  say "instance $((i + 1)) on port $port (pid $!)"
done
"$nginx" -p "$run_dir" -c "$run_dir/nginx.conf" -e "$run_dir/error.log" &
nginx_pid=$!
pids+=("$nginx_pid")
say "nginx on http://127.0.0.1:$PROXY_PORT (pid $nginx_pid)"
say "access log $run_dir/access.log"

for port in $(seq "$FIRST_PORT" $((FIRST_PORT + COUNT - 1))) "$PROXY_PORT"; do
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
done
say "ready: curl http://127.0.0.1:$PROXY_PORT/api/v1/health; Ctrl-C stops everything"
# Only nginx ending stops the demo; an instance that dies is nginx's to route around.
wait "$nginx_pid" || true
say "nginx ended; see $run_dir/error.log"
cat "$run_dir/error.log" >&2
