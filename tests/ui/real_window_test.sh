#!/usr/bin/env bash
# The real program in a real X server: the window appears at 650 x 516, Enter on the focused
# Open button brings up the dialog, which takes a typed path of a PNG, the thumbnail shows
# centred and upright over the button face, and the keypad's Enter on the focused Exit button
# ends the program; a second start ends by a click on Exit. Run under with_xvfb.sh, which gives it an X server of its own.
# Every wait is on the event itself, without a budget of its own: a hang is ended by ctest's
# time-out, and the last "waiting for" line says where it stood.
# Usage: with_xvfb.sh real_window_test.sh path/to/glimmerpane
set -u
app=$1
work=$(mktemp -d)
app_pid=""

cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log" >&2
  exit 1
}

# Runs "$@" until it succeeds; fails at once should the program end meanwhile.
wait_until() {
  echo "waiting for: $*"
  until "$@" >/dev/null 2>&1; do
    [ -z "$app_pid" ] || kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for: $*"
    sleep 0.1
  done
}

for tool in xdotool xwininfo xdpyinfo import convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (see deps/debian-packages.txt)"; exit 77; }
done

# Without any display the program says so instead of crashing.
message=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "without a display the exit status was $status, not 1"
case "$message" in *"no display found"*) ;; *) fail "without a display it said: $message" ;; esac

# A display that cannot be opened ends it with status 1 and Qt's reason, not an abort. Servers
# that pick their own number (-displayfd) start from 0, so this one is never taken.
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":65534" "$app" >/dev/null 2>&1
status=$?
[ "$status" -eq 1 ] || fail "with an unreachable display the exit status was $status, not 1"

xdpyinfo >/dev/null 2>&1 || fail "no X server on DISPLAY=${DISPLAY:-} (run under with_xvfb.sh)"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# In the sanitizer build: leaks of the system's libraries are theirs, not ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# 200 x 100, blue with a red block in the top left corner: shows position and orientation.
png="$work/marked-200x100.png"
convert -size 200x100 xc:'#2050c0' -fill '#ff0000' -draw 'rectangle 0,0 49,24' "PNG24:$png" || fail "cannot make the fixture"

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
wait_until xdotool search --onlyvisible --name '^Glimmerpane$'
window=$(xdotool search --onlyvisible --name '^Glimmerpane$' | head -n 1)

geometry=$(xwininfo -id "$window")
width=$(awk '/^  Width:/ {print $2}' <<<"$geometry")
height=$(awk '/^  Height:/ {print $2}' <<<"$geometry")
left=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geometry")
top=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geometry")
[ "$width" = 650 ] && [ "$height" = 516 ] || fail "client area is ${width} x ${height}, not 650 x 516"

# Width sits at 136,10 (121 x 21) on the panel; Open comes before it in the tab order.
xdotool mousemove --window "$window" 190 20 click 1
xdotool windowfocus --sync "$window"
xdotool key shift+Tab Return
wait_until xdotool search --onlyvisible --name '^Open$'
dialog=$(xdotool search --onlyvisible --name '^Open$' | head -n 1)
# Without a window manager the focus goes where it is put.
xdotool windowfocus --sync "$dialog"
xdotool type --delay 10 "$png"
xdotool key Return
wait_until sh -c "! xdotool search --onlyvisible --name '^Open$'"

# Colour of screen pixel (client x, client y) as RRGGBB.
pixel() {
  convert "$work/screen.png" -crop "1x1+$((left + $1))+$((top + $2))" -depth 8 txt:- |
    sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | head -n 1
}
near() {  # near RRGGBB RRGGBB: each channel within 8
  local a=$1 b=$2 i
  for i in 0 2 4; do
    local d=$((16#${a:i:2} - 16#${b:i:2}))
    [ "${d#-}" -le 8 ] || return 1
  done
}

# The view's inner area starts at client (1, 42) and is 648 x 454, so a 200 x 100 thumbnail
# starts at (1 + 224, 42 + 177).
x0=$((1 + (648 - 200) / 2))
y0=$((42 + (454 - 100) / 2))
shows_thumbnail() {
  import -window root "$work/screen.png" 2>/dev/null && near "$(pixel $((x0 + 10)) $((y0 + 10)))" ff0000
}
# A message box is captioned with the program's name (xdotool's match ignores case, so the
# main window matches too).
shows_message() { xdotool search --onlyvisible --name '^glimmerpane$' | grep -qvx "$window"; }
thumbnail_or_message() { shows_thumbnail || shows_message; }
wait_until thumbnail_or_message
shows_message >/dev/null 2>&1 && fail "a message box came up in place of the thumbnail (a placeholder provider?)"

background=$(pixel 5 50)
r=$((16#${background:0:2})) g=$((16#${background:2:2})) b=$((16#${background:4:2}))
[ "$r" -eq "$g" ] && [ "$g" -eq "$b" ] && [ "$r" -ge 200 ] || fail "view background $background is not the light button face"
checks=(
  "$((x0 + 10)) $((y0 + 10)) ff0000 top-left corner is the red mark"
  "$((x0 + 190)) $((y0 + 10)) 2050c0 top-right is blue (not mirrored)"
  "$((x0 + 10)) $((y0 + 90)) 2050c0 bottom-left is blue (not upside down)"
  "$((x0 + 190)) $((y0 + 90)) 2050c0 bottom-right is blue"
  "$((x0 - 1)) $((y0 + 50)) $background left of the thumbnail is background"
  "$((x0 + 200)) $((y0 + 50)) $background right of the thumbnail is background"
  "$((x0 + 100)) $((y0 - 1)) $background above the thumbnail is background"
  "$((x0 + 100)) $((y0 + 100)) $background below the thumbnail is background"
)
for check in "${checks[@]}"; do
  read -r x y want what <<<"$check"
  got=$(pixel "$x" "$y")
  near "$got" "$want" || fail "$what: pixel ($x, $y) is $got, expected $want"
done

# The focus came back to Open with the dialog's end; Exit is before it in the tab order.
xdotool windowfocus --sync "$window"
xdotool key shift+Tab KP_Enter
echo "waiting for: the program to end"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"

# Exit sits at 563,8 (75 x 25); a click on it ends the program too.
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
wait_until xdotool search --onlyvisible --name '^Glimmerpane$'
window=$(xdotool search --onlyvisible --name '^Glimmerpane$' | head -n 1)
xdotool mousemove --window "$window" 600 20 click 1
echo "waiting for: the program to end"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS: window, Enter on Open, dialog, centred upright thumbnail over the button face, keypad Enter on Exit, click on Exit"
