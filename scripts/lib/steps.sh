# Step lines on standard error for the scripts a newcomer's first run goes
# through (run.sh, build.sh, install-deps.sh): one line when a step begins,
# one with its time when it ends, so that minutes of work are not minutes of
# silence. KURZO_QUIET=1 (run.sh --quiet) keeps them out, for scripts.
# Standard output is never written: run.sh's short link is all that goes there.

step_begin() { # NAME TEXT...
  local name=$1
  shift
  printf -v "step_start_$name" '%s' "$EPOCHREALTIME"
  [ "${KURZO_QUIET:-0}" = 1 ] || echo "$*..." >&2
}

step_end() { # NAME TEXT...: TEXT is followed by " in N s"
  local name=$1
  shift
  local started="step_start_$name"
  [ "${KURZO_QUIET:-0}" = 1 ] && return 0
  local took
  took=$(awk -v a="${!started}" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  echo "$* in $took s" >&2
}
