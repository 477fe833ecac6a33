#!/usr/bin/env bash
# kurzo-share on SQLite beside kurzo-share on PostgreSQL, in one run: first
# the store alone (durable new links and look-ups at 64 callers), then wrk
# against the program (redirects of 1000 codes and new links at 64
# connections), then two instances on one database with half the threads
# each, loaded together. A throw-away PostgreSQL cluster is made for it.
#   scripts/load-pg.sh [SECONDS] [store]     (store: only the first part)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
build=${BUILD_DIR:-$root/build-bench}
pgbin=/usr/lib/postgresql/15/bin

. "$root/scripts/bench-share.sh"
bench_build kurzo-share kurzo_store_bench

work=$(mktemp -d)
pids=()
as_owner() { if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi; }
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  as_owner "$pgbin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/pg"
[ "$(id -u)" = 0 ] && chown nobody "$work/pg" && chmod 755 "$work"
as_owner "$pgbin/initdb" --no-sync --auth=trust --username=kurzo -D "$work/pg/data" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
as_owner "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w \
  -o "-p $port -k $work/pg -c listen_addresses=127.0.0.1 -c max_connections=200" start >/dev/null
pg="postgresql://kurzo@127.0.0.1:$port"
"$pgbin/psql" -X -q -h 127.0.0.1 -p "$port" -U kurzo -d postgres -c 'CREATE DATABASE bench' -c 'CREATE DATABASE share'

echo "== the store alone: 64 callers, ${seconds}s each (kurzo_store_bench)"
for mode in new find; do
  "$build/bench/kurzo_store_bench" "$mode" "$work/store.sqlite3" 64 "$seconds" 10000
  "$build/bench/kurzo_store_bench" "$mode" "$pg/bench" 64 "$seconds" 10000
done

[ "${2:-}" = store ] && exit 0

# start_share NAME DB [FLAG...]: sets addr
start_share() {
  local name=$1 db=$2
  shift 2
  "$build/share/kurzo-share" --listen 127.0.0.1:0 --db "$db" --app-key "$bench_key" --anti-forgery "$bench_tk" \
    "$@" 2>"$work/$name.log" &
  pids+=($!)
  for _ in $(seq 1 200); do
    grep -q 'listening on ' "$work/$name.log" 2>/dev/null && break
    sleep 0.05
  done
  addr=$(sed -n 's/.*listening on \([0-9.:]*\).*/\1/p' "$work/$name.log" | head -n1)
  [ -n "$addr" ] || { cat "$work/$name.log" >&2; exit 1; }
}
seed() {
  for i in $(seq 1 1000); do
    curl -s --noproxy '*' "http://$1/index.php?c=share&a=index&title=&url=https%3A%2F%2Fseed.example%2F$2%2F$i&appkey=$bench_key&site=&pic=&g_tk=$bench_tk" |
      sed -n 's/.*name="shorturl" value="http:\/\/[^/]*\/\([^"]*\)".*/\1/p'
  done >"$work/codes-$2"
}
summary() { grep -E 'Requests/sec|99%|Socket errors|Non-2xx' || true; }

for kind in sqlite postgresql; do
  if [ $kind = sqlite ]; then db="$work/share.sqlite3"; else db="$pg/share"; fi
  start_share "$kind" "$db"
  seed "$addr" "$kind"
  echo "== $kind: redirects, wrk -t2 -c64 -d${seconds}s, 1000 codes"
  KURZO_CODES="$work/codes-$kind" wrk -t2 -c64 -d"${seconds}s" --latency -s "$root/bench/wrk/redirects.lua" "http://$addr" | summary
  echo "== $kind: new links, wrk -t2 -c64 -d${seconds}s"
  KURZO_APP_KEY=$bench_key KURZO_G_TK=$bench_tk wrk -t2 -c64 -d"${seconds}s" --latency -s "$root/bench/wrk/shorten.lua" "http://$addr" | summary
  kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'
done

# Two instances on one database, each with half the threads when the program has a flag for them.
half=()
if "$build/share/kurzo-share" --help | grep -q -- '--threads'; then
  half=(--threads $(( ($(nproc) + 1) / 2 )))
fi
start_share two-a "$pg/share" "${half[@]}"; a=$addr
start_share two-b "$pg/share" "${half[@]}"; b=$addr
echo "== two instances on postgresql ${half[*]}: new links, wrk -t1 -c32 -d${seconds}s on each at once"
loaders=()
for x in "$a" "$b"; do
  KURZO_APP_KEY=$bench_key KURZO_G_TK=$bench_tk wrk -t1 -c32 -d"${seconds}s" --latency -s "$root/bench/wrk/shorten.lua" "http://$x" >"$work/wrk-$x" &
  loaders+=($!)
done
wait "${loaders[@]}"
for x in "$a" "$b"; do summary <"$work/wrk-$x"; done
echo "== two instances on postgresql: redirects, wrk -t1 -c32 -d${seconds}s on each at once"
loaders=()
for x in "$a" "$b"; do
  KURZO_CODES="$work/codes-postgresql" wrk -t1 -c32 -d"${seconds}s" --latency -s "$root/bench/wrk/redirects.lua" "http://$x" >"$work/wrk-r-$x" &
  loaders+=($!)
done
wait "${loaders[@]}"
for x in "$a" "$b"; do summary <"$work/wrk-r-$x"; done
