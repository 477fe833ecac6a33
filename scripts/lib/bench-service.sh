# bench.sh service [SECONDS]: kurzo-share under load, SECONDS (default 10) of
# wrk a run.
#   1. kurzo-share vs nginx answering the same 1000 codes with a fixed 302
#      (anything else 404), side by side in one run: the same wrk settings,
#      the same number of workers (WORKERS, default one per core: kurzo-share
#      --threads, nginx worker_processes) and the same logging (one line per
#      request to a file, written in batches at most 50 ms apart; then both
#      without logs: kurzo-share --log off, nginx access_log off); the middle
#      of RUNS (default 3) runs, the two taking turns
#   2. a fresh kurzo-share at 64 connections: redirects, then new links
#      (wrk's latency percentiles), and its memory afterwards
#   3. 10,000 idle connections: memory, and how long /healthz takes meanwhile
#   4. start to first answer
# WRK_THREADS (default 4) load threads: wrk -t2 held nginx below what it
# serves, -t4 and -t6 gave it the same. SERVICE_PARTS picks parts (default
# "vs load idle start"); each figure has the load average (uptime) beside it.

service_nginx() { # codes-file long-link logs(file/off) -> sets nginx_port, nginx_pid
  nginx_port=$(free_port)
  mkdir -p "$work/nginx"
  local access="access_log $work/nginx/access.log combined buffer=64k flush=50ms;"
  [ "$3" = off ] && access="access_log off;"
  cat >"$work/nginx/nginx.conf" <<NGX
worker_processes $workers;
worker_rlimit_nofile 16384;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 8192; }
http {
  $access
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
$(awk -v l="$2" '{ print "    location = /" $0 " { return 302 " l "; }" }' "$1")
    location / { return 404; }
  }
}
NGX
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  bench_pids+=($!)
  for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.05; done
}

run_wrk() { # connections codes-file close(0/1) url -> "requests/s p99_ms errors load"
  KURZO_CODES=$2 KURZO_CLOSE=$3 wrk -t"$wrk_threads" -c"$1" -d"${seconds}s" --latency -s "$root/bench/wrk/redirects.lua" "$4" \
    >"$work/wrk.txt" 2>&1 || true
  python3 - "$work/wrk.txt" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", t).group(1))
m = re.search(r"99%\s+([\d.]+)(us|ms|s)", t)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
errs = 0
e = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", t)
if e: errs += sum(int(x) for x in e.groups())
load = open("/proc/loadavg").read().split()[0]
print(f"{rps:.0f} {p99:.2f} {errs} {load}")
PY
}

service_vs_nginx() { # logs: file or off
  local long="https://www.example.com/some/very/long/address?with=a&query=1" i logs=$1 logFlag
  logFlag="$work/vs-requests.log"
  [ "$logs" = off ] && logFlag=off
  # wrk's connections all come from 127.0.0.1: its share is the whole cap here.
  bench_start_share "vs-$logs" "$work/vs-$logs.sqlite3" --threads "$workers" --log "$logFlag" \
    --max-connections-per-address 20000
  local share=$addr vsPid=$share_pid
  bench_seed "$share" vs >"$work/codes"
  [ "$(wc -l <"$work/codes")" -eq 1000 ] || { echo "service: seeding failed" >&2; exit 1; }
  for i in $(seq 1 1000); do echo "NoSuc$(printf '%02d' $((i % 100)))"; done >"$work/unknown"
  service_nginx "$work/codes" "$long" "$logs"
  ulimit -n 65536 2>/dev/null || true

  if [ "$logs" = off ]; then
    echo "== 1. kurzo-share vs nginx, $workers workers each, neither logging (--log off, access_log off);"
  else
    echo "== 1. kurzo-share vs nginx, $workers workers each, both logging every request to a file;"
  fi
  echo "     wrk -t$wrk_threads -d${seconds}s, middle of ${RUNS:-3} runs"
  local kind conns codes close target k_rps k_p99 k_err k_load n_rps n_p99 n_err n_load
  while read -r kind conns codes close target; do
    : >"$work/k"; : >"$work/n"
    for _ in $(seq 1 "${RUNS:-3}"); do
      run_wrk "$conns" "$work/$codes" "$close" "http://$share" >>"$work/k"
      run_wrk "$conns" "$work/$codes" "$close" "http://127.0.0.1:$nginx_port" >>"$work/n"
    done
    read -r k_rps k_p99 k_err k_load < <(middle <"$work/k")
    read -r n_rps n_p99 n_err n_load < <(middle <"$work/n")
    echo "$kind: kurzo-share ${k_rps}/s p99 ${k_p99} ms errors ${k_err} (load ${k_load}) | nginx ${n_rps}/s p99 ${n_p99} ms errors ${n_err} (load ${n_load})"
    echo "$kind: throughput ratio $(ratio "$k_rps" "$n_rps") (target >= $target), p99 ratio $(ratio "$k_p99" "$n_p99") (target <= 1)"
    echo "  all runs (rps p99 errors load): kurzo-share $(tr '\n' ';' <"$work/k") nginx $(tr '\n' ';' <"$work/n")"
  done <<'ROWS'
redirects-c64 64 codes 0 0.9
redirects-c1024 1024 codes 0 0.9
redirects-c4096 4096 codes 0 0.9
redirects-close-c64 64 codes 1 0.8
404s-c64 64 unknown 0 0.9
ROWS
  kill "$vsPid" "$nginx_pid" 2>/dev/null || true
  wait "$vsPid" "$nginx_pid" 2>/dev/null || true
  echo
}

service_load() {
  bench_start_share load "$work/load.sqlite3" --max-connections-per-address 20000
  bench_seed "$addr" load >"$work/load-codes"
  [ "$(wc -l <"$work/load-codes")" -eq 1000 ] || { echo "service: seeding failed" >&2; exit 1; }
  echo "== 2. redirects: wrk -t$wrk_threads -c64 -d${seconds}s on http://$addr/CODE (1000 codes)"
  KURZO_CODES="$work/load-codes" wrk -t"$wrk_threads" -c64 -d"${seconds}s" --latency -s "$root/bench/wrk/redirects.lua" "http://$addr"
  echo
  echo "== 2. new links: wrk -t$wrk_threads -c64 -d${seconds}s, a new long link each request (load $(cut -d' ' -f1 /proc/loadavg))"
  KURZO_APP_KEY=$bench_key KURZO_G_TK=$bench_tk wrk -t"$wrk_threads" -c64 -d"${seconds}s" --latency -s "$root/bench/wrk/shorten.lua" "http://$addr"
  echo
  local status="/proc/$share_pid/status"
  echo "service memory after the load: VmRSS $(awk '/^VmRSS/ { print $2 }' "$status") KiB, VmHWM $(awk '/^VmHWM/ { print $2 }' "$status") KiB"
  echo "service errors logged: $(grep -ci 'error\|busy' "$work/load.log" || true)"
  echo
}

service_idle() {
  echo "== 3. 10,000 idle connections"
  ulimit -n 65536 2>/dev/null || true
  python3 - "${addr%:*}" "${addr##*:}" "$share_pid" <<'PY'
import socket, sys, time
host, port, pid = sys.argv[1], int(sys.argv[2]), sys.argv[3]
idle = []
for i in range(10000):
    s = socket.create_connection((host, port))
    if i % 2:
        s.send(b"GET /heal")
    idle.append(s)
time.sleep(0.5)
worst = 0.0
for _ in range(20):
    t = time.perf_counter()
    c = socket.create_connection((host, port))
    c.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    got = b""
    while True:
        b = c.recv(4096)
        if not b:
            break
        got += b
    c.close()
    ok = got.startswith(b"HTTP/1.1 200")
    worst = max(worst, time.perf_counter() - t)
    if not ok:
        print("healthz not answered beside the idle connections"); break
rss = [l for l in open(f"/proc/{pid}/status") if l.startswith("VmRSS")][0].split()[1]
print(f"10000 idle connections: VmRSS {rss} KiB, slowest of 20 /healthz {worst * 1000:.1f} ms")
for s in idle:
    s.close()
PY
  echo
}

service_start() {
  echo "== 4. start to first answer (middle of 5)"
  for _ in 1 2 3 4 5; do
    python3 - "$(share_bin)" "$work" <<'PY'
import os, socket, subprocess, sys, time
binary, work = sys.argv[1], sys.argv[2]
db = os.path.join(work, "start.sqlite3")
t = time.perf_counter()
p = subprocess.Popen([binary, "--listen", "127.0.0.1:0", "--db", db], stderr=subprocess.PIPE, text=True)
port = None
for line in p.stderr:
    if "listening on 127.0.0.1:" in line:
        port = int(line.split("127.0.0.1:")[1].split()[0]); break
while True:
    try:
        c = socket.create_connection(("127.0.0.1", port))
        c.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        if c.recv(64).startswith(b"HTTP/1.1 200"):
            break
    except OSError:
        time.sleep(0.001)
print(f"{(time.perf_counter() - t) * 1000:.1f}")
p.terminate(); p.wait()
PY
  done | RUNS=5 middle | sed 's/^/start to first answer: /; s/$/ ms/'
}

section_service() {
  seconds=${1:-10}
  workers=${WORKERS:-$(nproc)}
  wrk_threads=${WRK_THREADS:-4}
  local parts=" ${SERVICE_PARTS:-vs load idle start} "
  bench_build kurzo-share
  [[ $parts == *" vs "* ]] && service_vs_nginx file
  [[ $parts == *" vs "* ]] && service_vs_nginx off
  # The idle connections are held on the load part's service.
  [[ $parts == *" load "* || $parts == *" idle "* ]] && service_load
  [[ $parts == *" idle "* ]] && service_idle
  [[ $parts == *" start "* ]] && service_start
  return 0
}
