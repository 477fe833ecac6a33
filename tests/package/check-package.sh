#!/usr/bin/env bash
# Builds the Debian package from the build tree with cpack and runs Debian's
# own checks on what was built: desktop-file-validate on the desktop entry and
# appstreamcli on the AppStream data as the package installs them, lintian on
# the package (errors and any warning not explained in lintian-explained fail).
#   check-package.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/kurzo_*.deb)
echo "built $(basename "$deb")"
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -c "$deb" >"$work/contents"

fail=0
check() { # what, then the command
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}

check "desktop-file-validate" desktop-file-validate "$work/root/usr/share/applications/kurzo.desktop"
check "appstreamcli validate" appstreamcli validate --no-net --explain \
  "$work/root/usr/share/metainfo/org.kurzo.Kurzo.metainfo.xml"

# The socket is enabled for every user by the link, and every program has its page.
check "user socket enabled for every user" grep -q \
  'usr/lib/systemd/user/sockets.target.wants/kurzo-share-user.socket -> ../kurzo-share-user.socket' \
  "$work/contents"
for page in kurzo kurzo-cli kurzo-share; do
  check "manual page $page" test -s "$work/root/usr/share/man/man1/$page.1.gz"
done
for program in kurzo kurzo-cli kurzo-share; do
  check "$program bound at load (BIND_NOW) and read-only relocations" \
    bash -c "readelf -d '$work/root/usr/bin/$program' | grep -q 'BIND_NOW' &&
             readelf -lW '$work/root/usr/bin/$program' | grep -q GNU_RELRO"
done

# Every instance shown; the explained tags are
# listed (with why) in lintian-explained.
suppressed=$( (grep -v '^#' "$here/lintian-explained" || true) | awk 'NF { print $1 }' | paste -sd, -)
lintian_args=(--fail-on error,warning --tag-display-limit 0 --display-info)
[ -n "$suppressed" ] && lintian_args+=(--suppress-tags "$suppressed")
check "lintian: no errors, no unexplained warnings" lintian "${lintian_args[@]}" "$deb"
exit "$fail"
