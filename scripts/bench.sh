#!/usr/bin/env bash
# Kurzo's benchmarks, each figure printed beside its target or its baseline.
#   scripts/bench.sh SECTION [ARGS]
#     client              kurzo-cli vs curl; the core's microbenchmarks vs iconv(1)
#     service [SECONDS]   kurzo-share vs nginx in one run (same workers, same
#                         logging); load, memory, idle connections, start time
#     redirect-cost [N]   instructions and allocations per redirect beside
#                         nginx, under valgrind
#     profile [N]         redirect-cost, then system calls per request
#                         (strace -c) and perf's top symbols beside nginx
#     store [SECONDS]     the link store alone, SQLite beside PostgreSQL
#     pg [SECONDS]        kurzo-share on SQLite beside PostgreSQL; two instances
#     web [SECONDS]       QR codes; redirects with and without visit counting
#     links [LINKS] [REQUESTS]
#                         the viewer's /links page on 10^5 links of one owner
#     sign-in [SECONDS]   a sign-in's CPU time; redirects during a burst of
#                         sign-ins
#     transfer [N]        10^6 links imported, exported as NDJSON and CSV, the
#                         exports imported again
#     visits [SECONDS]    redirects with visit statistics on / off / nginx,
#                         pinned, taking turns
#     rules [SECONDS]     redirects of links with rules (password, expiry,
#                         visit limit, ten redirect rules, a split) beside
#                         none and the release before them
#     referrer-flood [SECONDS]
#                         one link redirected with a made-up Referer host each
#                         time: the store's growth, then the preview's time
#     sync [EDITS]        an edit or delete on one of two instances on one
#                         PostgreSQL database, until the other shows it
#     password-flood [SECONDS]
#                         wrong passwords from 64 addresses against one link and
#                         one account; another's right password meanwhile
#     hooks [SECONDS]     redirects with a webhook on visits beside none;
#                         deliveries a minute to a local receiver
#     window              the window's memory and first frame vs a minimal Qt window
#     fresh [TREE...]     the README's main job on a fresh Debian 12 root (as root)
# Builds Release in build-bench (BUILD_DIR overrides); KURZO_SHARE_BIN measures
# another kurzo-share binary, RUNS sets how many runs a side-by-side row takes
# the middle of (default 3). Each section is a function section_NAME in
# scripts/lib/bench-NAME.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
sections=(client service redirect-cost profile store pg web links sign-in transfer visits rules referrer-flood sync password-flood hooks window fresh)

. "$root/scripts/lib/bench-common.sh"
. "$root/scripts/lib/pg-cluster.sh"
for s in "${sections[@]}"; do . "$root/scripts/lib/bench-$s.sh"; done

if [ "$#" -lt 1 ] || ! [[ " ${sections[*]} " == *" $1 "* ]]; then
  sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
section=$1
shift

work=$(mktemp -d)
trap bench_cleanup EXIT
export no_proxy='*' NO_PROXY='*'
echo "scripts/bench.sh $section $*  ($(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, $(uname -m), load $(cut -d' ' -f1-3 /proc/loadavg))"
"section_$section" "$@"
