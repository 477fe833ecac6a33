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
#                        one wrk run -> "requests/s p99_ms errors cpu_us",
#                        errors counting socket errors and answers other than
#                        2xx/3xx, cpu_us the CPU time a request the processes
#                        in cpu_of (pids) took: less moved by the machine's
#                        load than the rate
#   warm_up CONNS SCRIPT URL [VAR=VALUE...]
#                        one second of wrk_row, not kept: the first requests
#                        of a fresh server fill its caches
#   load_now             the load average, for the report
#   paired_ratio A B     the middle of the runs' own ratios, run i of file A
#                        over run i of file B (taken next to each other, so
#                        that a change of the machine's load between runs
#                        moves both sides of a ratio alike)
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

# Clock ticks of CPU time the processes (and their threads) have used so far.
cpu_ticks() {
  local p t=0
  for p in "$@"; do t=$((t + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0))); done
  echo "$t"
}

wrk_row() {
  local conns=$1 script=$2 url=$3 before after
  shift 3
  before=$(cpu_ticks ${cpu_of:-})
  env "$@" $(client_cmd) wrk -t2 -c"$conns" -d"${seconds}s" --latency -s "$script" "$url" >"$work/wrk.txt" 2>&1 || true
  after=$(cpu_ticks ${cpu_of:-})
  python3 - "$work/wrk.txt" "$((after - before))" "$(getconf CLK_TCK)" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
ticks, hz = int(sys.argv[2]), int(sys.argv[3])
m = re.search(r"Requests/sec:\s+([\d.]+)", t)
if not m:
    print("0 0 wrk-failed 0"); sys.exit()
rps = float(m.group(1))
m = re.search(r"99%\s+([\d.]+)(us|ms|s)", t)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
errs = 0
e = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", t)
if e: errs += sum(int(x) for x in e.groups())
n = re.search(r"Non-2xx or 3xx responses: (\d+)", t)
if n: errs += int(n.group(1))
requests = int(re.search(r"(\d+) requests in", t).group(1))
cpu_us = ticks / hz * 1e6 / requests if requests else 0
print(f"{rps:.0f} {p99:.2f} {errs} {cpu_us:.2f}")
PY
}

paired_ratio() {
  paste -d' ' "$1" "$2" | awk '$5 > 0 { printf "%.3f\n", $1 / $5 }' | middle
}

warm_up() { seconds=1 wrk_row "$@" >/dev/null; }

# "rps/s p99 P ms, errors E" of the middle run in file $1, and the middle
# of the runs' server CPU time per request when it was measured.
row_text() {
  local r p e cpu
  read -r r p e _ < <(middle <"$1")
  cpu=$(cut -d' ' -f4 "$1" | middle)
  echo "$r/s, p99 $p ms, errors $e${cpu_of:+, CPU $cpu us/request}"
}
row_rps() { middle <"$1" | cut -d' ' -f1; }

section_visits() {
  seconds=${1:-10}
  workers=${WORKERS:-4}
  bench_build kurzo-share
  local on off visitors="$root/bench/wrk/visitors.lua" common=(--threads "$workers" --max-connections-per-address 20000)
  bench_start_share on "$work/on.sqlite3" "${common[@]}" --log "$work/on-requests.log"
  on=$addr; pin_server "$share_pid"; local onPid=$share_pid
  bench_start_share off "$work/off.sqlite3" "${common[@]}" --log "$work/off-requests.log" --no-visit-counts
  off=$addr; pin_server "$share_pid"; local offPid=$share_pid
  seed_fast "$on" on >"$work/codes-on"
  seed_fast "$off" off >"$work/codes-off"
  service_nginx "$work/codes-on" "https://seed.example/on/1" file
  pin_server "$nginx_pid"
  local nginxPids
  nginxPids="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"
  ulimit -n 65536 2>/dev/null || true

  echo "== redirects of 1000 links, visit statistics on / off / nginx; $workers workers each, all logging to a file;"
  echo "   wrk -t2 -c64 -d${seconds}s (browser user-agents and referrers), middle of ${RUNS:-3} runs taken in turns;"
  echo "   servers on cpus ${SERVER_CPUS:-0-3}, wrk on ${CLIENT_CPUS:-4-7} (PIN=${PIN:-1}); load before: $(load_now)"
  : >"$work/v-on"; : >"$work/v-off"; : >"$work/v-nginx"
  warm_up 64 "$visitors" "http://$on" KURZO_CODES="$work/codes-on"
  warm_up 64 "$visitors" "http://$off" KURZO_CODES="$work/codes-off"
  warm_up 64 "$visitors" "http://127.0.0.1:$nginx_port" KURZO_CODES="$work/codes-on"
  local run
  for run in $(seq 1 "${RUNS:-3}"); do
    # Each side goes first in turn, so that neither always follows nginx.
    if [ $((run % 2)) = 1 ]; then
      cpu_of=$onPid wrk_row 64 "$visitors" "http://$on" KURZO_CODES="$work/codes-on" >>"$work/v-on"
      cpu_of=$offPid wrk_row 64 "$visitors" "http://$off" KURZO_CODES="$work/codes-off" >>"$work/v-off"
    else
      cpu_of=$offPid wrk_row 64 "$visitors" "http://$off" KURZO_CODES="$work/codes-off" >>"$work/v-off"
      cpu_of=$onPid wrk_row 64 "$visitors" "http://$on" KURZO_CODES="$work/codes-on" >>"$work/v-on"
    fi
    cpu_of=$nginxPids wrk_row 64 "$visitors" "http://127.0.0.1:$nginx_port" KURZO_CODES="$work/codes-on" >>"$work/v-nginx"
  done
  local r_on r_off r_ng visits
  r_on=$(row_rps "$work/v-on"); r_off=$(row_rps "$work/v-off"); r_ng=$(row_rps "$work/v-nginx")
  sleep 1.5 # the last batch of counts
  visits=$(curl -s "http://$on/api/v1/links/$(head -n1 "$work/codes-on")" | sed -n 's/.*"visits":\([0-9]*\).*/\1/p')
  echo "visit statistics on:  $(cpu_of=1 row_text "$work/v-on")"
  echo "visit statistics off: $(cpu_of=1 row_text "$work/v-off")"
  echo "nginx, return 302:    $(cpu_of=1 row_text "$work/v-nginx")"
  echo "CPU time a request, on / off = $(ratio "$(cut -d' ' -f4 "$work/v-on" | middle)" "$(cut -d' ' -f4 "$work/v-off" | middle)") (the servers' own CPU time, less moved by the load)"
  echo "on / off = $(ratio "$r_on" "$r_off") of the middle runs, $(paired_ratio "$work/v-on" "$work/v-off") the middle of the runs' own ratios (target >= 0.95)"
  echo "on / nginx = $(ratio "$r_on" "$r_ng"), off / nginx = $(ratio "$r_off" "$r_ng")"
  echo "  all runs (rps p99 errors cpu_us): on $(tr '\n' ';' <"$work/v-on") off $(tr '\n' ';' <"$work/v-off") nginx $(tr '\n' ';' <"$work/v-nginx")"
  echo "  visits counted of one link with statistics on: ${visits:-?} (0 would mean none were counted); load after: $(load_now)"
  kill "$onPid" "$offPid" "$nginx_pid" 2>/dev/null || true
}
