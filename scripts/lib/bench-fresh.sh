# bench.sh fresh [TREE...]: the README's main job on a fresh Debian 12
# machine. Each TREE (default: this project) is copied, without build folders,
# node_modules or .git, into its own copy of a minimal bookworm root, and
# `bash scripts/run.sh LINK` runs there as root, timed from start to the
# printed short link; the load average is sampled every 5 s meanwhile. Give
# two trees to measure them back to back. Needs root.
#   FRESH_ROOT  the minimal root to copy (made with debootstrap when missing;
#               default /var/tmp/kurzo-fresh-bookworm)
#   FRESH_MIRROR  the Debian mirror for debootstrap (default deb.debian.org)

fresh_link="https://www.example.com/some/very/long/address?with=a&query=1"

fresh_make_root() {
  local base=$1
  [ -x "$base/bin/bash" ] && return 0
  command -v debootstrap >/dev/null 2>&1 || bash "$root/scripts/install-deps.sh" fresh
  echo "fresh: debootstrap --variant=minbase bookworm $base" >&2
  debootstrap --variant=minbase bookworm "$base" "${FRESH_MIRROR:-http://deb.debian.org/debian}" >/dev/null
}

# Every process whose root is the copy: what the main job left running there.
fresh_pids_in() {
  local r p
  r=$(readlink -f "$1")
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$r" ] && echo "${p#/proc/}"
  done
  return 0
}

fresh_one() { # tree -> one result line
  local tree=$1 r="$work/fresh-root" log="$work/fresh.log" loads="$work/fresh-loads"
  rm -rf "$r"
  cp -a "$fresh_base" "$r"
  cp /etc/resolv.conf "$r/etc/resolv.conf"
  mkdir -p "$r/kurzo"
  tar -C "$tree" --exclude='./build*' --exclude=node_modules --exclude=.git -cf - . | tar -C "$r/kurzo" -xf -
  mount --bind /proc "$r/proc"
  mount --bind /dev "$r/dev"
  : >"$loads"
  (while :; do cut -d' ' -f1 /proc/loadavg >>"$loads"; sleep 5; done) &
  local sampler=$! t0 t1 rc=0
  t0=$(date +%s.%N)
  chroot "$r" /usr/bin/env -i HOME=/root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c 'cd /kurzo && bash scripts/run.sh "$1"' _ "$fresh_link" >"$log.out" 2>"$log" || rc=$?
  t1=$(date +%s.%N)
  kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true
  local p
  for p in $(fresh_pids_in "$r"); do kill "$p" 2>/dev/null || true; done
  sleep 1
  for p in $(fresh_pids_in "$r"); do kill -9 "$p" 2>/dev/null || true; done
  umount "$r/dev" "$r/proc"
  local short
  short=$(tail -n1 "$log.out")
  local size
  size=$(du -sm "$r" | cut -f1)
  rm -rf "$r"
  if [ "$rc" -ne 0 ] || ! [[ "$short" =~ ^http://127\.0\.0\.1:8731/[0-9A-Za-z]+$ ]]; then
    echo "fresh: $tree: run.sh failed (status $rc); its last words:" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
  local secs
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", b - a }')
  printf '%-28s %4d min %02d s  %-30s root %5d MiB  load 1-min min/mean/max %s\n' "$tree" \
    $((secs / 60)) $((secs % 60)) "$short" "$size" \
    "$(sort -g "$loads" | awk '{ a[NR] = $1; s += $1 } END { printf "%.1f/%.1f/%.1f", a[1], s / NR, a[NR] }')"
}

fresh_unmount() {
  local m
  for m in dev proc; do mountpoint -q "$work/fresh-root/$m" 2>/dev/null && umount "$work/fresh-root/$m"; done
  return 0
}

section_fresh() {
  [ "$(id -u)" -eq 0 ] || { echo "fresh: needs root (chroot, mount)" >&2; return 1; }
  fresh_base=${FRESH_ROOT:-/var/tmp/kurzo-fresh-bookworm}
  fresh_make_root "$fresh_base"
  bench_cleanups+=(fresh_unmount)
  local trees=("$@")
  [ "${#trees[@]}" -gt 0 ] || trees=("$root")
  echo "== fresh: bash scripts/run.sh LINK as root in a copy of $fresh_base (minbase bookworm)"
  local t
  for t in "${trees[@]}"; do fresh_one "$(cd "$t" && pwd)"; done
}
