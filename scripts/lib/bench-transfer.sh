# bench.sh transfer [N]: links moving out and in at scale. N links (default
# 10^6) imported from an NDJSON file by "kurzo-share import" into a fresh
# SQLite store (and again, which must add nothing), then exported by a
# running kurzo-share as NDJSON and CSV over loopback, and each export
# imported into a fresh store as a move to another install does; each timed,
# with its CPU time, and the export with the service's resident memory before
# and its peak (VmHWM, reset to the idle RSS once the service is up) after.
# Targets: imports >= 50,000 links/s, exports >= 200,000 links/s, the
# export's peak <= +16 MiB over the idle service.

transfer_rate() { python3 -c "import sys; print(f'{int(sys.argv[1]) / float(sys.argv[2]):,.0f}')" "$1" "$2"; }
transfer_now() { python3 -c "import time; print(time.monotonic())"; }
transfer_took() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }
# USER SYS N: the CPU seconds and per link.
transfer_per_link() {
  python3 -c "import sys; t = float(sys.argv[1]) + float(sys.argv[2]); print(f'{t:.2f} s, {t * 1e6 / int(sys.argv[3]):.1f} µs a link')" "$1" "$2" "$3"
}

# One "kurzo-share import FILE" into DB, timed: sets took, rss (KiB), user, sys; its last line in $work/import.err.
transfer_import() {
  local start end
  start=$(transfer_now)
  /usr/bin/time -f "%M %U %S" -o "$work/rss" "$(share_bin)" import "$1" --db "$2" 2>"$work/import.err"
  end=$(transfer_now)
  took=$(transfer_took "$start" "$end")
  read -r rss user sys <"$work/rss"
}

transfer_make_file() { # N -> the NDJSON file on standard output
  python3 - "$1" <<'PY'
import sys
w = sys.stdout.write
for i in range(int(sys.argv[1])):
    w('{"code":"c%07d","longUrl":"https://example.com/page/%d?q=%d","createdAt":"2025-01-02T03:04:05Z",'
      '"visits":%d,"tags":["t%d"]}\n' % (i, i, i * 7, i % 100, i % 10))
PY
}

transfer_exports() { # N -> the NDJSON and CSV exports of the service at addr, share_pid, into $work/out.FORMAT
  local n=$1 idle tck format before start end used lines peak
  idle=$(awk '/VmRSS/ {print $2}' "/proc/$share_pid/status")
  # The start's own peak (a password hash's memory, freed since) is not the export's:
  # the high-water mark starts again from the idle RSS.
  echo 5 >"/proc/$share_pid/clear_refs"
  tck=$(getconf CLK_TCK)
  for format in ndjson csv; do
    before=$(cpu_ticks "$share_pid")
    start=$(transfer_now)
    curl -sf -o "$work/out.$format" -H "Authorization: Bearer $(cat "$work/transfer-token")" \
      "http://$addr/api/v1/links/export?format=$format"
    end=$(transfer_now)
    took=$(transfer_took "$start" "$end")
    used=$(($(cpu_ticks "$share_pid") - before))
    lines=$(wc -l <"$work/out.$format")
    peak=$(awk '/VmHWM/ {print $2}' "/proc/$share_pid/status")
    echo "export $format: $lines lines, $(du -m "$work/out.$format" | cut -f1) MiB in $took s, $(transfer_rate "$n" "$took") links/s (target ≥ 200,000)"
    echo "  the service's CPU time $(python3 -c "import sys; print(f'{int(sys.argv[1]) / int(sys.argv[2]):.2f} s, {int(sys.argv[1]) / int(sys.argv[2]) * 1e6 / int(sys.argv[3]):.1f} µs a link')" "$used" "$tck" "$n") (all its threads)"
    echo "  RSS idle $((idle / 1024)) MiB, peak so far $((peak / 1024)) MiB: +$(((peak - idle) / 1024)) MiB (target ≤ +16 MiB)"
  done
}

section_transfer() {
  local n=${1:-1000000} round format took rss user sys
  bench_build kurzo-share
  transfer_make_file "$n" >"$work/links.ndjson"
  echo "== $n links in and out of SQLite, curl over loopback writing the export to a file; load before: $(load_now)"

  for round in first second; do
    transfer_import "$work/links.ndjson" "$work/links.sqlite3"
    echo "import ($round): $(tail -1 "$work/import.err" | sed 's/^kurzo-share: //')"
    echo "  $took s, $(transfer_rate "$n" "$took") links/s (target ≥ 50,000 on the first), peak RSS $((rss / 1024)) MiB"
    echo "  CPU time $(transfer_per_link "$user" "$sys" "$n") (all its threads)"
  done

  (umask 077 && echo "bench-transfer-token-0123456789abcdef" >"$work/transfer-token")
  bench_start_share transfer "$work/links.sqlite3" --api-token-file "$work/transfer-token" --log off
  transfer_exports "$n"
  stop_share "$share_pid"

  # The export files back into fresh stores, as a move to another install does.
  for format in ndjson csv; do
    transfer_import "$work/out.$format" "$work/again-$format.sqlite3"
    echo "import of the $format export into a fresh store: $(tail -1 "$work/import.err" | grep -o '[0-9]* added')"
    echo "  $took s, $(transfer_rate "$n" "$took") links/s (target ≥ 50,000), CPU time $(transfer_per_link "$user" "$sys" "$n")"
  done
  echo "load after: $(load_now)"
}
