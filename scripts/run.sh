#!/usr/bin/env bash
# Kurzo's main job. Installs what is missing, builds, makes sure the local share
# service answers at its built-in address (starting it in the background if
# not), then shortens the given long link, or opens the window when none is given.
#   scripts/run.sh LONG_LINK   print the short link (builds and installs no Qt)
#   scripts/run.sh             open the window (needs a display)
#   scripts/run.sh --quiet ... the same without the step lines on standard
#                              error (installing, building, starting the
#                              service, each with its time)
# Only the build and run-time packages are installed; scripts/test.sh adds
# the test tools.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
listen=127.0.0.1:8731
data=${XDG_DATA_HOME:-$HOME/.local/share}/kurzo
if [ "${1:-}" = --quiet ]; then
  export KURZO_QUIET=1
  shift
fi
# shellcheck source=lib/steps.sh
. "$root/scripts/lib/steps.sh"

# The window is built (with Qt) only when it is to be opened.
if [ "$#" -eq 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  bash "$root/scripts/build.sh"
else
  bash "$root/scripts/build.sh" --no-window
fi

if ! curl -fsS --noproxy '*' -m 2 "http://$listen/healthz" >/dev/null 2>&1; then
  mkdir -p "$data"
  step_begin service "run.sh: starting kurzo-share on $listen"
  # Start-up messages and errors go to kurzo-share.log; the request log is
  # requests.log, kept under 8 MiB (plus one older requests.log.1).
  nohup "$build/share/kurzo-share" --listen "$listen" --db "$data/links.sqlite3" \
    --log "$data/requests.log" >>"$data/kurzo-share.log" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$data/kurzo-share.pid"
  answered=0
  for _ in $(seq 1 50); do
    if curl -fsS --noproxy '*' -m 1 "http://$listen/healthz" >/dev/null 2>&1; then answered=1; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "kurzo-share did not start; its last words ($data/kurzo-share.log):" >&2
      tail -n 3 "$data/kurzo-share.log" >&2
      rm -f "$data/kurzo-share.pid"
      exit 1
    fi
    sleep 0.1
  done
  if [ "$answered" -ne 1 ]; then
    echo "kurzo-share (pid $pid) is running but did not answer at $listen within 5 s; see $data/kurzo-share.log" >&2
    exit 1
  fi
  step_end service "run.sh: kurzo-share answered"
  echo "kurzo-share started on $listen (log: $data/kurzo-share.log; stop: kill \$(cat $data/kurzo-share.pid))" >&2
fi

if [ "$#" -gt 0 ]; then
  exec "$build/cli/kurzo-cli" "$@"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/app/kurzo" ]; then
  exec "$build/app/kurzo"
fi
echo "No display to open the window on. Shorten a link from the command line instead:" >&2
echo "  $0 LONG_LINK" >&2
exit 2
