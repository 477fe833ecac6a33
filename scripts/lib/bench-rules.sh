# bench.sh rules [SECONDS]: redirects of links with rules, in one run, each
# row 1000 links (100 password links) at wrk -t2 -c64 for SECONDS (default
# 10), the rows taking turns, the middle of RUNS (default 3) runs, pinned as
# in the visits section, WORKERS (default 4) threads, logging to a file:
#   today      no rules, on the release before rules existed (OLD_SHARE_BIN,
#              or kurzo-share built at OLD_COMMIT, default 5f920de, in a
#              worktree of the work folder)
#   no rules   no rules, on this build: target within 3 % of today
#   expiring   expiresAt a year ahead: target within 10 % of no rules
#   limited    maxVisits 10^9: target within 10 % of no rules
#   password   a visitor's GET of a password link: the password page, which
#              every visit that has not posted the password gets (there is
#              no unlocked state kept between visits): target within 10 %
#   ten rules  ten redirect rules of different kinds, none holding, so each
#              redirect tries all ten: CPU a request within 15 % of no rules
#   split      two split targets by weight: CPU a request beside no rules
# then the unlock itself, POST /unlock/CODE with the right password, at 4
# connections (the password work's queue holds 64), each from its own
# address (X-Forwarded-For, --trust-forwarded-for: the attempts are limited
# per address).

# Sets old_bin to the release before rules: OLD_SHARE_BIN, or built here.
rules_old_bin() {
  if [ -n "${OLD_SHARE_BIN:-}" ]; then old_bin=$OLD_SHARE_BIN; return; fi
  local commit=${OLD_COMMIT:-5f920de}
  bench_cleanups+=(rules_old_remove)
  git -C "$root" worktree add --detach "$work/old" "$commit" >/dev/null 2>&1
  cmake -S "$work/old" -B "$work/old/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKURZO_BUILD_WINDOW=OFF \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
  cmake --build "$work/old/build" -j"${JOBS:-3}" --target kurzo-share >/dev/null
  old_bin=$work/old/build/share/kurzo-share
}
rules_old_remove() { git -C "$root" worktree remove --force "$work/old" 2>/dev/null || true; }

# The rows' figures beside their targets, from $work/r-ROW.
rules_report() {
  local today none kind
  today=$(row_rps "$work/r-today"); none=$(row_rps "$work/r-none")
  printf '%-42s %-36s %s\n' row measured "ratio (target)"
  printf '%-42s %-36s %s\n' "today: no rules, the release before rules" "$(cpu_of=1 row_text "$work/r-today")" "-"
  printf '%-42s %-36s %s\n' "no rules" "$(cpu_of=1 row_text "$work/r-none")" "$(ratio "$none" "$today") of today, paired $(paired_ratio "$work/r-none" "$work/r-today") (0.97 to 1.03)"
  printf '%-42s %-36s %s\n' "expiring (expiresAt a year ahead)" "$(cpu_of=1 row_text "$work/r-expiring")" "$(ratio "$(row_rps "$work/r-expiring")" "$none") of no rules, paired $(paired_ratio "$work/r-expiring" "$work/r-none") (>= 0.90)"
  printf '%-42s %-36s %s\n' "visit-limited (maxVisits 10^9)" "$(cpu_of=1 row_text "$work/r-limited")" "$(ratio "$(row_rps "$work/r-limited")" "$none") of no rules, paired $(paired_ratio "$work/r-limited" "$work/r-none") (>= 0.90)"
  printf '%-42s %-36s %s\n' "password link, GET (the password page)" "$(cpu_of=1 row_text "$work/r-password")" "$(ratio "$(row_rps "$work/r-password")" "$none") of no rules, paired $(paired_ratio "$work/r-password" "$work/r-none") (>= 0.90)"
  printf '%-42s %-36s %s\n' "ten redirect rules, none holding" "$(cpu_of=1 row_text "$work/r-ten-rules")" "$(ratio "$(row_rps "$work/r-ten-rules")" "$none") of no rules, paired $(paired_ratio "$work/r-ten-rules" "$work/r-none")"
  printf '%-42s %-36s %s\n' "split, two targets" "$(cpu_of=1 row_text "$work/r-split")" "$(ratio "$(row_rps "$work/r-split")" "$none") of no rules, paired $(paired_ratio "$work/r-split" "$work/r-none")"
  cpu_ratio() { ratio "$(cut -d' ' -f4 "$work/r-$1" | middle)" "$(cut -d' ' -f4 "$work/r-$2" | middle)"; }
  echo "CPU time a request: no rules / today $(cpu_ratio none today), expiring / no rules $(cpu_ratio expiring none), limited / no rules $(cpu_ratio limited none), password page / no rules $(cpu_ratio password none)"
  echo "CPU time a request: ten rules / no rules $(cpu_ratio ten-rules none) (<= 1.15), split / no rules $(cpu_ratio split none)"
  for kind in today none expiring limited password ten-rules split; do echo "  all runs $kind (rps p99 errors cpu_us): $(tr '\n' ';' <"$work/r-$kind")"; done
}

# The unlock itself: POST /unlock/CODE with the right password on ADDR
# (the server's PID for its CPU time).
rules_unlock() {
  local now=$1 nowPid=$2
  : >"$work/r-unlock"
  cpu_of=$nowPid wrk_row 4 "$root/bench/wrk/visitors.lua" "http://$now" KURZO_CODES="$work/codes-password" KURZO_FORWARDED=1 \
    KURZO_BODY="password=bench-password-1" >>"$work/r-unlock"
  printf '%-42s %-36s %s\n' "unlock: POST the password, 4 connections" "$(RUNS=1 cpu_of=1 row_text "$work/r-unlock")" "- (Argon2id, one password thread)"
  local status
  status=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -H 'X-Forwarded-For: 10.9.9.9' \
    --data 'password=bench-password-1' "http://$now/unlock/$(head -n1 "$work/codes-password")")
  echo "  one unlock by curl: $status; load after: $(load_now)"
}

section_rules() {
  seconds=${1:-10}
  workers=${WORKERS:-4}
  bench_build kurzo-share
  local old_bin
  rules_old_bin
  # The release before rules has no per-address connection cap; 64 connections are within today's.
  local visitors="$root/bench/wrk/visitors.lua" common=(--threads "$workers")
  local old now nowPid oldPid kind
  KURZO_SHARE_BIN=$old_bin bench_start_share today "$work/today.sqlite3" "${common[@]}" --log "$work/today-requests.log"
  old=$addr; oldPid=$share_pid; pin_server "$share_pid"
  ( umask 077; echo "bench-token-0123456789abcdef" >"$work/token" )
  bench_start_share now "$work/now.sqlite3" "${common[@]}" --log "$work/now-requests.log" \
    --api-token-file "$work/token" --new-links-per-minute 0 --trust-forwarded-for
  now=$addr; nowPid=$share_pid; pin_server "$share_pid"
  seed_fast "$old" rules >"$work/codes-today"
  seed_fast "$now" rules >"$work/codes-none"
  for kind in expiring limited ten-rules split; do
    python3 "$root/bench/api/make-links.py" "$now" "$work/token" "$kind" 1000 >"$work/codes-$kind"
  done
  python3 "$root/bench/api/make-links.py" "$now" "$work/token" password 100 >"$work/codes-password"
  ulimit -n 65536 2>/dev/null || true

  echo "== redirects by rules: $workers workers, logging to a file, wrk -t2 -c64 -d${seconds}s (browser user-agents),"
  echo "   middle of ${RUNS:-3} runs taken in turns; today = $("$old_bin" --version 2>&1 | head -n1) at ${OLD_COMMIT:-5f920de}${OLD_SHARE_BIN:+ ($OLD_SHARE_BIN)}"
  echo "   servers on cpus ${SERVER_CPUS:-0-3}, wrk on ${CLIENT_CPUS:-4-7} (PIN=${PIN:-1}); load before: $(load_now)"
  local rows=(today none expiring limited password ten-rules split)
  for kind in "${rows[@]}"; do : >"$work/r-$kind"; done
  warm_up 64 "$visitors" "http://$old" KURZO_CODES="$work/codes-today"
  for kind in none expiring limited password ten-rules split; do
    warm_up 64 "$visitors" "http://$now" KURZO_CODES="$work/codes-$kind"
  done
  local run i n=${#rows[@]}
  for run in $(seq 1 "${RUNS:-3}"); do
    # The rows take turns, each starting a run in turn.
    for i in $(seq 0 $((n - 1))); do
      kind=${rows[$(( (i + run - 1) % n ))]}
      if [ "$kind" = today ]; then
        cpu_of=$oldPid wrk_row 64 "$visitors" "http://$old" KURZO_CODES="$work/codes-today" >>"$work/r-today"
      else
        cpu_of=$nowPid wrk_row 64 "$visitors" "http://$now" KURZO_CODES="$work/codes-$kind" >>"$work/r-$kind"
      fi
    done
  done
  rules_report
  rules_unlock "$now" "$nowPid"
  kill "$oldPid" "$nowPid" 2>/dev/null || true
}
