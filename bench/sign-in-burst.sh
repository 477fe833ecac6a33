#!/usr/bin/env bash
# What a sign-in costs kurzo-share, and whether redirects keep answering while
# sign-ins pour in. Prints the service's CPU time per sign-in (from
# /proc/PID/stat, over sequential sign-ins with the right password), then wrk's
# figures for one short link alone and again during a burst of sign-ins from
# many addresses (each a full Argon2id check: unknown names are checked against
# a stand-in hash).
#
# bench/sign-in-burst.sh [KURZO_SHARE] [SECONDS]
set -euo pipefail
share=${1:-build/share/kurzo-share}
seconds=${2:-10}
dir=$(mktemp -d)
pid=
burst=()
cleanup() {
  for p in "${burst[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

printf 'bench-password-1\n' | "$share" user add bench --db "$dir/links.sqlite3" >/dev/null
"$share" --listen 127.0.0.1:0 --db "$dir/links.sqlite3" --log /dev/null --trust-forwarded-for \
  --new-links-per-minute 0 2>"$dir/err" &
pid=$!
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$dir/err" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
base=http://127.0.0.1:$port
code=$(curl -s -d url=https://example.com/bench "$base/new" | sed -n 's/.*id="short" readonly autofocus value="[^"]*\/\([^"]*\)".*/\1/p')
[ -n "$code" ] || { echo "no short link made" >&2; exit 1; }

# One form cookie and its token serve every sign-in below.
form=$(curl -s -c "$dir/jar" "$base/login")
csrf=$(printf '%s' "$form" | sed -n 's/.*name="csrf" value="\([0-9a-f]*\)".*/\1/p')
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
n=10
before=$(ticks)
for i in $(seq $n); do
  curl -s -o /dev/null -b "$dir/jar" -H "X-Forwarded-For: 10.1.0.$i" \
    -d "csrf=$csrf&name=bench&password=bench-password-1" "$base/login"
done
after=$(ticks)
echo "cpu per sign-in: $(( (after - before) * 1000 / hz / n )) ms (over $n sign-ins, $hz ticks/s)"

echo "== redirects alone"
alone=$(ticks)
wrk -t2 -c32 -d"${seconds}s" --latency "$base/$code" | grep -E 'Requests/sec| 50%| 99%|Socket errors|Non-2xx'
echo "service cpu during the run: $(( ($(ticks) - alone) * 1000 / hz )) ms"
echo "== redirects during a burst of sign-ins (wrk, 8 connections, each a new address and name)"
cookie=$(awk '$6 == "kurzo_form" {print $7}' "$dir/jar")
cat >"$dir/sign-ins.lua" <<LUA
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
wrk -t1 -c8 -d"$((seconds + 2))s" -s "$dir/sign-ins.lua" "$base" >"$dir/sign-ins.out" &
burst+=($!)
sleep 1
during=$(ticks)
wrk -t2 -c32 -d"${seconds}s" --latency "$base/$code" | grep -E 'Requests/sec| 50%| 99%|Socket errors|Non-2xx'
echo "service cpu during the run: $(( ($(ticks) - during) * 1000 / hz )) ms"
wait "${burst[@]}"
burst=()
grep -E 'Requests/sec|Non-2xx' "$dir/sign-ins.out" | sed 's/^/sign-ins: /'
