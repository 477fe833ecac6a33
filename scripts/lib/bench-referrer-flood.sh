# bench.sh referrer-flood [SECONDS]: one client sending a made-up Referer host
# with every redirect of one link (bench/wrk/referrer-flood.lua, wrk -t2 -c64
# for SECONDS, default 60) to a Release kurzo-share on SQLite; then the store
# file's growth in bytes (the main file, and its write-ahead log beside it)
# and the preview's (/CODE+) answer time, the middle of 11. Target: growth
# under 1 MB, the preview within a few milliseconds.

# The file's size in bytes, 0 when it is not there.
file_bytes() { stat -c %s "$1" 2>/dev/null || echo 0; }

section_referrer-flood() {
  seconds=${1:-60}
  bench_build kurzo-share
  local db="$work/flood.sqlite3" code before_db before_wal after_db after_wal
  bench_start_share flood "$db" --threads "${WORKERS:-4}" --max-connections-per-address 20000
  code=$(curl -s "$(share_url "$addr" "https%3A%2F%2Fflood.example%2Ftarget")" |
    sed -n 's/.*name="shorturl" value="http:\/\/[^/]*\/\([0-9A-Za-z]*\)".*/\1/p')
  [ -n "$code" ] || { echo "no link was made" >&2; exit 1; }
  sleep 1.5 # the first batch, so that the sizes before hold the tables' first pages
  before_db=$(file_bytes "$db"); before_wal=$(file_bytes "$db-wal")
  ulimit -n 65536 2>/dev/null || true
  echo "== wrk -t2 -c64 -d${seconds}s on one link, a new Referer host with every request; load before: $(load_now)"
  KURZO_CODE=$code wrk -t2 -c64 -d"${seconds}s" -s "$root/bench/wrk/referrer-flood.lua" "http://$addr" >"$work/flood.txt" 2>&1 || true
  sed -n 's/^ *\([0-9]* requests in .*\)/\1/p; s/^\(Requests\/sec:.*\)/\1/p' "$work/flood.txt"
  sleep 2 # the last batch of counts
  after_db=$(file_bytes "$db"); after_wal=$(file_bytes "$db-wal")
  local visits times=()
  visits=$(curl -s "http://$addr/api/v1/links/$code" | sed -n 's/.*"visits":\([0-9]*\).*/\1/p')
  for _ in $(seq 1 11); do
    times+=("$(curl -s -o /dev/null -w '%{time_total}' "http://$addr/$code+")")
  done
  local preview
  preview=$(printf '%s\n' "${times[@]}" | sort -g | sed -n 6p)
  echo "visits counted: ${visits:-?}"
  echo "store file growth: $((after_db - before_db)) bytes ($before_db -> $after_db), write-ahead log now $after_wal bytes (was $before_wal) (target: growth under 1 MB)"
  echo "preview /$code+ after it: $(awk -v t="$preview" 'BEGIN { printf "%.1f", t * 1000 }') ms (middle of 11); load after: $(load_now)"
  kill "$share_pid" 2>/dev/null || true
}
