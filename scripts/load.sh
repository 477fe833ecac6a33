#!/usr/bin/env bash
# Holds a fresh kurzo-share on loopback at 64 connections for SECONDS (default
# 30) of redirects and then of shortenings, and prints wrk's throughput,
# latency percentiles and errors for each.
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
echo "service errors logged: $(grep -ci 'error\|busy' "$work/share.log" || true)"
