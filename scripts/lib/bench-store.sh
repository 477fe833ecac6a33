# bench.sh store [SECONDS]: the link store alone (kurzo_store_bench), SQLite
# beside PostgreSQL in one run: durable new links, then look-ups of 10^4
# codes, 64 callers, SECONDS (default 10) each.

section_store() {
  local seconds=${1:-10} mode
  bench_build kurzo_store_bench
  pg_cluster_start bench
  echo "== the store alone: 64 callers, ${seconds}s each (kurzo_store_bench)"
  for mode in new find; do
    "$build/bench/kurzo_store_bench" "$mode" "$work/store.sqlite3" 64 "$seconds" 10000
    "$build/bench/kurzo_store_bench" "$mode" "$pg/bench" 64 "$seconds" 10000
  done
}
