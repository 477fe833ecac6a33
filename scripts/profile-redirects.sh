#!/usr/bin/env bash
# Instructions and heap allocations per redirect of one hot code over one
# keep-alive connection, kurzo-share beside nginx `return 302`, both single
# threaded without logs. Each side runs under valgrind twice, with N and with
# no requests after the same warm-up; the difference over N is the figure.
#   scripts/profile-redirects.sh [BUILD_DIR] [N]   (default build, 10000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
n=${2:-10000}
warm=500
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
key=0123456789abcdef0123456789abcdef
tk=1234

# Sends Count requests for /Path on one connection, each after the last answer.
cat >"$work/client.py" <<'PY'
import socket, sys
port, path, count, close = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
req = f"GET /{path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
creq = f"GET /{path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode()
s = None
buf = b""
for _ in range(count):
    if s is None:
        s = socket.create_connection(("127.0.0.1", port)); buf = b""
    s.sendall(creq if close else req)
    while b"\r\n\r\n" not in buf:
        buf += s.recv(65536)
    head, _, buf = buf.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(buf) < length:
        buf += s.recv(65536)
    buf = buf[length:]
    if close:
        s.close(); s = None
PY

wait_port() { for _ in $(seq 1 400); do python3 -c "import socket;socket.create_connection(('127.0.0.1',$1)).close()" 2>/dev/null && return; sleep 0.05; done; return 1; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# One side under one valgrind tool: $1 tool, $2 requests, $3 close, then the command.
run() {
  local tool=$1 count=$2 close=$3; shift 3
  local port; port=$(free_port)
  local out="$work/out.$tool.$count"
  rm -f "$out"*
  local cmd=("${@//PORT/$port}")
  sed "s/PORT/$port/" "$work/nginx/nginx.conf" >"$work/nginx/$port.conf"
  if [ "$tool" = callgrind ]; then
    valgrind --tool=callgrind --callgrind-out-file="$out" "${cmd[@]}" 2>"$out.err" &
  else
    valgrind --tool=memcheck --leak-check=no "${cmd[@]}" 2>"$out.err" &
  fi
  local pid=$!
  wait_port "$port"
  python3 "$work/client.py" "$port" "$code" "$warm" 0
  python3 "$work/client.py" "$port" "$code" "$count" "$close"
  sleep 0.5
  kill -TERM "$pid"; wait "$pid" || true
  if [ "$tool" = callgrind ]; then
    sed -n 's/^summary: //p;s/^totals: //p' "$out" | head -n1
  else
    sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$out.err" | tr -d ,
  fi
}

per() { awk -v a="$1" -v b="$2" -v n="$n" 'BEGIN { printf "%.1f", (a - b) / n }'; }

side() { # name close command...
  local name=$1 close=$2; shift 2
  local i1 i0 m1 m0
  i1=$(run callgrind "$n" "$close" "$@"); cp "$work/out.callgrind.$n" "$work/$name.callgrind"
  i0=$(run callgrind 0 0 "$@")
  m1=$(run memcheck "$n" "$close" "$@")
  m0=$(run memcheck 0 0 "$@")
  echo "$name: $(per "$i1" "$i0") instructions, $(per "$m1" "$m0") allocations per request"
  callgrind_annotate "$work/$name.callgrind" 2>/dev/null | sed -n '/^Ir/,$p' | sed -n '3,22p' >"$work/$name.top"
  cat "$work/$name.top"
  [ -n "${KEEP:-}" ] && cp "$work/$name.callgrind" "$KEEP.$name" || true
}

# A link to redirect to, made on a first start without valgrind.
db="$work/links.sqlite3"
port=$(free_port)
"$build/share/kurzo-share" --listen 127.0.0.1:$port --db "$db" --app-key $key --anti-forgery $tk --log off --threads 1 &
pid=$!
wait_port "$port"
code=$(curl -s "http://127.0.0.1:$port/index.php?c=share&a=index&title=&url=https%3A%2F%2Fexample.com%2Fa&appkey=$key&site=&pic=&g_tk=$tk" |
  sed -n 's/.*name="shorturl" value="http:\/\/[^/]*\/\([0-9A-Za-z]*\)".*/\1/p')
kill -TERM $pid; wait $pid || true
[ -n "$code" ] || { echo "no code made" >&2; exit 1; }

mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<NGX
worker_processes 1;
master_process off;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:PORT;
    location = /$code { return 302 https://example.com/a; }
    location / { return 404; }
  }
}
NGX

for close in ${CLOSE:-0}; do
  echo "== Connection: close=$close, $n requests"
  [ "${SIDES:-both}" = nginx ] ||
    side kurzo-share "$close" "$build/share/kurzo-share" --listen 127.0.0.1:PORT --db "$db" --app-key $key --anti-forgery $tk --log off --threads 1
  [ "${SIDES:-both}" = kurzo-share ] ||
    side nginx "$close" nginx -p "$work/nginx" -c "$work/nginx/PORT.conf"
done
