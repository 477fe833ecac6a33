#!/usr/bin/env bash
# Installs the Debian packages of the named groups that are missing, so a
# second run is quick. Needs root (or sudo) on Debian 12.
#   scripts/install-deps.sh [GROUP...]     (default: every group)
#     build    compiler, CMake and the libraries of kurzo-cli and kurzo-share,
#              and curl, which scripts/run.sh asks the service with
#     window   Qt 6 and what the window needs at run time
#     test     the test, benchmark, fuzzing and packaging tools, and the
#              locales the decoding tests switch to
#     fresh    debootstrap, for scripts/bench.sh fresh
set -euo pipefail
# shellcheck source=lib/steps.sh
. "$(dirname "$0")/lib/steps.sh"

group_build=(
  build-essential cmake pkg-config curl
  libcurl4-openssl-dev libidn2-dev libsqlite3-dev libpq-dev
  libboost1.81-dev libinih-dev nlohmann-json3-dev libqrencode-dev libpng-dev
  libmaxminddb-dev  # --geoip
  libsodium-dev  # passwords of links, as Argon2id
)
group_window=(
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6sql6-sqlite
  qt6-translations-l10n fonts-arphic-uming xdg-utils
)
group_test=(
  git python3 locales
  qt6-svg-dev  # re-rendering the icons from the SVG
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev  # only the window tests' stand-in share page
  postgresql-15
  xvfb xauth openbox zbar-tools chromium chromium-driver
  clang-14 libclang-rt-14-dev
  wrk nginx-light hyperfine
  systemd lintian desktop-file-utils appstream
  # Building the Debian packages from debian/ and their manual pages:
  debhelper help2man man-db
)
group_fresh=(debootstrap)

groups=("$@")
[ "${#groups[@]}" -gt 0 ] || groups=(build window test)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for g in "${groups[@]}"; do
  declare -p "group_$g" >/dev/null 2>&1 || { echo "install-deps: no group $g (have: build window test fresh)" >&2; exit 2; }
  declare -n list="group_$g"
  [ "${#list[@]}" -gt 0 ] || continue
  for p in "${list[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  unset -n list
done

if [ "${#missing[@]}" -gt 0 ]; then
  step_begin install "install-deps: installing ${#missing[@]} packages"
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # No translated package descriptions, and dpkg unpacks without an fsync
  # per file (Boost alone is 14,000 headers): after a power loss in the
  # middle, reinstall what was being installed.
  as_root apt-get update -qq -o Acquire::Languages=none
  as_root apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io \
    "${missing[@]}" >/dev/null
  # nginx-light starts a system server on install; Kurzo only runs its own on loopback.
  if [[ " ${missing[*]} " == *" nginx-light "* ]]; then
    if command -v systemctl >/dev/null 2>&1; then as_root systemctl disable --now nginx >/dev/null 2>&1 || true; fi
    as_root service nginx stop >/dev/null 2>&1 || true
  fi
  # postgresql-15 creates and starts a system cluster; the tests run their own.
  if [[ " ${missing[*]} " == *" postgresql-15 "* ]]; then
    as_root service postgresql stop >/dev/null 2>&1 || true
  fi
  step_end install "install-deps: ${#missing[@]} packages installed"
fi

# Locales the decoding tests switch to.
[[ " ${groups[*]} " == *" test "* ]] || exit 0
want_locales=("zh_CN.UTF-8 UTF-8" "zh_CN.GB18030 GB18030" "en_US.UTF-8 UTF-8")
regen=0
for l in "${want_locales[@]}"; do
  name=${l%% *}
  norm=$(echo "$name" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
  if ! locale -a 2>/dev/null | tr 'A-Z' 'a-z' | grep -qx "$norm"; then
    if ! grep -qx "$l" /etc/locale.gen 2>/dev/null; then
      echo "$l" | as_root tee -a /etc/locale.gen >/dev/null
    fi
    regen=1
  fi
done
if [ "$regen" -eq 1 ]; then
  as_root locale-gen >/dev/null
fi
