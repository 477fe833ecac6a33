#!/usr/bin/env bash
# Measures Kurzo against what a user would pick instead, side by side in one run:
#   1. kurzo-cli shortening against kurzo-share  vs  curl fetching the same share address
#      1b. 1,000 links through one 'kurzo-cli -'  vs  1,000 curl processes
#   2. kurzo-share redirects and 404s per second  vs  nginx answering a fixed 302 / 404
#      (same wrk settings; throughput, p99 latency, errors)
#   3. the window program's resident memory after start  vs  a minimal Qt 6 Widgets
#      window showing Chinese in the same font
#   4. the window's first painted frame (Xvfb)  vs  that minimal window's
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
short=$("$build/cli/kurzo-cli" "$long")
code=${short##*/}
# The share address exactly as kurzo-cli builds it (no space or "~" in the link).
encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$long")
share_url="http://$addr/index.php?c=share&a=index&title=&url=$encoded&appkey=$key&site=&pic=&g_tk=$tk"

echo "== 1. one shortening, whole process: kurzo-cli vs curl on the same share address"
hyperfine -N --warmup 20 --runs 300 --export-json "$work/cli.json" \
  -n kurzo-cli "$build/cli/kurzo-cli $long" \
  -n curl "curl -s -o /dev/null $share_url" >"$work/hyperfine.txt"
read -r cli_ms curl_ms < <(python3 - "$work/cli.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] * 1000 for x in json.load(open(sys.argv[1]))["results"]}
print(f'{r["kurzo-cli"]:.3f} {r["curl"]:.3f}')
PY
)
echo "kurzo-cli ${cli_ms} ms   curl ${curl_ms} ms   ratio $(ratio "$cli_ms" "$curl_ms") (target <= 1.0)"
echo

echo "== 1b. 1,000 new links: one 'kurzo-cli -' reading them vs 1,000 curl processes one after another"
batch_s() { # kind round -> seconds for 1,000 links never shortened before
  local kind=$1 round=$2 list="$work/batch-$1-$2.txt"
  for i in $(seq 1 1000); do echo "https://www.example.com/batch/$kind/$round/$i"; done >"$list"
  if [ "$kind" = curl ]; then
    python3 -c 'import sys, urllib.parse
for line in open(sys.argv[1]):
    print(sys.argv[2] + urllib.parse.quote(line.rstrip("\n"), safe="") + sys.argv[3])' \
      "$list" "http://$addr/index.php?c=share&a=index&title=&url=" "&appkey=$key&site=&pic=&g_tk=$tk" >"$list.urls"
    local t0; t0=$(date +%s.%N)
    while read -r u; do curl -s -o /dev/null "$u"; done <"$list.urls"
  else
    local t0; t0=$(date +%s.%N)
    "$build/cli/kurzo-cli" - <"$list" >"$list.out"
    [ "$(grep -c "^http://$addr/" "$list.out")" = 1000 ] || { echo "kurzo-cli missed links" >&2; exit 1; }
  fi
  awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'
}
declare -a cli_b curl_b
for round in 1 2 3; do
  cli_b+=("$(batch_s cli "$round")")
  curl_b+=("$(batch_s curl "$round")")
done
mid() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
cli_mid=$(mid "${cli_b[@]}")
curl_mid=$(mid "${curl_b[@]}")
echo "kurzo-cli - ${cli_mid} s (runs ${cli_b[*]})   1,000 curl ${curl_mid} s (runs ${curl_b[*]})   speed-up $(ratio "$curl_mid" "$cli_mid") x (target >= 20)"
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

# --- the window: memory and first painted frame ------------------------------
# The window's own start only: no local service started, a fresh history folder.
export KURZO_NO_SERVICE_START=1 XDG_DATA_HOME="$work/data"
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
kurzo_kb=$(QT_QPA_PLATFORM=offscreen rss_after_start "$build/app/kurzo")
minimal_kb=$(QT_QPA_PLATFORM=offscreen rss_after_start "$build/bench/baseline/minimal_window")
cjk_kb=$(QT_QPA_PLATFORM=offscreen rss_after_start "$build/bench/baseline/minimal_window" cjk)
echo "kurzo ${kurzo_kb} KiB   minimal window showing Chinese in the same font ${cjk_kb} KiB   ratio $(ratio "$kurzo_kb" "$cjk_kb") (target <= 1.10)"
echo "  (the plainest Qt window, no Chinese: ${minimal_kb} KiB; kurzo against it: $(ratio "$kurzo_kb" "$minimal_kb"))"
echo

# Whole process from exec to its first frame painted on an X server (Xvfb, no
# window manager), then exit: both programs quit at their first paint.
echo "== 4. first painted frame: kurzo vs a minimal window showing Chinese in the same font"
display_fd="$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_fd" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$display_fd" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$display_fd")" QT_QPA_PLATFORM=xcb KURZO_QUIT_AFTER_FIRST_FRAME=1
hyperfine -N --warmup 5 --runs 40 --export-json "$work/frame.json" \
  -n kurzo "$build/app/kurzo" \
  -n minimal-cjk "$build/bench/baseline/minimal_window cjk" >"$work/frame.txt"
read -r frame_ms base_ms < <(python3 - "$work/frame.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] * 1000 for x in json.load(open(sys.argv[1]))["results"]}
print(f'{r["kurzo"]:.2f} {r["minimal-cjk"]:.2f}')
PY
)
echo "kurzo ${frame_ms} ms   minimal window showing Chinese ${base_ms} ms   ratio $(ratio "$frame_ms" "$base_ms") (target <= 1.20)"
