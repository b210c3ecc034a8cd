#!/usr/bin/env bash
# Runs a command with DISPLAY set to an Xvfb of its own. Xvfb picks a free display itself and
# reports it on a descriptor (-displayfd), so parallel runs never collide; the report comes once
# the server accepts clients. Exits 77 (skipped) when Xvfb is missing.
# Usage: with_xvfb.sh COMMAND [ARGS...]
set -u
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed (see deps/debian-packages.txt)"; exit 77; }
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
# Blocks until Xvfb writes its display number, or reads nothing when it ends without one.
read -r number <"$work/displayfd"
if [ -z "${number:-}" ]; then
  echo "FAIL: Xvfb did not start" >&2
  sed 's/^/  xvfb: /' "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
# The desktop's services stay out, installed or running: no session bus (an address that refuses
# at once, so GLib does not launch one with the machine's services), GIO's local file system
# without volume monitors, settings in memory. A test that needs a bus starts its own.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" GIO_USE_VFS=local GIO_USE_VOLUME_MONITOR=unix \
  GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
"$@"
