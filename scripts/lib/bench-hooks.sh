# bench.sh hooks [SECONDS]: what webhooks cost and carry. First redirects of
# 1000 links with a webhook on their visits beside none (two servers, the same
# workers, WORKERS default 4, wrk -t2 -c64 for SECONDS, default 10, with
# browsers' user-agents, taking turns, the middle of RUNS runs). Target:
# with >= 0.95 x without: the events ride on the visit flush. Then DELIVERIES
# (default 20000) put into the outbox at once and delivered to a receiver on
# loopback (Python's threading HTTP server answering 200); target 10,000 a
# minute sustained.

hooks_receiver() {
  python3 - "$1" <<'PY' &
import http.server, sys
class Hook(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(200); self.send_header("Content-Length", "2"); self.end_headers(); self.wfile.write(b"ok")
    def log_message(self, *args): pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Hook).serve_forever()
PY
  bench_pids+=($!)
}

section_hooks() {
  seconds=${1:-10}
  workers=${WORKERS:-4}
  local deliveries=${DELIVERIES:-20000}
  bench_build kurzo-share
  local port token="bench-hooks-token-0123456789" with without visitors="$root/bench/wrk/visitors.lua"
  port=$(free_port)
  hooks_receiver "$port"
  printf '%s\n' "$token" >"$work/token"; chmod 600 "$work/token"
  local common=(--threads "$workers" --max-connections-per-address 20000 --log off --api-token-file "$work/token")
  bench_start_share with "$work/with.sqlite3" "${common[@]}" --webhook-allow-private
  with=$addr; pin_server "$share_pid"; local withPid=$share_pid
  bench_start_share without "$work/without.sqlite3" "${common[@]}"
  without=$addr; pin_server "$share_pid"; local withoutPid=$share_pid
  curl -sf -H "Authorization: Bearer $token" -d "{\"url\":\"http://127.0.0.1:$port/hook\",\"events\":[\"link.visited\"]}" \
    "http://$with/api/v1/webhooks" >/dev/null
  seed_fast "$with" with >"$work/codes-with"
  seed_fast "$without" without >"$work/codes-without"
  ulimit -n 65536 2>/dev/null || true
  echo "== redirects of 1000 links with a webhook on visits / without; $workers workers each;"
  echo "   wrk -t2 -c64 -d${seconds}s (browser user-agents), middle of ${RUNS:-3} runs taken in turns; load before: $(load_now)"
  : >"$work/h-with"; : >"$work/h-without"
  warm_up 64 "$visitors" "http://$with" KURZO_CODES="$work/codes-with"
  warm_up 64 "$visitors" "http://$without" KURZO_CODES="$work/codes-without"
  local run
  for run in $(seq 1 "${RUNS:-3}"); do
    if [ $((run % 2)) = 1 ]; then
      cpu_of=$withPid wrk_row 64 "$visitors" "http://$with" KURZO_CODES="$work/codes-with" >>"$work/h-with"
      cpu_of=$withoutPid wrk_row 64 "$visitors" "http://$without" KURZO_CODES="$work/codes-without" >>"$work/h-without"
    else
      cpu_of=$withoutPid wrk_row 64 "$visitors" "http://$without" KURZO_CODES="$work/codes-without" >>"$work/h-without"
      cpu_of=$withPid wrk_row 64 "$visitors" "http://$with" KURZO_CODES="$work/codes-with" >>"$work/h-with"
    fi
  done
  echo "with a webhook on visits: $(cpu_of=1 row_text "$work/h-with")"
  echo "without:                  $(cpu_of=1 row_text "$work/h-without")"
  echo "with / without = $(ratio "$(row_rps "$work/h-with")" "$(row_rps "$work/h-without")") of the middle runs, $(paired_ratio "$work/h-with" "$work/h-without") the middle of the runs' own ratios (target >= 0.95)"
  sleep 2 # the last flush's event
  echo "  visit events delivered: $(sqlite3 "$work/with.sqlite3" "SELECT count(*) FROM hook_deliveries WHERE state = 1")"

  echo "== $deliveries deliveries put into the outbox at once, to a receiver on loopback"
  sqlite3 "$work/with.sqlite3" "PRAGMA busy_timeout=10000; BEGIN IMMEDIATE;
    INSERT INTO hook_events (kind, owner, admins, body, created_at)
      SELECT 'link.visited', NULL, 1, '{\"type\":\"link.visited\",\"n\":' || value || '}', 0 FROM generate_series(1, $deliveries);
    INSERT INTO hook_deliveries (event, endpoint, first_at, next_at)
      SELECT id, 1, 0, 0 FROM hook_events WHERE body LIKE '{\"type\":\"link.visited\",\"n\":%';
    COMMIT;" >/dev/null
  local start end left
  start=$(date +%s.%N)
  while :; do
    left=$(sqlite3 "$work/with.sqlite3" "PRAGMA busy_timeout=10000; SELECT count(*) FROM hook_deliveries WHERE state = 0" | tail -n1)
    [ "$left" = 0 ] && break
    sleep 0.2
  done
  end=$(date +%s.%N)
  awk -v n="$deliveries" -v a="$start" -v b="$end" \
    'BEGIN { printf "delivered %d in %.1f s: %.0f a minute (target 10000)\n", n, b - a, n / (b - a) * 60 }'
  echo "  failed: $(sqlite3 "$work/with.sqlite3" "SELECT count(*) FROM hook_deliveries WHERE state = 2"); load after: $(load_now)"
  kill "$withPid" "$withoutPid" 2>/dev/null || true
}
