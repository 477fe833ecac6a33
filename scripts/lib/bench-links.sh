# bench.sh links [LINKS] [REQUESTS]: the signed-in viewer's /links page
# (kurzo_links_bench), in-process through the route table as the server
# calls it: LINKS (default 10^5) links of one owner, each with a visit in the
# last 30 days, in a fresh SQLite file, then REQUESTS (default 2000) of each
# page, one at a time: the first page, a page 250 pages deep, a tag and a
# search (a quarter as many); each one's p50 and p99, and the resident memory
# before and after.
# Target: the first page's p99 under 20 ms, the memory flat.

section_links() {
  local links=${1:-100000} requests=${2:-2000}
  bench_build kurzo_links_bench
  echo "== the /links page on $links links of one owner, $requests requests a page; load before: $(load_now)"
  "$build/bench/kurzo_links_bench" "$work" "$links" "$requests"
  echo "target: first page p99 under 20 ms, resident memory flat; load after: $(load_now)"
}
