#!/bin/bash
# Runs a command inside a desktop session of its own: Xvfb (no TCP), a
# private session bus (no service activation, so nothing of the machine's
# desktop starts on it), openbox, tint2 as the tray host and dunst as the
# notification daemon. Everything started here is stopped on the way out.
#   desktop-session.sh COMMAND [ARG...]
set -u
work=$(mktemp -d)
pids=()
stop() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap stop EXIT

wait_for() { # what, then a command that succeeds once it is there; 20 s at most
  local what=$1; shift
  for _ in $(seq 1 400); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  echo "desktop-session: $what did not come up" >&2
  exit 1
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for Xvfb test -s "$work/display"
export DISPLAY=":$(cat "$work/display")"

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=4 4>"$work/bus" 2>"$work/dbus.log" &
pids+=($!)
wait_for dbus-daemon test -s "$work/bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
# Nothing of the caller's desktop: its portal, its runtime folder, its config.
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" XDG_CURRENT_DESKTOP=openbox
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME"
unset WAYLAND_DISPLAY

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
tint2 >"$work/tint2.log" 2>&1 &
pids+=($!)
dunst >"$work/dunst.log" 2>&1 &
pids+=($!)
has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" |
    grep -q 'boolean true'
}
wait_for dunst has_owner org.freedesktop.Notifications

"$@"
rc=$?
if [ "$rc" -ne 0 ]; then
  for log in dbus openbox tint2 dunst; do echo "== $log"; tail -n 20 "$work/$log.log"; done >&2
fi
exit "$rc"
