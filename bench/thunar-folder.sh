#!/usr/bin/env bash
# A new user's first look at a folder: Debian's Thunar under an Xvfb of its own, with a session
# bus of its own whose thumbnail service is glimmerpane-thumbnailer (started by the bus from its
# activation files; tumbler is not there), opens a folder of COUNT (default 500) mixed files
# (PNG, JPEG, SVG, WebP, HEIC and H.264 clips) in icon view and is scrolled to its end with
# xdotool, a page at a time, as a user would. Then every file must have its normal/ entry written
# by us (our Software key, its Thumb::URI), and the service must end its idle time after the last
# thumbnail, with Thunar still open. Prints how long the thumbnails took, how many there are, the
# peak memory of the service and its children (tree-memory.py), and when the service ended.
# Takes minutes (the service's idle time is its default, a minute), so it is no test.
# Usage: bash bench/thunar-folder.sh [path/to/glimmerpane-thumbnailer]   (default: the bench build's)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$here/..
source "$root/tests/support/thumbnail-bus.sh"
count=${COUNT:-500}
if [[ -z ${DISPLAY_READY:-} ]]; then
  if [[ $# -eq 0 ]]; then
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j4 --target glimmerpane-thumbnailer glimmerpane-thumbhost gp_provider_svg \
      gp_provider_video gp_provider_heif gp_provider_webp gp_provider_jpeg >/dev/null
  fi
  service=$(realpath "${1:-$root/build-bench/bin/glimmerpane-thumbnailer}")
  exec env DISPLAY_READY=1 bash "$root/tests/ui/with_xvfb.sh" bash "${BASH_SOURCE[0]}" "$service"
fi
service=$1
for tool in thunar dbus-daemon dbus-send xdotool ffmpeg convert-im6.q16 import-im6.q16 python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (see deps/debian-packages.txt)"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/gp-thunar-folder.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$work/services"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# The folder: each kind from the tools the build already has, every file different.
folder="$work/Pictures"
mkdir -p "$folder" "$work/made"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
jpegs=$((count * 30 / 100)) pngs=$((count * 20 / 100)) svgs=$((count * 15 / 100)) webps=$((count * 15 / 100))
heics=$((count * 12 / 100))
clips=$((count - jpegs - pngs - svgs - webps - heics))
"${ff[@]}" -f lavfi -i "testsrc2=s=2400x1600:r=25" -frames:v "$jpegs" -q:v 3 "$folder/photo-%04d.jpg"
"${ff[@]}" -f lavfi -i "testsrc2=s=1280x800:r=25,format=rgba" -frames:v "$pngs" "$folder/screen-%04d.png"
"${ff[@]}" -f lavfi -i "testsrc2=s=1600x1200:r=25" -frames:v "$webps" -c:v libwebp -quality 80 "$folder/web-%04d.webp"
"${ff[@]}" -f lavfi -i "testsrc2=s=1200x900:r=25" -frames:v "$heics" "$work/made/heic-%04d.png"
for png in "$work/made"/heic-*.png; do
  convert-im6.q16 "$png" -quality 60 "$folder/$(basename "${png%.png}").heic"
done
for i in $(seq -f %04g 1 "$clips"); do
  "${ff[@]}" -f lavfi -i "testsrc2=s=640x360:r=25:d=1" -vf "hue=h=$((10#$i * 7))" -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p "$folder/clip-$i.mp4"
done
python3 - "$folder" "$svgs" <<'PY'
import random, sys
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    random.seed(i)
    shapes = ''.join(f'<circle cx="{random.uniform(0, 800):.0f}" cy="{random.uniform(0, 600):.0f}" '
                     f'r="{random.uniform(5, 80):.0f}" fill="#{random.randrange(1 << 24):06x}"/>' for _ in range(60))
    open(f'{folder}/drawing-{i + 1:04d}.svg', 'w').write(
        f'<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600">{shapes}</svg>\n')
PY
files=$(find "$folder" -type f | wc -l)

# A bus that knows only our service, as its activation files name it.
write_thumbnail_bus "$work" "$service"
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/address" 2>"$work/bus.log" &
pids+=($!)
until [[ -s $work/address ]]; do sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/address")

owner_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetConnectionUnixProcessID \
    string:org.freedesktop.thumbnails.Thumbnailer1 2>/dev/null | awk '/uint32/ { print $2 }'
}
# Our entries of the folder's files: their count, and the newest one's time.
entries() {
  python3 - "$folder" "$XDG_CACHE_HOME/thumbnails/normal" <<'PY'
import hashlib, os, struct, sys, urllib.parse
folder, cache = sys.argv[1], sys.argv[2]
ours, newest = 0, 0.0
for name in os.listdir(folder):
    uri = "file://" + urllib.parse.quote(os.path.join(folder, name))
    entry = os.path.join(cache, hashlib.md5(uri.encode()).hexdigest() + ".png")
    keys = {}
    try:
        data = open(entry, "rb").read()
        newest = max(newest, os.stat(entry).st_mtime)
    except OSError:
        continue
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"tEXt":
            key, _, value = data[at + 8:at + 8 + length].partition(b"\0")
            keys[key.decode()] = value.decode()
        at += 12 + length
    if keys.get("Software", "").startswith("Glimmerpane ") and keys.get("Thumb::URI") == uri:
        ours += 1
print(ours, newest)
PY
}

echo "$files files ($jpegs JPEG, $pngs PNG, $svgs SVG, $webps WebP, $heics HEIC, $clips H.264 clips); $(nproc) cores;" \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s.%N)
thunar "$folder" >"$work/thunar.log" 2>&1 &
thunar_pid=$!
pids+=("$thunar_pid")
window=$(xdotool search --sync --onlyvisible --pid "$thunar_pid" | head -n 1)
xdotool windowsize "$window" 1000 740 windowmove "$window" 0 0
until [[ -n $(owner_pid) ]]; do sleep 0.05; done
service_pid=$(owner_pid)
python3 "$here/tree-memory.py" "$service_pid" "$work/stop" 2 >"$work/peak" &
sampler=$!

# A page at a time, as a user reads a folder: the view holds the keyboard's focus.
xdotool windowfocus --sync "$window"
xdotool mousemove --window "$window" 500 400 click 1
xdotool key Home
pages=0
previous=-1
for _ in $(seq 1 200); do
  sleep 0.5
  xdotool key Page_Down
  pages=$((pages + 1))
  read -r ours _ < <(entries)
  # At the end, Page_Down moves nothing and the count stops growing.
  if ((ours == previous && pages > files / 20 + 3)); then break; fi
  previous=$ours
done
xdotool key End
# The last page's thumbnails.
deadline=$((SECONDS + 60))
while read -r ours newest < <(entries) && ((ours < files && SECONDS < deadline)); do sleep 0.2; done
read -r ours newest < <(entries)
touch "$work/stop"
wait "$sampler"
shown=$(python3 -c "import sys; print(f'{float(sys.argv[1]) - float(sys.argv[2]):.1f}')" "$newest" "$start")
echo "pages scrolled: $pages; entries of ours: $ours of $files; the last written ${shown} s after Thunar started"
echo "peak memory of the service and its children: $(python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(round(d["peak_kib"] / 1024, 1), "MB (its own", round(d["private_peak_kib"] / 1024, 1), "MB),", d["ms_per_sweep"], "ms a sweep")' "$work/peak")"
# SCREENSHOT=file.png keeps what the screen shows at the end.
[[ -z ${SCREENSHOT:-} ]] || import-im6.q16 -window root "$SCREENSHOT"

# Thunar stays open; the service ends once it has been idle for its time.
until [[ -z $(owner_pid) ]] || ! kill -0 "$service_pid" 2>/dev/null; do
  sleep 0.5
  if (($(date +%s) - ${newest%.*} > 180)); then break; fi
done
if [[ -z $(owner_pid) ]]; then
  echo "the service ended $(python3 -c "import sys, time; print(f'{time.time() - float(sys.argv[1]):.0f}')" "$newest") s after the last thumbnail, Thunar still open"
else
  echo "FAIL: the service still runs 180 s after the last thumbnail"
fi
((ours == files)) || { echo "FAIL: $((files - ours)) files without an entry of ours"; exit 1; }
