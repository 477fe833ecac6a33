# bench.sh profile [N]: where a redirect's time goes, kurzo-share beside
# nginx, one worker each, no logs, one hot code:
#   1. instructions and allocations per redirect under valgrind (the
#      redirect-cost section, N requests, default 10000)
#   2. system calls per request, keep-alive and `Connection: close`
#      (strace -c over N requests of one connection after a warm-up)
#   3. the top symbols of `perf record` over wrk -t2 -c64 for 5 s, when perf
#      may read this machine's counters

profile_syscalls() { # name close pid -> "calls per request" and the top calls
  local name=$1 close=$2 pid=$3 port=$4
  python3 "$work/cost-client.py" "$port" "$cost_code" "$cost_warm" "$close"
  strace -c -f -q -p "$pid" -o "$work/strace.$name.$close" &
  local tracer=$!
  sleep 0.5  # strace attaches to every thread before the requests begin
  python3 "$work/cost-client.py" "$port" "$cost_code" "$cost_n" "$close"
  kill -INT "$tracer"
  wait "$tracer" 2>/dev/null || true
  awk -v n="$cost_n" -v who="$name" -v cl="$close" '
    $NF == "total" { printf "%s, Connection: close=%s: %.1f system calls a request\n", who, cl, (NF >= 5 ? $4 : $3) / n }
    $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { top = top sprintf(" %s %.2f;", $NF, $4 / n) }
    END { print "  per request:" top }' "$work/strace.$name.$close"
}

profile_perf() { # name pid port
  local name=$1 pid=$2 port=$3
  perf record -q -g -o "$work/perf.$name" -p "$pid" -- sleep 5 >/dev/null 2>&1 &
  local rec=$!
  KURZO_CODES=<(echo "$cost_code") KURZO_CLOSE=0 wrk -t2 -c64 -d5s -s "$root/bench/wrk/redirects.lua" \
    "http://127.0.0.1:$port" >/dev/null 2>&1 || true
  wait "$rec" 2>/dev/null || true
  echo "== perf record, $name, top symbols (self)"
  perf report -q -i "$work/perf.$name" --no-children --stdio --sort symbol 2>/dev/null |
    grep -E '^ +[0-9.]+%' | head -n 20
}

section_profile() {
  section_redirect-cost "${1:-10000}"
  echo
  local port pid
  port=$(free_port)
  "$(share_bin)" --listen "127.0.0.1:$port" --db "$work/cost.sqlite3" --app-key "$bench_key" \
    --anti-forgery "$bench_tk" --log off --threads 1 2>"$work/profile.log" &
  pid=$!
  bench_pids+=($pid)
  for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$port/healthz" && break; sleep 0.05; done
  local nport
  nport=$(free_port)
  sed "s/PORT/$nport/" "$work/nginx/nginx.conf" >"$work/nginx/profile.conf"
  nginx -p "$work/nginx" -c "$work/nginx/profile.conf" &
  local npid=$!
  bench_pids+=($npid)
  for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$nport/" && break; sleep 0.05; done
  echo "== system calls, strace -c, $cost_n requests on one connection (load $(cut -d' ' -f1 /proc/loadavg))"
  local close
  for close in 0 1; do
    profile_syscalls kurzo-share "$close" "$pid" "$port"
    profile_syscalls nginx "$close" "$npid" "$nport"
  done
  echo
  if perf record -q -o "$work/perf.probe" -- true >/dev/null 2>&1; then
    profile_perf kurzo-share "$pid" "$port"
    profile_perf nginx "$npid" "$nport"
  else
    echo "perf cannot record here (perf_event_paranoid $(cat /proc/sys/kernel/perf_event_paranoid 2>/dev/null))"
  fi
}
