#!/usr/bin/env bash
# Makes the AppStream screenshot: the window showing the thumbnail of our own icon, captured
# from an X server of its own (no window manager, so no frame).
# Usage: tests/ui/with_xvfb.sh data/screenshots/make-screenshot.sh build/bin/glimmerpane OUT.png
set -eu
app=$1
out=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
input=$here/app/glimmerpane.svg
for tool in xdotool import; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (see deps/debian-packages.txt)"; exit 77; }
done
"$app" >/dev/null 2>&1 &
app_pid=$!
trap 'kill $app_pid 2>/dev/null' EXIT
wait_for() { until "$@" >/dev/null 2>&1; do kill -0 "$app_pid" || exit 1; sleep 0.1; done; }
wait_for xdotool search --onlyvisible --name '^Glimmerpane$'
window=$(xdotool search --onlyvisible --name '^Glimmerpane$' | head -n 1)
# Focus in the Width box, then shift+Tab to Open (as tests/ui/real_window_test.sh).
xdotool mousemove --window "$window" 190 20 click 1
xdotool windowfocus --sync "$window"
xdotool key shift+Tab Return
wait_for xdotool search --onlyvisible --name '^Open$'
dialog=$(xdotool search --onlyvisible --name '^Open$' | head -n 1)
xdotool windowfocus --sync "$dialog"
xdotool type --delay 10 "$input"
xdotool key Return
wait_for sh -c "! xdotool search --onlyvisible --name '^Open$'"
# The thumbnail is drawn right after the dialog ends; a moment for the repaint.
sleep 1
import -window "$window" "PNG24:$out"
