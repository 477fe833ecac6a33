# bench.sh pg [SECONDS]: kurzo-share on SQLite beside kurzo-share on
# PostgreSQL, in one run, wrk for SECONDS (default 10) a row: redirects of
# 1000 codes and new links at 64 connections; then two instances on one
# database with half the threads each, loaded together.

wrk_summary() { grep -E 'Requests/sec|99%|Socket errors|Non-2xx' || true; }

section_pg() {
  local seconds=${1:-10} kind db
  bench_build kurzo-share
  pg_cluster_start share
  for kind in sqlite postgresql; do
    if [ $kind = sqlite ]; then db="$work/share.sqlite3"; else db="$pg/share"; fi
    bench_start_share "$kind" "$db"
    bench_seed "$addr" "$kind" >"$work/codes-$kind"
    echo "== $kind: redirects, wrk -t2 -c64 -d${seconds}s, 1000 codes"
    KURZO_CODES="$work/codes-$kind" wrk -t2 -c64 -d"${seconds}s" --latency -s "$root/bench/wrk/redirects.lua" "http://$addr" | wrk_summary
    echo "== $kind: new links, wrk -t2 -c64 -d${seconds}s"
    KURZO_APP_KEY=$bench_key KURZO_G_TK=$bench_tk wrk -t2 -c64 -d"${seconds}s" --latency -s "$root/bench/wrk/shorten.lua" "http://$addr" | wrk_summary
    kill "$share_pid"; wait "$share_pid" 2>/dev/null || true
  done

  local half=(--threads $(( ($(nproc) + 1) / 2 ))) a b x loaders
  bench_start_share two-a "$pg/share" "${half[@]}"; a=$addr
  bench_start_share two-b "$pg/share" "${half[@]}"; b=$addr
  echo "== two instances on postgresql ${half[*]}: new links, wrk -t1 -c32 -d${seconds}s on each at once"
  loaders=()
  for x in "$a" "$b"; do
    KURZO_APP_KEY=$bench_key KURZO_G_TK=$bench_tk wrk -t1 -c32 -d"${seconds}s" --latency -s "$root/bench/wrk/shorten.lua" "http://$x" >"$work/wrk-$x" &
    loaders+=($!)
  done
  wait "${loaders[@]}"
  for x in "$a" "$b"; do wrk_summary <"$work/wrk-$x"; done
  echo "== two instances on postgresql: redirects, wrk -t1 -c32 -d${seconds}s on each at once"
  loaders=()
  for x in "$a" "$b"; do
    KURZO_CODES="$work/codes-postgresql" wrk -t1 -c32 -d"${seconds}s" --latency -s "$root/bench/wrk/redirects.lua" "http://$x" >"$work/wrk-r-$x" &
    loaders+=($!)
  done
  wait "${loaders[@]}"
  for x in "$a" "$b"; do wrk_summary <"$work/wrk-r-$x"; done
}
