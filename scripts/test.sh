#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test through ctest.
# Extra arguments go to cmake's configure step. BUILD_DIR picks the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/browser-deps.sh"
bash "$root/scripts/data-deps.sh"
bash "$root/scripts/api-deps.sh"
# The window on too: a folder that scripts/run.sh configured without it gets it back.
cmake -S "$root" -B "$build" -DKURZO_BUILD_WINDOW=ON -DKURZO_BUILD_TESTS=ON -DKURZO_BUILD_BROWSER_TESTS=ON -DKURZO_BUILD_API_TESTS=ON -DKURZO_BUILD_BENCH=ON -DKURZO_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
