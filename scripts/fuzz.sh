#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for SECONDS
# (default 60), printing executions and crashes per target.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 30 decode_bytes
# New inputs go to build-fuzz/corpus/<target>/, crashes to
# build-fuzz/artifacts/<target>/. Copy a crash into fuzz/corpus/<target>/ to
# keep it as a test: ctest replays that folder in every build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=${BUILD_DIR:-$root/build-fuzz}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKURZO_FUZZ=ON -DKURZO_SANITIZE=address,undefined \
  -DKURZO_BUILD_TESTS=OFF -DKURZO_BUILD_WINDOW=OFF -DKURZO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target kurzo_fuzz_all >/dev/null

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for d in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=0
printf '%-20s %8s %14s %10s %8s\n' target seconds executions exec/s crashes
for t in "${targets[@]}"; do
  exe=$(find "$build/fuzz" -maxdepth 1 -type f -name "fuzz_$t" | head -n1)
  if [ -z "$exe" ]; then echo "fuzz.sh: no target $t" >&2; failed=1; continue; fi
  work="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  dict=()
  [ -f "$root/fuzz/dict/$t.dict" ] && dict=(-dict="$root/fuzz/dict/$t.dict")
  log="$build/fuzz-$t.log"
  before=$(find "$artifacts" -type f | wc -l)
  rc=0
  # The first folder takes new inputs; the seed corpus in the repo is only read.
  "$exe" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${dict[@]}" "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$log" | tail -n1 | tr -d '#')
  [ -n "$runs" ] || runs=0
  crashes=$(( $(find "$artifacts" -type f | wc -l) - before ))
  if [ "$rc" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
  rate=$(awk -v r="$runs" -v s="$seconds" 'BEGIN { printf "%.0f", r / s }')
  printf '%-20s %8s %14s %10s %8s\n' "$t" "$seconds" "$runs" "$rate" "$crashes"
  if [ "$crashes" -gt 0 ]; then
    failed=1
    echo "  log: $log" >&2
    find "$artifacts" -type f | sed 's/^/  input: /' >&2
  fi
done
exit "$failed"
