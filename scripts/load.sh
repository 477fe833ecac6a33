#!/usr/bin/env bash
# Holds a fresh kurzo-share on loopback at 64 connections for SECONDS (default
# 30) of redirects and then of shortenings, and prints wrk's throughput,
# latency percentiles and errors for each; then the service's memory, the
# same with 10,000 idle connections open (and how long /healthz takes
# meanwhile), and the time from start to the first answer.
#   scripts/load.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build=${BUILD_DIR:-$root/build-bench}

. "$root/scripts/bench-share.sh"
bench_build kurzo-share

work=$(mktemp -d)
share_pid=
cleanup() {
  [ -n "$share_pid" ] && kill "$share_pid" 2>/dev/null && wait "$share_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

bench_start_share "$work"
key=$bench_key
tk=$bench_tk

# 1000 short links to redirect to.
for i in $(seq 1 1000); do
  curl -s --noproxy '*' "http://$addr/index.php?c=share&a=index&title=&url=https%3A%2F%2Fseed.example%2F$i&appkey=$key&site=&pic=&g_tk=$tk" |
    sed -n 's/.*name="shorturl" value="http:\/\/[^/]*\/\([0-9A-Za-z]*\)".*/\1/p'
done >"$work/codes"
[ "$(wc -l <"$work/codes")" -eq 1000 ] || { echo "load: seeding failed" >&2; exit 1; }

echo "== redirects: wrk -t2 -c64 -d${seconds}s on http://$addr/CODE (1000 codes)"
KURZO_CODES="$work/codes" wrk -t2 -c64 -d"${seconds}s" --latency -s "$root/bench/wrk/redirects.lua" "http://$addr"
echo
echo "== shortenings: wrk -t2 -c64 -d${seconds}s, a new long link each request"
KURZO_APP_KEY=$key KURZO_G_TK=$tk wrk -t2 -c64 -d"${seconds}s" --latency -s "$root/bench/wrk/shorten.lua" "http://$addr"
echo
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$share_pid/status"; }
hwm() { awk '/^VmHWM/ { print $2 }' "/proc/$share_pid/status"; }
echo "service memory after the load: VmRSS $(rss) KiB, VmHWM $(hwm) KiB"
echo "service errors logged: $(grep -ci 'error\|busy' "$work/share.log" || true)"
echo
echo "== 10,000 idle connections"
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
echo "== start to first answer (middle of 5)"
for _ in 1 2 3 4 5; do
  python3 - "${KURZO_SHARE_BIN:-$build/share/kurzo-share}" "$work" <<'PY'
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
done | sort -n | sed -n 3p | sed 's/^/start to first answer: /; s/$/ ms/'
