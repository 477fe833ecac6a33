# bench.sh sync [EDITS]: two kurzo-share instances on one throw-away
# PostgreSQL cluster; EDITS (default 1000) links, each edited once on A
# (PATCH of its url) while B's redirect is read until it shows the new
# target, then each deleted on A until B answers 404 (bench/api/edits-seen.py).
# B reads each link once before its change, so that the change has to reach
# B's cache (PostgreSQL's LISTEN/NOTIFY), not only its database. Target:
# seen on B within 1 s, p99.

section_sync() {
  local edits=${1:-1000} a b
  bench_build kurzo-share
  pg_cluster_start share
  ( umask 077; echo "bench-token-0123456789abcdef" >"$work/token" )
  local common=(--threads "${WORKERS:-2}" --log "$work/sync-requests.log" --api-token-file "$work/token")
  bench_start_share sync-a "$pg/share" "${common[@]}"; a=$addr
  bench_start_share sync-b "$pg/share" "${common[@]}"; b=$addr
  python3 "$root/bench/api/seed-share.py" "$a" sync "$edits" "$bench_key" "$bench_tk" >"$work/codes-sync"
  echo "== an edit on A seen on B: two instances on one PostgreSQL 15 database (--threads ${WORKERS:-2} each),"
  echo "   $edits links, one change at a time, B polled on one keep-alive connection; load before: $(load_now)"
  python3 "$root/bench/api/edits-seen.py" "$a" "$b" "$work/token" "$work/codes-sync" edit
  python3 "$root/bench/api/edits-seen.py" "$a" "$b" "$work/token" "$work/codes-sync" delete
  echo "target: seen on B within 1 s at p99; load after: $(load_now)"
}
