# bench.sh sign-in [SECONDS]: what a sign-in costs kurzo-share, and whether
# redirects keep answering while sign-ins pour in. Prints the service's CPU
# time per sign-in (from /proc/PID/stat, over 10 sequential sign-ins with the
# right password), then wrk's figures for one short link alone (wrk -t2 -c32
# for SECONDS, default 10) and again during a burst of sign-ins from many
# addresses (wrk -c8 of wrong passwords, each a full Argon2id check: unknown
# names are checked against a stand-in hash); with a second factor, the CPU
# per sign-in of the password and a recovery code. Targets: at least 50 ms of CPU
# a sign-in; redirects keep answering during the burst.

sign_in_redirects() { # url -> wrk's lines, then the service's CPU time over them
  local before
  before=$(cpu_ticks "$share_pid")
  wrk -t2 -c32 -d"${seconds}s" --latency "$1" | grep -E 'Requests/sec| 50%| 99%|Socket errors|Non-2xx' || true
  echo "service cpu during the run: $((($(cpu_ticks "$share_pid") - before) * 1000 / $(getconf CLK_TCK))) ms"
}

# The same with a second factor: a second account's is switched on through
# its page (codes from oathtool), then each sign-in is the password and one of
# the ten recovery codes, a code that is taken once like the app's.
sign_in_second_factor() { # base
  local base=$1 jar=$work/jar-2fa session csrf secret codes code before after i pending
  # An account of its own: the first one's attempts are spent for this minute.
  printf 'bench-password-2\n' | "$(share_bin)" user add bench2fa --db "$work/sign-in.sqlite3" >/dev/null
  curl -s -c "$jar" -b "$jar" -o /dev/null "$base/login"
  csrf=$(curl -s -c "$jar" -b "$jar" "$base/login" | sed -n 's/.*name="csrf" value="\([0-9a-f]*\)".*/\1/p')
  curl -s -c "$jar" -b "$jar" -o /dev/null -H "X-Forwarded-For: 10.2.0.1" \
    -d "csrf=$csrf&name=bench2fa&password=bench-password-2" "$base/login"
  session=$(sed -n 's/.*name="csrf" value="\([0-9a-f]*\)".*/\1/p' <(curl -s -b "$jar" "$base/account") | head -1)
  secret=$(curl -s -b "$jar" -d "csrf=$session" "$base/account/2fa/start" |
    sed -n 's/.*id="totp-secret" type="text" readonly value="\([A-Z2-7]*\)".*/\1/p')
  [ -n "$secret" ] || { echo "no second factor to set up" >&2; exit 1; }
  codes=$(curl -s -b "$jar" -d "csrf=$session&code=$(oathtool --totp -b "$secret")" "$base/account/2fa/confirm" |
    tr '>' '\n' | grep -oE '^[a-z2-7]{5}-[a-z2-7]{5}' || true)
  [ "$(echo "$codes" | wc -l)" = 10 ] || { echo "no recovery codes" >&2; exit 1; }
  echo "== sign-ins with a second factor (password, then a recovery code), one at a time"
  before=$(cpu_ticks "$share_pid")
  i=0
  for code in $codes; do
    i=$((i + 1))
    pending=$(curl -s -b "$jar" -H "X-Forwarded-For: 10.3.0.$i" \
      -d "csrf=$csrf&name=bench2fa&password=bench-password-2" "$base/login" |
      sed -n 's/.*name="pending" value="\([^"]*\)".*/\1/p')
    curl -s -o /dev/null -b "$jar" -H "X-Forwarded-For: 10.3.0.$i" \
      -d "csrf=$csrf&pending=$pending&code=$code" "$base/login"
  done
  after=$(cpu_ticks "$share_pid")
  echo "cpu per sign-in with a second factor: $(((after - before) * 1000 / $(getconf CLK_TCK) / i)) ms (over $i sign-ins)"
}

section_sign-in() {
  seconds=${1:-10}
  bench_build kurzo-share
  local db=$work/sign-in.sqlite3 base code form csrf hz n=10 i before after cookie burst
  printf 'bench-password-1\n' | "$(share_bin)" user add bench --db "$db" >/dev/null
  bench_start_share sign-in "$db" --log /dev/null --trust-forwarded-for --new-links-per-minute 0
  base=http://$addr
  code=$(curl -s -d url=https://example.com/bench "$base/new" |
    sed -n 's/.*id="short" readonly autofocus value="[^"]*\/\([^"]*\)".*/\1/p')
  [ -n "$code" ] || { echo "no short link made" >&2; exit 1; }

  # One form cookie and its token serve every sign-in below.
  form=$(curl -s -c "$work/jar" "$base/login")
  csrf=$(printf '%s' "$form" | sed -n 's/.*name="csrf" value="\([0-9a-f]*\)".*/\1/p')
  hz=$(getconf CLK_TCK)
  echo "== sign-ins with the right password, one at a time; load before: $(load_now)"
  before=$(cpu_ticks "$share_pid")
  for i in $(seq $n); do
    curl -s -o /dev/null -b "$work/jar" -H "X-Forwarded-For: 10.1.0.$i" \
      -d "csrf=$csrf&name=bench&password=bench-password-1" "$base/login"
  done
  after=$(cpu_ticks "$share_pid")
  echo "cpu per sign-in: $(((after - before) * 1000 / hz / n)) ms (over $n sign-ins, $hz ticks/s; target ≥ 50 ms)"

  sign_in_second_factor "$base"

  echo "== redirects alone, wrk -t2 -c32 -d${seconds}s"
  sign_in_redirects "$base/$code"
  echo "== redirects during a burst of sign-ins (wrk, 8 connections, each a new address and name)"
  cookie=$(awk '$6 == "kurzo_form" {print $7}' "$work/jar")
  cat >"$work/sign-ins.lua" <<LUA
local n = 0
request = function()
  n = n + 1
  return wrk.format("POST", "/login", {
    ["Cookie"] = "kurzo_form=$cookie",
    ["Content-Type"] = "application/x-www-form-urlencoded",
    ["X-Forwarded-For"] = "10." .. (n % 250) .. "." .. (math.floor(n / 250) % 250) .. ".1",
  }, "csrf=$csrf&name=nobody" .. n .. "&password=wrong-password")
end
LUA
  wrk -t1 -c8 -d"$((seconds + 2))s" -s "$work/sign-ins.lua" "$base" >"$work/sign-ins.out" &
  burst=$!
  bench_pids+=("$burst")
  sleep 1 # the burst under way before the redirects start
  sign_in_redirects "$base/$code"
  wait "$burst" || true
  grep -E 'Requests/sec|Non-2xx' "$work/sign-ins.out" | sed 's/^/sign-ins: /'
  echo "load after: $(load_now)"
}
