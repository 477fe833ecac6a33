# bench.sh referrer-flood [SECONDS]: one client sending a made-up Referer host
# with every redirect of one link (bench/wrk/referrer-flood.lua, wrk -t2 -c64
# for SECONDS, default 60) to a Release kurzo-share on SQLite; then the
# preview's (/CODE+) answer time, the middle of 11, and the store file's
# growth in bytes: its size after a clean stop (the write-ahead log folded
# in) against its size after a clean stop before the flood. Target: growth
# under 1 MB, the preview within a few milliseconds.

# The file's size in bytes, 0 when it is not there.
file_bytes() { stat -c %s "$1" 2>/dev/null || echo 0; }

# Stops kurzo-share $1 cleanly (its last batch written, the log folded into the file), within 30 s.
stop_share() {
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 1 300); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  echo "kurzo-share did not stop" >&2
  return 1
}

section_referrer-flood() {
  seconds=${1:-60}
  bench_build kurzo-share
  local db="$work/flood.sqlite3" code before after token=bench-flood-token-0123456789abcdef
  (umask 077 && echo "$token" >"$work/flood-token")
  local common=(--threads "${WORKERS:-4}" --max-connections-per-address 20000 --api-token-file "$work/flood-token")
  bench_start_share flood "$db" "${common[@]}"
  code=$(curl -s "$(share_url "$addr" "https%3A%2F%2Fflood.example%2Ftarget")" |
    sed -n 's/.*name="shorturl" value="http:\/\/[^/]*\/\([0-9A-Za-z]*\)".*/\1/p')
  [ -n "$code" ] || { echo "no link was made" >&2; exit 1; }
  # Its statistics public, so that the preview draws them as everyone would see them.
  curl -s -o /dev/null -X PATCH -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d '{"publicStats":true}' "http://$addr/api/v1/links/$code"
  # One visit, so that the tables' first pages are there before.
  curl -s -o /dev/null -H 'Referer: https://first.example/' "http://$addr/$code"
  stop_share "$share_pid"
  before=$(file_bytes "$db")
  bench_start_share flood-again "$db" "${common[@]}"
  ulimit -n 65536 2>/dev/null || true
  echo "== wrk -t2 -c64 -d${seconds}s on one link, a new Referer host with every request; load before: $(load_now)"
  KURZO_CODE=$code wrk -t2 -c64 -d"${seconds}s" -s "$root/bench/wrk/referrer-flood.lua" "http://$addr" >"$work/flood.txt" 2>&1 || true
  sed -n 's/^ *\([0-9]* requests in .*\)/\1/p; s/^\(Requests\/sec:.*\)/\1/p' "$work/flood.txt"
  sleep 2 # the last batch of counts
  local visits times=() preview
  visits=$(curl -s "http://$addr/api/v1/links/$code" | sed -n 's/.*"visits":\([0-9]*\).*/\1/p')
  for _ in $(seq 1 11); do
    times+=("$(curl -s -o /dev/null -w '%{time_total}' "http://$addr/$code+")")
  done
  preview=$(printf '%s\n' "${times[@]}" | sort -g | sed -n 6p)
  stop_share "$share_pid"
  after=$(file_bytes "$db")
  echo "visits counted: ${visits:-?}"
  echo "preview /$code+ after it: $(awk -v t="$preview" 'BEGIN { printf "%.1f", t * 1000 }') ms (middle of 11)"
  echo "store file growth: $((after - before)) bytes ($before -> $after, each after a clean stop; target: under 1 MB); load after: $(load_now)"
}
