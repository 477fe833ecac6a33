# Sourced by scripts/bench.sh: the Release build, the throw-away kurzo-share
# and the small arithmetic every section shares.
#   bench_build TARGET...        install what is missing, build the targets
#                                (SKIP_BUILD=1 measures what is built as it is)
#   bench_start_share NAME DB [FLAG...]
#                                a fresh kurzo-share on a free loopback port
#                                (KURZO_SHARE_BIN, default the build's); sets addr
#   bench_seed ADDR TAG          1000 new links through the share page; prints
#                                their codes
# The share page takes bench_key and bench_tk rather than the built-in values.

bench_key=0123456789abcdef0123456789abcdef
bench_tk=4321
bench_pids=()
bench_cleanups=()

bench_cleanup() {
  local p c
  for c in "${bench_cleanups[@]}"; do "$c" || true; done
  for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${bench_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  # Never past a mount point: the fresh section binds /proc and /dev under it.
  rm -rf --one-file-system "$work"
}

bench_build() {
  [ "${SKIP_BUILD:-0}" = 1 ] && return 0
  bash "$root/scripts/install-deps.sh"
  # GCC 12 at -O3 warns of overlapping copies inside std::string that cannot
  # happen (its bug 105329); warnings are not errors here.
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKURZO_BUILD_TESTS=OFF -DKURZO_BUILD_BENCH=ON \
    -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
  cmake --build "$build" -j"$(nproc)" --target "$@" >/dev/null
}

share_bin() { echo "${KURZO_SHARE_BIN:-$build/share/kurzo-share}"; }

bench_start_share() {
  local name=$1 db=$2
  shift 2
  "$(share_bin)" --listen 127.0.0.1:0 --db "$db" --app-key "$bench_key" --anti-forgery "$bench_tk" \
    "$@" 2>"$work/$name.log" &
  bench_pids+=($!)
  share_pid=$!
  for _ in $(seq 1 200); do
    grep -q 'listening on ' "$work/$name.log" 2>/dev/null && break
    sleep 0.05
  done
  addr=$(sed -n 's/.*listening on \([0-9.:]*\).*/\1/p' "$work/$name.log" | head -n1)
  if [ -z "$addr" ]; then
    echo "kurzo-share ($name) did not start:" >&2
    cat "$work/$name.log" >&2
    return 1
  fi
}

# The share request exactly as kurzo-cli builds it, for an already encoded link.
share_url() { echo "http://$1/index.php?c=share&a=index&title=&url=$2&appkey=$bench_key&site=&pic=&g_tk=$bench_tk"; }

bench_seed() {
  local i
  for i in $(seq 1 1000); do
    curl -s "$(share_url "$1" "https%3A%2F%2Fseed.example%2F$2%2F$i")" |
      sed -n 's/.*name="shorturl" value="http:\/\/[^/]*\/\([0-9A-Za-z]*\)".*/\1/p'
  done
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f", a / b }'; }
# The middle line of standard input, by number (RUNS lines).
middle() { sort -g | sed -n "$(( (${RUNS:-3} + 1) / 2 ))p"; }
