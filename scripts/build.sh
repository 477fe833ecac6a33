#!/usr/bin/env bash
# Installs what is missing and builds Kurzo's programs (not the tests) into
# build/ (or $BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target kurzo-cli kurzo-share kurzo >/dev/null
