#!/usr/bin/env bash
# Builds the source and binary packages with dpkg-buildpackage from a copy of
# the source tree, then checks them with Debian's own tools: lintian on all of
# them (any error or warning fails), desktop-file-validate and appstreamcli on
# what the window's package installs, man on every manual page, and what each
# package holds. Last, dpkg installs the three packages into a scratch root,
# verifies them there and purges them again.
#   check-package.sh SOURCE_DIR WORK_DIR VERSION
set -euo pipefail
source_dir=$1
work=$2
version=$3
sizes=(16 22 24 32 48 64 128 256)

rm -rf "$work"
mkdir -p "$work"
tree=$work/kurzo-$version

# The files git knows, as they are now (edits included, build folders not).
mkdir -p "$tree"
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$tree"
else
  tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$tree"
fi

# ccache under one fixed path makes a second run quick; the jobserver of a
# surrounding make is not ours.
export DEB_BUILD_OPTIONS="parallel=2"
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$work
fi
unset MAKEFLAGS MFLAGS MAKELEVEL
started=$(date +%s)
if ! (cd "$tree" && dpkg-buildpackage -us -uc) >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log"
  echo "FAILED: dpkg-buildpackage -us -uc (whole log in $work/build.log)"
  exit 1
fi
echo "built the source and binary packages in $(($(date +%s) - started)) s"
arch=$(dpkg --print-architecture)
changes=$work/kurzo_${version}_${arch}.changes

fail=0
not() { ! "$@"; }
silent() { # the command succeeds and prints nothing
  local out
  out=$("$@" 2>&1) && [ -z "$out" ] || { echo "$out"; return 1; }
}
check() { # what, then the command
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}
deb() { echo "$work/${1}_${version}_${arch}.deb"; }
packages=(kurzo kurzo-cli kurzo-share)

# Every instance of every tag, information and pedantic ones too, is shown.
check "lintian on the source and every binary package: no errors, no warnings" \
  lintian --fail-on error,warning --display-info --pedantic --tag-display-limit 0 "$changes"

for package in "${packages[@]}"; do
  dpkg-deb -x "$(deb "$package")" "$work/$package"
  dpkg-deb -c "$(deb "$package")" | awk '{ print $6 }' | sed 's|^\./||' >"$work/$package.contents"
  dpkg-deb -e "$(deb "$package")" "$work/$package.control"
  check "$package has version $version" test "$(dpkg-deb -f "$(deb "$package")" Version)" = "$version"
done

holds() { # package, path: the package has the path and no other package has it
  local owner=$1 path=$2 package
  grep -qxF "$path" "$work/$owner.contents" || { echo "  $owner lacks $path"; return 1; }
  for package in "${packages[@]}"; do
    if [ "$package" != "$owner" ] && grep -qxF "$path" "$work/$package.contents"; then
      echo "  $package holds $path as well"
      return 1
    fi
  done
}
while read -r package path; do
  check "$package holds $path" holds "$package" "$path"
done <<EOF
kurzo usr/bin/kurzo
kurzo usr/share/man/man1/kurzo.1.gz
kurzo usr/share/applications/kurzo.desktop
kurzo usr/share/metainfo/org.kurzo.Kurzo.metainfo.xml
kurzo usr/share/icons/hicolor/scalable/apps/kurzo.svg
kurzo-cli usr/bin/kurzo-cli
kurzo-cli usr/share/man/man1/kurzo-cli.1.gz
kurzo-share usr/bin/kurzo-share
kurzo-share usr/share/man/man1/kurzo-share.1.gz
kurzo-share usr/lib/systemd/system/kurzo-share.service
kurzo-share usr/lib/systemd/user/kurzo-share-user.socket
kurzo-share usr/lib/systemd/user/kurzo-share-user.service
EOF

# A PNG's width and height are the two big-endian words after "IHDR".
png_is() { # file, size
  local file=$1 size=$2 header
  header=$(od -An -tx1 -j12 -N12 "$file" | tr -d ' \n')
  [ "$header" = "49484452$(printf '%08x%08x' "$size" "$size")" ] ||
    { echo "  $file is not a ${size}x$size PNG (header $header)"; return 1; }
}
icon_is() { holds kurzo "$1" && png_is "$work/kurzo/$1" "$2"; }
for size in "${sizes[@]}"; do
  icon=usr/share/icons/hicolor/${size}x$size/apps/kurzo.png
  check "kurzo holds $icon, ${size}x$size" icon_is "$icon" "$size"
done

depends_on() { # package, dependency
  dpkg-deb -f "$(deb "$1")" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qxF "$2" ||
    { echo "  Depends: $(dpkg-deb -f "$(deb "$1")" Depends)"; return 1; }
}
for dependency in "kurzo-cli (= $version)" "kurzo-share (= $version)" qt6-qpa-plugins libqt6sql6-sqlite; do
  check "kurzo depends on $dependency" depends_on kurzo "$dependency"
done

# The user socket is enabled for every user on installation; the system
# service, which would take the same port, is left for the administrator.
check "kurzo-share enables the user socket for every user" \
  grep -qF "deb-systemd-helper --user enable 'kurzo-share-user.socket'" "$work/kurzo-share.control/postinst"
check "kurzo-share leaves the system service disabled" \
  not grep -rqF "enable 'kurzo-share.service'" "$work/kurzo-share.control"

hardened() {
  readelf -hW "$1" | grep -q 'Type: *DYN' && readelf -dW "$1" | grep -q 'BIND_NOW' &&
    readelf -lW "$1" | grep -q GNU_RELRO
}
for package in "${packages[@]}"; do
  program=$work/$package/usr/bin/$package
  check "$package: position-independent, bound at load (BIND_NOW), read-only relocations" \
    hardened "$program"
done

# The packaged kurzo-cli takes libstdc++ and libinih from their packages, so
# their fixes reach it (a local build links them in for a quicker start).
needs_shared() { # program, library soname
  readelf -dW "$1" | grep -qF "Shared library: [$2]" || { echo "  $1 does not load $2"; return 1; }
}
for library in libstdc++.so.6 libinih.so.1; do
  check "kurzo-cli loads $library from its package" needs_shared "$work/kurzo-cli/usr/bin/kurzo-cli" "$library"
done

check "desktop-file-validate" desktop-file-validate "$work/kurzo/usr/share/applications/kurzo.desktop"
check "appstreamcli validate" appstreamcli validate --no-net --explain \
  "$work/kurzo/usr/share/metainfo/org.kurzo.Kurzo.metainfo.xml"

# Each page renders without a warning, also where only ASCII can be shown,
# and names every option that its program's --help names.
man_warnings() { LC_ALL=C man --warnings -l "$1" 2>&1 >/dev/null; }
groff_warnings() { zcat "$1" | LC_ALL=C groff -man -ww -z; }
options_missing() { # page, program
  local page=$1 program=$2 option missing=0
  zcat "$page" | sed 's/\\-/-/g; s/\\f[BIRP]//g' >"$page.text"
  for option in $(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" "$page.text" || { echo "  $page lacks $option"; missing=1; }
  done
  return $missing
}
for package in "${packages[@]}"; do
  page=$work/$package/usr/share/man/man1/$package.1.gz
  check "man $package: no warnings from man --warnings" silent man_warnings "$page"
  check "man $package: no warnings from groff -ww" silent groff_warnings "$page"
  check "man $package: every option of --help" options_missing "$page" "$work/$package/usr/bin/$package"
done

# dpkg's own installation, maintainer scripts included (run outside the
# root with DPKG_ROOT set), into a scratch root, then the purge.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
in_root() { # dpkg's arguments, then its log
  local log=$work/${*: -1}
  dpkg --root="$root" --force-not-root --force-script-chrootless --force-depends "${@:1:$#-1}" >"$log" 2>&1 ||
    { cat "$log"; return 1; }
}
check "dpkg installs the three packages" in_root -i "$(deb kurzo)" "$(deb kurzo-cli)" "$(deb kurzo-share)" install.log
for package in "${packages[@]}"; do
  check "$package is installed in the scratch root" \
    test "$(dpkg-query --root="$root" -W -f='${Status}' "$package")" = "install ok installed"
done
check "the installed files are the packaged ones (dpkg --verify)" silent dpkg --root="$root" --verify "${packages[@]}"
check "the installed kurzo-cli runs" grep -q '^kurzo-cli ' <<<"$("$root/usr/bin/kurzo-cli" --version)"
check "dpkg purges the three packages" in_root --purge "${packages[@]}" purge.log
check "nothing of theirs is left in the scratch root" silent find "$root" -path "$root/var" -prune -o ! -type d -print

echo "checked in $(($(date +%s) - started)) s in all"
exit "$fail"
