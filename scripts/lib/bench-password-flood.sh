# bench.sh password-flood [SECONDS]: wrong passwords from 64 client addresses
# (X-Forwarded-For, --trust-forwarded-for) against one link (POST /unlock/CODE)
# and one account (POST /login) for SECONDS (default 10), and meanwhile the
# right password of another link and another account, each timed from an
# address of its own (bench/api/password-flood.py). The sign-in limits are
# lifted so that every wrong sign-in reaches the password queue; the link's
# are the defaults. Target: the other link's and account's answer under 1 s.
section_password-flood() {
  local seconds=${1:-10}
  bench_build kurzo-share
  local db=$work/flood.sqlite3 name
  for name in flooded spared; do
    printf 'bench-password-1\n' | "$(share_bin)" user add "$name" --db "$db" >/dev/null
  done
  ( umask 077; echo "bench-token-0123456789abcdef" >"$work/token" )
  bench_start_share flood "$db" --log "$work/flood-requests.log" --api-token-file "$work/token" \
    --trust-forwarded-for --sign-ins-per-minute 1000000 --sign-ins-burst 1000000
  echo "== wrong passwords from 64 addresses against one link and one account for ${seconds}s;"
  echo "   another link's and another account's right password meanwhile (target: under 1 s); load before: $(load_now)"
  python3 "$root/bench/api/password-flood.py" "$addr" "$work/token" "$seconds"
  echo "   load after: $(load_now)"
  kill "$share_pid" 2>/dev/null || true
}
