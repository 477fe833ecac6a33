# bench.sh visits [SECONDS]: redirects with visit statistics on beside off
# (--no-visit-counts), and nginx for context, in one run: three servers with
# the same workers (WORKERS, default 4) and the same logging (every request
# to a file, nginx buffered and flushed every 50 ms), the same 1000 links
# each, wrk -t2 -c64 for SECONDS (default 10) a run with browsers'
# user-agents and referrers (bench/wrk/visitors.lua), the three taking turns,
# the middle of RUNS (default 3) runs. Target: on >= 0.95 x off.
# The servers run on SERVER_CPUS (default 0-3) and wrk on CLIENT_CPUS
# (default 4-7), so that the load generator does not take the servers'
# cores; PIN=0 leaves both to the scheduler.
# Also the helpers of the rules and sync sections:
#   pin_server PID       all of PID's threads (and its children's) onto SERVER_CPUS
#   wrk_row CONNS SCRIPT URL [VAR=VALUE...]
#                        one wrk run -> "requests/s p99_ms errors", errors
#                        counting socket errors and answers other than 2xx/3xx
#   warm_up CONNS SCRIPT URL [VAR=VALUE...]
#                        one second of wrk_row, not kept: the first requests
#                        of a fresh server fill its caches
#   load_now             the load average, for the report
#   seed_fast ADDR TAG   bench_seed's 1000 links on 16 connections at once

pin_server() {
  [ "${PIN:-1}" = 1 ] || return 0
  local p
  for p in "$1" $(pgrep -P "$1" || true); do taskset -a -cp "${SERVER_CPUS:-0-3}" "$p" >/dev/null; done
}

client_cmd() { if [ "${PIN:-1}" = 1 ]; then echo taskset -c "${CLIENT_CPUS:-4-7}"; fi; }

load_now() { cut -d' ' -f1-3 /proc/loadavg; }

seed_fast() {
  python3 "$root/bench/api/seed-share.py" "$1" "$2" 1000 "$bench_key" "$bench_tk" >"$work/seed-$2" &&
    [ "$(wc -l <"$work/seed-$2")" -eq 1000 ] || { echo "seeding $2 on $1 failed" >&2; exit 1; }
  cat "$work/seed-$2"
}

wrk_row() {
  local conns=$1 script=$2 url=$3
  shift 3
  env "$@" $(client_cmd) wrk -t2 -c"$conns" -d"${seconds}s" --latency -s "$script" "$url" >"$work/wrk.txt" 2>&1 || true
  python3 - "$work/wrk.txt" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
m = re.search(r"Requests/sec:\s+([\d.]+)", t)
if not m:
    print("0 0 wrk-failed"); sys.exit()
rps = float(m.group(1))
m = re.search(r"99%\s+([\d.]+)(us|ms|s)", t)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
errs = 0
e = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", t)
if e: errs += sum(int(x) for x in e.groups())
n = re.search(r"Non-2xx or 3xx responses: (\d+)", t)
if n: errs += int(n.group(1))
print(f"{rps:.0f} {p99:.2f} {errs}")
PY
}

warm_up() { seconds=1 wrk_row "$@" >/dev/null; }

# "rps/s p99 P ms, errors E" of the middle run in file $1.
row_text() { local r p e; read -r r p e < <(middle <"$1"); echo "$r/s, p99 $p ms, errors $e"; }
row_rps() { middle <"$1" | cut -d' ' -f1; }

section_visits() {
  seconds=${1:-10}
  workers=${WORKERS:-4}
  bench_build kurzo-share
  local on off visitors="$root/bench/wrk/visitors.lua" common=(--threads "$workers" --max-connections-per-address 20000)
  bench_start_share on "$work/on.sqlite3" "${common[@]}" --log "$work/on-requests.log"
  on=$addr; pin_server "$share_pid"; local onPid=$share_pid
  bench_start_share off "$work/off.sqlite3" "${common[@]}" --log "$work/off-requests.log" --no-visit-counts
  off=$addr; pin_server "$share_pid"
  seed_fast "$on" on >"$work/codes-on"
  seed_fast "$off" off >"$work/codes-off"
  service_nginx "$work/codes-on" "https://seed.example/on/1" file
  pin_server "$nginx_pid"
  ulimit -n 65536 2>/dev/null || true

  echo "== redirects of 1000 links, visit statistics on / off / nginx; $workers workers each, all logging to a file;"
  echo "   wrk -t2 -c64 -d${seconds}s (browser user-agents and referrers), middle of ${RUNS:-3} runs taken in turns;"
  echo "   servers on cpus ${SERVER_CPUS:-0-3}, wrk on ${CLIENT_CPUS:-4-7} (PIN=${PIN:-1}); load before: $(load_now)"
  : >"$work/v-on"; : >"$work/v-off"; : >"$work/v-nginx"
  warm_up 64 "$visitors" "http://$on" KURZO_CODES="$work/codes-on"
  warm_up 64 "$visitors" "http://$off" KURZO_CODES="$work/codes-off"
  warm_up 64 "$visitors" "http://127.0.0.1:$nginx_port" KURZO_CODES="$work/codes-on"
  for _ in $(seq 1 "${RUNS:-3}"); do
    wrk_row 64 "$visitors" "http://$on" KURZO_CODES="$work/codes-on" >>"$work/v-on"
    wrk_row 64 "$visitors" "http://$off" KURZO_CODES="$work/codes-off" >>"$work/v-off"
    wrk_row 64 "$visitors" "http://127.0.0.1:$nginx_port" KURZO_CODES="$work/codes-on" >>"$work/v-nginx"
  done
  local r_on r_off r_ng visits
  r_on=$(row_rps "$work/v-on"); r_off=$(row_rps "$work/v-off"); r_ng=$(row_rps "$work/v-nginx")
  sleep 1.5 # the last batch of counts
  visits=$(curl -s "http://$on/api/v1/links/$(head -n1 "$work/codes-on")" | sed -n 's/.*"visits":\([0-9]*\).*/\1/p')
  echo "visit statistics on:  $(row_text "$work/v-on")"
  echo "visit statistics off: $(row_text "$work/v-off")"
  echo "nginx, return 302:    $(row_text "$work/v-nginx")"
  echo "on / off = $(ratio "$r_on" "$r_off") (target >= 0.95); on / nginx = $(ratio "$r_on" "$r_ng"), off / nginx = $(ratio "$r_off" "$r_ng")"
  echo "  all runs (rps p99 errors): on $(tr '\n' ';' <"$work/v-on") off $(tr '\n' ';' <"$work/v-off") nginx $(tr '\n' ';' <"$work/v-nginx")"
  echo "  visits counted of one link: ${visits:-?} (about $(( r_on * seconds * ${RUNS:-3} / 1000 )) expected from the measured runs, plus the warm-up); load after: $(load_now)"
  kill "$onPid" "$share_pid" "$nginx_pid" 2>/dev/null || true
}
