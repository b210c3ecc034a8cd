#!/usr/bin/env bash
# The Open dialog through the desktop portal (Qt's xdgdesktopportal theme, GTK's portal back
# end): the request the window sends names the four filters exactly as the layout writes them,
# opens on the first, and carries patterns that match regardless of case. Read off the session
# bus, as the portal receives it. Starts a session bus of its own; run under with_xvfb.sh.
# Usage: with_xvfb.sh portal_dialog_test.sh path/to/glimmerpane
set -u
app=$1
if [ "${2:-}" != "--on-own-bus" ]; then
  for tool in dbus-run-session dbus-monitor xdotool /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gtk; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (see deps/debian-packages.txt)"; exit 77; }
  done
  qt_plugins=$(dirname "$(dirname "$(find /usr/lib -path '*qt6/plugins/platformthemes/libqxdgdesktopportal.so' | head -n 1)")")
  [ -n "$qt_plugins" ] || { echo "SKIP: Qt's desktop-portal theme is not installed"; exit 77; }
  # A bus of the test's own that can start only the portal and its GTK back end: the session
  # bus's usual services folders would let the portal activate whatever the machine has
  # installed (a keyring, a volume monitor, settings), and wait on them.
  bus=$(mktemp -d)
  trap 'rm -rf "$bus"' EXIT
  mkdir "$bus/services"
  service() { printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$1" "$2" >"$bus/services/$1.service"; }
  service org.freedesktop.portal.Desktop /usr/libexec/xdg-desktop-portal
  service org.freedesktop.impl.portal.desktop.gtk /usr/libexec/xdg-desktop-portal-gtk
  [ -x /usr/libexec/xdg-permission-store ] &&
    service org.freedesktop.impl.portal.PermissionStore /usr/libexec/xdg-permission-store
  cat >"$bus/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$bus</listen>
  <servicedir>$bus/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  # The portal picks GTK's back end for a GNOME session; activated services inherit this. GIO
  # stays local (no volume monitors, settings in memory) for the same reason.
  export XDG_CURRENT_DESKTOP=GNOME NO_AT_BRIDGE=1 GIO_USE_VFS=local GIO_USE_VOLUME_MONITOR=unix GSETTINGS_BACKEND=memory
  dbus-run-session --config-file="$bus/bus.conf" -- bash "$0" "$app" --on-own-bus
  exit $?
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  window: /' "$work/app.log" >&2
  exit 1
}
# Runs "$@" until it succeeds, for at most 30 s (a step takes well under a second).
wait_until() {
  echo "waiting for: $*"
  local tries=300
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "gave up after 30 s waiting for: $*"
    sleep 0.1
  done
}

dbus-monitor --session "interface='org.freedesktop.portal.FileChooser',member='OpenFile'" >"$work/bus.log" 2>&1 &
pids+=($!)
# The monitor's own name comes first, once it listens.
wait_until grep -q NameAcquired "$work/bus.log"

export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
QT_QPA_PLATFORMTHEME=xdgdesktopportal "$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_until xdotool search --onlyvisible --name '^Glimmerpane$'
window=$(xdotool search --onlyvisible --name '^Glimmerpane$' | head -n 1)
xdotool mousemove --window "$window" 46 20 click 1
# The request is complete once the option after the filters has been printed.
wait_until grep -q '"handle_token"' "$work/bus.log"

# The filter names: the strings of the "filters" option that are not patterns.
names=$(awk '/string "filters"/ {on = 1; next} on && /dict entry\(/ {exit}
             on && /string "/ {sub(/^ *string "/, ""); sub(/"$/, ""); if ($0 !~ /^\*/) print}' "$work/bus.log")
expected='Video Files (*.avi;*.wmv)
SVG Image Files (*.svg)
PNG Image Files (*.png)
JPEG Image Files (*.jpg;*.jpeg)'
[ "$names" = "$expected" ] || fail "the portal was sent the filter names:
$names"
current=$(awk '/string "current_filter"/ {on = 1; next} on && /string "/ {sub(/^ *string "/, ""); sub(/"$/, ""); print; exit}' "$work/bus.log")
[ "$current" = "Video Files (*.avi;*.wmv)" ] || fail "the dialog opens on \"$current\""
for pattern in '*.[aA][vV][iI]' '*.[wW][mM][vV]' '*.[mM][pP]4' '*.[sS][vV][gG]' '*.[pP][nN][gG]' '*.[jJ][pP][gG]' '*.[jJ][pP][eE][gG]'; do
  sed 's/^ *//' "$work/bus.log" | grep -Fxq "string \"$pattern\"" || fail "no pattern $pattern in the request"
done
echo "PASS: the portal is asked for the four filters by their exact descriptions, video first, any case"
