#!/usr/bin/env bash
# Installs every Debian package Kurzo needs to build, test and run, and the
# locales its tests decode under. Installs only what is missing, so a second
# run is quick. Needs root (or sudo) on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-qpa-plugins
  libcurl4-openssl-dev libidn2-dev libsqlite3-dev
  libboost1.81-dev libinih-dev nlohmann-json3-dev libqrencode-dev libpng-dev
  libpq-dev postgresql-15 qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev
  locales fonts-arphic-uming
  xvfb xauth xdg-utils curl
  libcpp-httplib-dev  # only the window tests' stand-in share page
  clang-14 libclang-rt-14-dev
  wrk nginx-light hyperfine
  systemd zbar-tools chromium chromium-driver
  lintian desktop-file-utils appstream openbox
  libqt6sql6-sqlite
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # nginx-light starts a system server on install; Kurzo only runs its own on loopback.
  if command -v systemctl >/dev/null 2>&1; then as_root systemctl disable --now nginx >/dev/null 2>&1 || true; fi
  as_root service nginx stop >/dev/null 2>&1 || true
  # postgresql-15 creates and starts a system cluster; the tests run their own.
  as_root service postgresql stop >/dev/null 2>&1 || true
fi

# Locales the decoding tests switch to.
want_locales=("zh_CN.UTF-8 UTF-8" "zh_CN.GB18030 GB18030" "en_US.UTF-8 UTF-8")
regen=0
for l in "${want_locales[@]}"; do
  name=${l%% *}
  norm=$(echo "$name" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/; s/gb18030/gb18030/')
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
