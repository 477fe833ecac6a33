# Sourced by the load and comparison scripts: a Release build in build-bench
# and a fresh kurzo-share on a free loopback port for them to measure.
#   bench_build TARGET...      install what is missing, build the targets
#   bench_start_share WORKDIR  start kurzo-share (KURZO_SHARE_BIN, default the
#                              build's); sets share_pid and addr
# The share page takes bench_key and bench_tk rather than the built-in values.

bench_key=0123456789abcdef0123456789abcdef
bench_tk=4321

bench_build() {
  bash "$root/scripts/install-deps.sh"
  # GCC 12 at -O3 warns of overlapping copies inside std::string that cannot
  # happen (its bug 105329); the warning is an error everywhere else.
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKURZO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
  cmake --build "$build" -j"$(nproc)" --target "$@" >/dev/null
}

bench_start_share() {
  local work=$1
  "${KURZO_SHARE_BIN:-$build/share/kurzo-share}" --listen 127.0.0.1:0 --db "$work/links.sqlite3" \
    --app-key "$bench_key" --anti-forgery "$bench_tk" 2>"$work/share.log" &
  share_pid=$!
  for _ in $(seq 1 100); do
    grep -q 'listening on ' "$work/share.log" 2>/dev/null && break
    sleep 0.05
  done
  addr=$(sed -n 's/.*listening on \([0-9.:]*\).*/\1/p' "$work/share.log" | head -n1)
  if [ -z "$addr" ]; then
    echo "kurzo-share did not start:" >&2
    cat "$work/share.log" >&2
    return 1
  fi
}
