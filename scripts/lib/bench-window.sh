# bench.sh window: the window program against a minimal Qt 6 Widgets window
# showing Chinese in the same font (bench/baseline/minimal_window):
#   1. resident memory two seconds after start (offscreen platform)
#   2. the first painted frame on Xvfb, whole process from exec

rss_after_start() { # program -> resident KiB two seconds after it starts
  "$@" >/dev/null 2>&1 &
  local pid=$! kb
  sleep 2
  kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  echo "$kb"
}

window_memory() {
  local minimal="$build/bench/baseline/minimal_window" kurzo_kb minimal_kb cjk_kb
  echo "== 1. resident memory two seconds after start (offscreen platform)"
  kurzo_kb=$(QT_QPA_PLATFORM=offscreen rss_after_start "$build/app/kurzo")
  minimal_kb=$(QT_QPA_PLATFORM=offscreen rss_after_start "$minimal")
  cjk_kb=$(QT_QPA_PLATFORM=offscreen rss_after_start "$minimal" cjk)
  echo "kurzo ${kurzo_kb} KiB   minimal window showing Chinese in the same font ${cjk_kb} KiB   ratio $(ratio "$kurzo_kb" "$cjk_kb") (target <= 1.10)"
  echo "  (the plainest Qt window, no Chinese: ${minimal_kb} KiB; kurzo against it: $(ratio "$kurzo_kb" "$minimal_kb"))"
  echo
}

# Whole process from exec to its first frame painted on an X server (Xvfb, no
# window manager), then exit: both programs quit at their first paint.
window_first_frame() {
  echo "== 2. first painted frame: kurzo vs a minimal window showing Chinese in the same font"
  local display_fd="$work/display" frame_ms base_ms
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_fd" 2>/dev/null &
  bench_pids+=($!)
  for _ in $(seq 1 100); do [ -s "$display_fd" ] && break; sleep 0.05; done
  DISPLAY=":$(cat "$display_fd")" QT_QPA_PLATFORM=xcb KURZO_QUIT_AFTER_FIRST_FRAME=1 \
    hyperfine -N --warmup 5 --runs 40 --export-json "$work/frame.json" \
    -n kurzo "$build/app/kurzo" \
    -n minimal-cjk "$build/bench/baseline/minimal_window cjk" >"$work/frame.txt"
  read -r frame_ms base_ms < <(python3 - "$work/frame.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] * 1000 for x in json.load(open(sys.argv[1]))["results"]}
print(f'{r["kurzo"]:.2f} {r["minimal-cjk"]:.2f}')
PY
)
  echo "kurzo ${frame_ms} ms   minimal window showing Chinese ${base_ms} ms   ratio $(ratio "$frame_ms" "$base_ms") (target <= 1.20)"
}

section_window() {
  bench_build kurzo minimal_window
  # The window's own start only: no local service started, a fresh history folder.
  export KURZO_NO_SERVICE_START=1 XDG_DATA_HOME="$work/data"
  window_memory
  window_first_frame
}
