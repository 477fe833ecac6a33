#!/usr/bin/env bash
# Installs the API test's validators (@apidevtools/swagger-parser, ajv and
# ajv-formats, pinned by tests/api/package-lock.json) with npm ci. Skipped when node_modules
# already holds exactly that lock file's packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/tests/api
stamp=$dir/node_modules/.kurzo-installed-lock

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if ! command -v npm >/dev/null 2>&1; then
  echo "api-deps: installing nodejs npm" >&2
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

if [ -f "$stamp" ] && cmp -s "$stamp" "$dir/package-lock.json"; then
  exit 0
fi
echo "api-deps: npm ci in tests/api" >&2
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
cp "$dir/package-lock.json" "$stamp"
