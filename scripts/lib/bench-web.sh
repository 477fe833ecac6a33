# bench.sh web [SECONDS]: the web face, side by side in one run:
#   - a QR code of a short link made in under 1 ms (Google Benchmark, median of 3);
#   - redirects with visit counting at least 0.95 x the rate without it: two
#     fresh kurzo-share, one with --no-visit-counts, the same 1000 links and
#     wrk settings (SECONDS a run, default 10), taking turns, the middle of
#     RUNS (default 3) runs.

web_rate() { # addr codes -> requests/s
  KURZO_CODES=$2 wrk -t2 -c64 -d"${seconds}s" -s "$root/bench/wrk/redirects.lua" "http://$1" 2>&1 |
    sed -n 's/^Requests\/sec:[[:space:]]*\([0-9.]*\).*/\1/p'
}

section_web() {
  seconds=${1:-10}
  bench_build kurzo_web_bench kurzo-share
  "$build/bench/kurzo_web_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/web.csv" --benchmark_out_format=csv >/dev/null
  median_us() { awk -F, -v n="\"$1_median\"" '$1 == n { printf "%.0f", $4 }' "$work/web.csv"; }
  local qr_svg qr_png count_ns
  qr_svg=$(median_us BM_QrSvg)
  qr_png=$(median_us BM_QrPng)
  count_ns=$(awk -F, '$1 == "\"BM_CountVisit/real_time/threads:1_median\"" { printf "%.0f", $4 }' "$work/web.csv")

  local addr_on addr_off
  bench_start_share on "$work/on.sqlite3" --log "$work/on-requests.log"
  addr_on=$addr
  bench_start_share off "$work/off.sqlite3" --log "$work/off-requests.log" --no-visit-counts
  addr_off=$addr
  bench_seed "$addr_on" on >"$work/codes_on"
  bench_seed "$addr_off" off >"$work/codes_off"
  [ "$(wc -l <"$work/codes_on")" -eq 1000 ] && [ "$(wc -l <"$work/codes_off")" -eq 1000 ] ||
    { echo "web: seeding failed" >&2; exit 1; }

  : >"$work/rates_on"; : >"$work/rates_off"
  for _ in $(seq 1 "${RUNS:-3}"); do
    web_rate "$addr_on" "$work/codes_on" >>"$work/rates_on"
    web_rate "$addr_off" "$work/codes_off" >>"$work/rates_off"
  done
  local on off visits
  on=$(middle <"$work/rates_on")
  off=$(middle <"$work/rates_off")
  visits=$(curl -s "http://$addr_on/api/v1/links/$(head -n1 "$work/codes_on")" | sed -n 's/.*"visits":\([0-9]*\).*/\1/p')

  printf '\n%-52s %-34s %s\n' figure measured target
  printf '%-52s %-34s %s\n' "QR code, matrix + SVG (median CPU time)" "$qr_svg us" "< 1000 us"
  printf '%-52s %-34s %s\n' "QR code, matrix + PNG (median CPU time)" "$qr_png us" "-"
  printf '%-52s %-34s %s\n' "counting one visit, one thread (CPU time)" "$count_ns ns" "-"
  printf '%-52s %-34s %s\n' "redirects/s, wrk -t2 -c64, counting on / off" \
    "$(printf '%.0f' "$on") / $(printf '%.0f' "$off") = $(ratio "$on" "$off")" ">= 0.95"
  echo "(runs on: $(tr '\n' ' ' <"$work/rates_on")| off: $(tr '\n' ' ' <"$work/rates_off"); visits counted of one code: ${visits:-?})"
}
