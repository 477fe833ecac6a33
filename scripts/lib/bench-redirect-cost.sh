# bench.sh redirect-cost [N]: instructions and heap allocations per redirect
# of one hot code over one keep-alive connection, kurzo-share beside nginx
# `return 302`, both single threaded without logs. Each side runs under
# valgrind twice (callgrind for instructions, memcheck for allocations), with
# N (default 10000) and with no requests after the same warm-up of 500; the
# difference over N is the figure, followed by the side's top symbols.
# Valgrind's counts are not moved by the machine's load. CLOSE="0 1" adds a
# run with `Connection: close` on every request; SIDES=kurzo-share or nginx
# measures one side; KEEP=PREFIX keeps the callgrind files as PREFIX.SIDE.
# Target: 1.5 x nginx's instructions, 1 x its allocations.

cost_warm=500

# Sends Count requests for /Path on one connection, each after the last answer.
cost_client() {
  cat >"$work/cost-client.py" <<'PY'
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
}

cost_wait_port() {
  for _ in $(seq 1 400); do
    python3 -c "import socket;socket.create_connection(('127.0.0.1',$1)).close()" 2>/dev/null && return
    sleep 0.05
  done
  return 1
}

# One side under one valgrind tool: $1 tool, $2 requests, $3 close, then the
# command with PORT for its port; prints the run's total of the tool's count.
cost_run() {
  local tool=$1 count=$2 close=$3 port out pid
  shift 3
  port=$(free_port)
  out="$work/out.$tool.$count"
  rm -f "$out"*
  local cmd=("${@//PORT/$port}")
  sed "s/PORT/$port/" "$work/nginx/nginx.conf" >"$work/nginx/$port.conf"
  if [ "$tool" = callgrind ]; then
    valgrind --tool=callgrind --callgrind-out-file="$out" "${cmd[@]}" 2>"$out.err" &
  else
    valgrind --tool=memcheck --leak-check=no "${cmd[@]}" 2>"$out.err" &
  fi
  pid=$!
  bench_pids+=("$pid")
  cost_wait_port "$port"
  python3 "$work/cost-client.py" "$port" "$cost_code" "$cost_warm" 0
  python3 "$work/cost-client.py" "$port" "$cost_code" "$count" "$close"
  sleep 0.5 # the last answer's bookkeeping done before the count is taken
  kill -TERM "$pid"
  wait "$pid" || true
  if [ "$tool" = callgrind ]; then
    sed -n 's/^summary: //p;s/^totals: //p' "$out" | head -n1
  else
    sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$out.err" | tr -d ,
  fi
}

cost_per() { awk -v a="$1" -v b="$2" -v n="$cost_n" 'BEGIN { printf "%.1f", (a - b) / n }'; }

cost_side() { # name close command...
  local name=$1 close=$2 i1 i0 m1 m0
  shift 2
  i1=$(cost_run callgrind "$cost_n" "$close" "$@")
  cp "$work/out.callgrind.$cost_n" "$work/$name.callgrind"
  i0=$(cost_run callgrind 0 0 "$@")
  m1=$(cost_run memcheck "$cost_n" "$close" "$@")
  m0=$(cost_run memcheck 0 0 "$@")
  echo "$name: $(cost_per "$i1" "$i0") instructions, $(cost_per "$m1" "$m0") allocations per request"
  callgrind_annotate "$work/$name.callgrind" 2>/dev/null | sed -n '/^Ir/,$p' | sed -n '3,22p' >"$work/$name.top"
  cat "$work/$name.top"
  [ -n "${KEEP:-}" ] && cp "$work/$name.callgrind" "$KEEP.$name" || true
}

cost_nginx_conf() { # the hot code's nginx, PORT to be filled in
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
    location = /$cost_code { return 302 https://example.com/a; }
    location / { return 404; }
  }
}
NGX
}

section_redirect-cost() {
  cost_n=${1:-10000}
  bench_build kurzo-share
  local db="$work/cost.sqlite3" close
  cost_client
  # A link to redirect to, made on a first start without valgrind.
  bench_start_share cost-seed "$db" --log off --threads 1
  cost_code=$(curl -s "$(share_url "$addr" "https%3A%2F%2Fexample.com%2Fa")" |
    sed -n 's/.*name="shorturl" value="http:\/\/[^/]*\/\([0-9A-Za-z]*\)".*/\1/p')
  stop_share "$share_pid"
  [ -n "$cost_code" ] || { echo "no code made" >&2; exit 1; }
  cost_nginx_conf

  for close in ${CLOSE:-0}; do
    echo "== Connection: close=$close, $cost_n requests after $cost_warm of warm-up, one thread, no log"
    [ "${SIDES:-both}" = nginx ] ||
      cost_side kurzo-share "$close" "$(share_bin)" --listen 127.0.0.1:PORT --db "$db" \
        --app-key "$bench_key" --anti-forgery "$bench_tk" --log off --threads 1
    [ "${SIDES:-both}" = kurzo-share ] ||
      cost_side nginx "$close" nginx -p "$work/nginx" -c "$work/nginx/PORT.conf"
  done
}
