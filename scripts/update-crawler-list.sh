#!/usr/bin/env bash
# Regenerates share/web/visits/crawler-user-agents.json from the crawler-user-agents
# package pinned by data/package-lock.json: only its patterns are kept (the
# service compiles them in), one a line, with the package's name, version and
# licence. Run after raising the pin in data/package.json; commit the result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/data-deps.sh"
pkg=$root/data/node_modules/crawler-user-agents
out=$root/share/web/visits/crawler-user-agents.json
node - "$pkg" "$out" <<'JS'
const fs = require("fs");
const [pkgDir, out] = process.argv.slice(2);
const meta = JSON.parse(fs.readFileSync(pkgDir + "/package.json", "utf8"));
const list = JSON.parse(fs.readFileSync(pkgDir + "/crawler-user-agents.json", "utf8"));
const patterns = list.map(e => e.pattern).filter(p => typeof p === "string");
if (patterns.length === 0) throw new Error("no patterns in " + pkgDir);
const source = `npm ${meta.name} ${meta.version}, ${meta.license} licence (crawler-user-agents.LICENSE)`;
const lines = patterns.map(p => "  " + JSON.stringify(p));
fs.writeFileSync(out, `{"source": ${JSON.stringify(source)},\n "patterns": [\n${lines.join(",\n")}\n]}\n`);
JS
cp "$pkg/LICENSE" "$root/share/web/visits/crawler-user-agents.LICENSE"
echo "update-crawler-list: $(grep -c '^  "' "$out") patterns in $out" >&2
