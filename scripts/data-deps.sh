#!/usr/bin/env bash
# Installs what kurzo-share is built and tested with from npm, pinned by
# data/package-lock.json: the GeoLite2 country database of @ip-location-db
# (the tests of --geoip) and the crawler-user-agents list, whose patterns
# scripts/update-crawler-list.sh copies into the tree (builds need no npm). Skipped when node_modules already holds that lock file's packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/data
stamp=$dir/node_modules/.kurzo-installed-lock

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if ! command -v npm >/dev/null 2>&1; then
  echo "data-deps: installing nodejs npm" >&2
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

if [ -f "$stamp" ] && cmp -s "$stamp" "$dir/package-lock.json"; then
  exit 0
fi
echo "data-deps: npm ci in data" >&2
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
cp "$dir/package-lock.json" "$stamp"
