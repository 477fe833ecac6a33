#!/usr/bin/env bash
# The web face's targets, measured side by side in one run:
#   - a QR code of a short link made in under 1 ms (Google Benchmark, median of 3);
#   - redirects with visit counting at least 0.95 x the rate without it: two
#     fresh kurzo-share, one with --no-visit-counts, the same 1000 links and
#     wrk settings, taking turns, the middle of RUNS (default 3) runs.
#   scripts/web-bench.sh [SECONDS]    (wrk duration per run, default 10)
# Builds Release in build-bench (BUILD_DIR overrides).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
seconds=${1:-10}
runs=${RUNS:-3}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$root/scripts/bench-share.sh"

# SKIP_BUILD=1 measures the programs already built in BUILD_DIR as they are.
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  bash "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKURZO_BUILD_TESTS=OFF -DKURZO_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target kurzo_web_bench kurzo-share >/dev/null
fi
echo "scripts/web-bench.sh $seconds  ($(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"

"$build/bench/kurzo_web_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/web.csv" --benchmark_out_format=csv >/dev/null
median_us() { awk -F, -v n="\"$1_median\"" '$1 == n { printf "%.0f", $4 }' "$work/web.csv"; }
qr_svg=$(median_us BM_QrSvg)
qr_png=$(median_us BM_QrPng)
count_ns=$(awk -F, '$1 == "\"BM_CountVisit/real_time/threads:1_median\"" { printf "%.0f", $4 }' "$work/web.csv")

start() { # name extra-flags... -> sets started to its address
  local name=$1; shift
  mkdir -p "$work/$name"
  "$build/share/kurzo-share" --listen 127.0.0.1:0 --db "$work/$name/links.sqlite3" --log "$work/$name/requests.log" \
    --app-key "$bench_key" --anti-forgery "$bench_tk" "$@" 2>"$work/$name/share.log" &
  pids+=($!)
  for _ in $(seq 1 100); do grep -q 'listening on ' "$work/$name/share.log" && break; sleep 0.05; done
  started=$(sed -n 's/.*listening on \([0-9.:]*\).*/\1/p' "$work/$name/share.log" | head -n1)
}
start on
addr_on=$started
start off --no-visit-counts
addr_off=$started
[ -n "$addr_on" ] && [ -n "$addr_off" ] || { echo "web-bench: kurzo-share did not start" >&2; exit 1; }

seed() { # addr -> codes file
  for i in $(seq 1 1000); do
    curl -s "http://$1/index.php?c=share&a=index&title=&url=https%3A%2F%2Fseed.example%2F$i&appkey=$bench_key&site=&pic=&g_tk=$bench_tk" |
      sed -n 's/.*name="shorturl" value="http:\/\/[^/]*\/\([0-9A-Za-z]*\)".*/\1/p'
  done
}
seed "$addr_on" >"$work/codes_on"
seed "$addr_off" >"$work/codes_off"
[ "$(wc -l <"$work/codes_on")" -eq 1000 ] && [ "$(wc -l <"$work/codes_off")" -eq 1000 ] ||
  { echo "web-bench: seeding failed" >&2; exit 1; }

rate() { # addr codes -> requests/s
  KURZO_CODES=$2 wrk -t2 -c64 -d"${seconds}s" -s "$root/bench/wrk/redirects.lua" "http://$1" 2>&1 |
    sed -n 's/^Requests\/sec:[[:space:]]*\([0-9.]*\).*/\1/p'
}
for _ in $(seq 1 "$runs"); do
  rate "$addr_on" "$work/codes_on" >>"$work/rates_on"
  rate "$addr_off" "$work/codes_off" >>"$work/rates_off"
done
middle() { sort -n "$1" | sed -n "$(( (runs + 1) / 2 ))p"; }
on=$(middle "$work/rates_on")
off=$(middle "$work/rates_off")
ratio=$(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.2f", a / b }')
visits=$(curl -s "http://$addr_on/api/v1/links/$(head -n1 "$work/codes_on")" | sed -n 's/.*"visits":\([0-9]*\).*/\1/p')

printf '\n%-52s %-34s %s\n' figure measured target
printf '%-52s %-34s %s\n' "QR code, matrix + SVG (median CPU time)" "$qr_svg us" "< 1000 us"
printf '%-52s %-34s %s\n' "QR code, matrix + PNG (median CPU time)" "$qr_png us" "-"
printf '%-52s %-34s %s\n' "counting one visit, one thread (CPU time)" "$count_ns ns" "-"
printf '%-52s %-34s %s\n' "redirects/s, wrk -t2 -c64, counting on / off" "$(printf '%.0f' "$on") / $(printf '%.0f' "$off") = $ratio" ">= 0.95"
echo "(runs on: $(tr '\n' ' ' <"$work/rates_on")| off: $(tr '\n' ' ' <"$work/rates_off"); visits counted of one code: ${visits:-?})"
