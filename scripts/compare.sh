#!/usr/bin/env bash
# Measures Kurzo against what a user would pick instead, side by side in one run:
#   1. kurzo-cli shortening against kurzo-share  vs  curl fetching the same share address
#   2. kurzo-share redirects and 404s per second  vs  nginx answering a fixed 302 / 404
#      (same wrk settings; throughput, p99 latency, errors)
#   3. the window program's resident memory after start  vs  a minimal Qt 6 Widgets window
#   scripts/compare.sh [WRK_SECONDS]   (default 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
build=${BUILD_DIR:-$root/build-bench}

. "$root/scripts/bench-share.sh"
bench_build kurzo-share kurzo-cli kurzo minimal_window

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export no_proxy='*' NO_PROXY='*'

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f", a / b }'; }

# --- kurzo-share ------------------------------------------------------------
bench_start_share "$work"
pids+=("$share_pid")
key=$bench_key
tk=$bench_tk
printf '[Service]\nShareServiceHost=%s\nShortLinkHost=%s\nShareAppKey=%s\nShareAntiForgeryValue=%s\n' \
  "$addr" "$addr" "$key" "$tk" >"$work/kurzo.ini"
export KURZO_SETTINGS="$work/kurzo.ini"

long="https://www.example.com/some/very/long/address?with=a&query=1"
short=$("$build/app/cli/kurzo-cli" "$long")
code=${short##*/}
# The share address exactly as kurzo-cli builds it (no space or "~" in the link).
encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$long")
share_url="http://$addr/index.php?c=share&a=index&title=&url=$encoded&appkey=$key&site=&pic=&g_tk=$tk"

echo "== 1. one shortening, whole process: kurzo-cli vs curl on the same share address"
hyperfine -N --warmup 20 --runs 300 --export-json "$work/cli.json" \
  -n kurzo-cli "$build/app/cli/kurzo-cli $long" \
  -n curl "curl -s -o /dev/null $share_url" >"$work/hyperfine.txt"
read -r cli_ms curl_ms < <(python3 - "$work/cli.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] * 1000 for x in json.load(open(sys.argv[1]))["results"]}
print(f'{r["kurzo-cli"]:.3f} {r["curl"]:.3f}')
PY
)
echo "kurzo-cli ${cli_ms} ms   curl ${curl_ms} ms   ratio $(ratio "$cli_ms" "$curl_ms") (target <= 1.10)"
echo

# --- kurzo-share against nginx ------------------------------------------------
# Both get the same wrk settings and the same random codes out of 1000 stored
# links; nginx answers each of those codes with one fixed 302 (and anything
# else, such as the unknown codes, 404).
# Each figure is the middle one of RUNS (default 3) runs, the two servers
# taking turns.
runs=${RUNS:-3}
for i in $(seq 1 1000); do
  curl -s "http://$addr/index.php?c=share&a=index&title=&url=https%3A%2F%2Fseed.example%2F$i&appkey=$key&site=&pic=&g_tk=$tk" |
    sed -n 's/.*name="shorturl" value="http:\/\/[^/]*\/\([0-9A-Za-z]*\)".*/\1/p'
done >"$work/codes"
[ "$(wc -l <"$work/codes")" -eq 1000 ] || { echo "compare: seeding failed" >&2; exit 1; }
for i in $(seq 1 1000); do echo "NoSuc$(printf '%02d' $((i % 100)))"; done >"$work/unknown"

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<NGX
worker_processes auto;
worker_rlimit_nofile 8192;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
$(awk -v l="$long" '{ print "    location = /" $0 " { return 302 " l "; }" }' "$work/codes")
    location / { return 404; }
  }
}
NGX
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.05; done

run_wrk() { # connections codes-file close(0/1) url -> "requests/s p99_ms errors"
  KURZO_CODES=$2 KURZO_CLOSE=$3 wrk -t2 -c"$1" -d"${seconds}s" --latency -s "$root/bench/wrk/redirects.lua" "$4" \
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
n = re.search(r"Non-2xx or 3xx responses: (\d+)", t)
print(f"{rps:.0f} {p99:.2f} {errs}")
PY
}
middle() { sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }

echo "== 2. kurzo-share vs nginx, wrk -t2 -d${seconds}s, middle of $runs runs"
while read -r kind conns codes close target; do
  : >"$work/k"; : >"$work/n"
  for _ in $(seq 1 "$runs"); do
    run_wrk "$conns" "$work/$codes" "$close" "http://$addr" >>"$work/k"
    run_wrk "$conns" "$work/$codes" "$close" "http://127.0.0.1:$nginx_port" >>"$work/n"
  done
  read -r k_rps k_p99 k_err < <(middle <"$work/k")
  read -r n_rps n_p99 n_err < <(middle <"$work/n")
  echo "$kind: kurzo-share ${k_rps}/s p99 ${k_p99} ms errors ${k_err} | nginx ${n_rps}/s p99 ${n_p99} ms errors ${n_err}"
  echo "$kind: throughput ratio $(ratio "$k_rps" "$n_rps") (target >= $target), p99 ratio $(ratio "$k_p99" "$n_p99") (target <= 1)"
  echo "  all runs (rps p99 errors): kurzo-share $(tr '\n' ';' <"$work/k") nginx $(tr '\n' ';' <"$work/n")"
done <<'ROWS'
redirects-c64 64 codes 0 0.9
redirects-c1024 1024 codes 0 0.9
redirects-close-c64 64 codes 1 0.8
404s-c64 64 unknown 0 0.9
ROWS
echo

# --- window memory ------------------------------------------------------------
rss_after_start() { # program -> resident KiB two seconds after it starts
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 2
  local kb
  kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  echo "$kb"
}
echo "== 3. resident memory two seconds after start (offscreen platform)"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
kurzo_kb=$(rss_after_start "$build/app/kurzo")
minimal_kb=$(rss_after_start "$build/bench/baseline/minimal_window")
cjk_kb=$(rss_after_start "$build/bench/baseline/minimal_window" cjk)
echo "kurzo ${kurzo_kb} KiB   minimal Qt window ${minimal_kb} KiB   ratio $(ratio "$kurzo_kb" "$minimal_kb") (target <= 1.3)"
echo "  (a minimal window showing one line of Chinese in the same song-style font: ${cjk_kb} KiB; kurzo against it: $(ratio "$kurzo_kb" "$cjk_kb"))"
