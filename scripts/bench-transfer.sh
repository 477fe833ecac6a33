#!/usr/bin/env bash
# Links moving out and in at scale: N links (default 10^6) imported from an
# NDJSON file by "kurzo-share import" into a fresh SQLite store (and again,
# which must add nothing), then exported by a running kurzo-share as NDJSON
# and CSV over loopback; each timed, with its CPU time, and the export with
# the service's resident memory before and its peak (VmHWM, reset to the idle
# RSS once the service is up) after.
#   scripts/bench-transfer.sh [N]
# KURZO_SHARE_BIN names the binary (default build/share/kurzo-share).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KURZO_SHARE_BIN:-$root/build/share/kurzo-share}
n=${1:-1000000}
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export no_proxy='*' NO_PROXY='*'
echo "scripts/bench-transfer.sh $n  ($(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"

python3 - "$n" > "$work/links.ndjson" <<'PY'
import sys
w = sys.stdout.write
for i in range(int(sys.argv[1])):
    w('{"code":"c%07d","longUrl":"https://example.com/page/%d?q=%d","createdAt":"2025-01-02T03:04:05Z",'
      '"visits":%d,"tags":["t%d"]}\n' % (i, i, i * 7, i % 100, i % 10))
PY

rate() { python3 -c "import sys; print(f'{int(sys.argv[1]) / float(sys.argv[2]):,.0f}')" "$1" "$2"; }
seconds() { python3 -c "import time; print(time.monotonic())"; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }
# USER SYS N: the CPU seconds and per link.
per_link() { python3 -c "import sys; t = float(sys.argv[1]) + float(sys.argv[2]); print(f'{t:.2f} s, {t * 1e6 / int(sys.argv[3]):.1f} µs a link')" "$1" "$2" "$3"; }

for round in first second; do
  start=$(seconds)
  /usr/bin/time -f "%M %U %S" -o "$work/rss" "$bin" import "$work/links.ndjson" --db "$work/links.sqlite3" 2> "$work/import.err"
  end=$(seconds)
  took=$(elapsed "$start" "$end")
  read -r rss user sys < "$work/rss"
  echo "import ($round): $(tail -1 "$work/import.err" | sed 's/^kurzo-share: //')"
  echo "  $took s, $(rate "$n" "$took") links/s (target ≥ 50,000 on the first), peak RSS $(( rss / 1024 )) MiB"
  echo "  CPU time $(per_link "$user" "$sys" "$n") (all its threads)"
done

umask 077
echo "bench-transfer-token-0123456789abcdef" > "$work/token"
"$bin" --listen 127.0.0.1:0 --db "$work/links.sqlite3" --api-token-file "$work/token" --log off 2> "$work/serve.err" &
pid=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/serve.err" && break; sleep 0.1; done
address=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$work/serve.err" | cut -d' ' -f3)
idle=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
# The start's own peak (a password hash's memory, freed since) is not the export's:
# the high-water mark starts again from the idle RSS.
echo 5 > "/proc/$pid/clear_refs"
tck=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
for format in ndjson csv; do
  before=$(cpu)
  start=$(seconds)
  curl -sf -o "$work/out.$format" -H "Authorization: Bearer $(cat "$work/token")" \
    "http://$address/api/v1/links/export?format=$format"
  end=$(seconds)
  took=$(elapsed "$start" "$end")
  used=$(( $(cpu) - before ))
  lines=$(wc -l < "$work/out.$format")
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  echo "export $format: $lines lines, $(du -m "$work/out.$format" | cut -f1) MiB in $took s, $(rate "$n" "$took") links/s (target ≥ 200,000)"
  echo "  the service's CPU time $(python3 -c "import sys; print(f'{int(sys.argv[1]) / int(sys.argv[2]):.2f} s, {int(sys.argv[1]) / int(sys.argv[2]) * 1e6 / int(sys.argv[3]):.1f} µs a link')" "$used" "$tck" "$n") (all its threads)"
  echo "  RSS idle $(( idle / 1024 )) MiB, peak so far $(( peak / 1024 )) MiB: +$(( (peak - idle) / 1024 )) MiB (target ≤ +16 MiB)"
done

# The export files back into fresh stores, as a move to another install does.
for format in ndjson csv; do
  start=$(seconds)
  /usr/bin/time -f "%M %U %S" -o "$work/rss" "$bin" import "$work/out.$format" --db "$work/again-$format.sqlite3" 2> "$work/again.err"
  end=$(seconds)
  took=$(elapsed "$start" "$end")
  read -r rss user sys < "$work/rss"
  echo "import of the $format export into a fresh store: $(tail -1 "$work/again.err" | grep -o '[0-9]* added')"
  echo "  $took s, $(rate "$n" "$took") links/s (target ≥ 50,000), CPU time $(per_link "$user" "$sys" "$n")"
done
