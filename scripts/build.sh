#!/usr/bin/env bash
# Installs what is missing and builds Kurzo's programs (not the tests) into
# build/ (or $BUILD_DIR).
#   scripts/build.sh               kurzo, kurzo-cli and kurzo-share
#   scripts/build.sh --no-window   kurzo-cli and kurzo-share only: no Qt is
#                                  installed, and a new build folder is
#                                  configured without the window
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# shellcheck source=lib/steps.sh
. "$root/scripts/lib/steps.sh"

if [ "${1:-}" = --no-window ]; then
  bash "$root/scripts/install-deps.sh" build
  targets=(kurzo-cli kurzo-share)
  # A folder configured before keeps its choices (the window too, if it had it).
  configure=()
  [ -f "$build/CMakeCache.txt" ] || configure=(-DKURZO_BUILD_WINDOW=OFF)
else
  bash "$root/scripts/install-deps.sh" build window
  targets=(kurzo-cli kurzo-share kurzo)
  configure=(-DKURZO_BUILD_WINDOW=ON)
fi
step_begin build "build: building ${targets[*]} in $build (the first build takes minutes)"
cmake -S "$root" -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null
step_end build "build: ${targets[*]} built"
