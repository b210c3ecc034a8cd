#!/usr/bin/env bash
# The real client: Debian's Thunar in icon view on a folder of PNG, JPEG, SVG, WebP and video
# files, with glimmerpane-thumbnailer as its session bus's thumbnail service (a bus of the test's
# own that activates nothing else). Every file gets a normal/ entry written by us, and the
# service ends after its idle time once Thunar is gone. Run under with_xvfb.sh.
# Usage: with_xvfb.sh thunar_thumbnails_test.sh path/to/glimmerpane-thumbnailer
set -u
service=$1
source "$(dirname "${BASH_SOURCE[0]}")/../../support/thumbnail-bus.sh"
for tool in thunar dbus-daemon dbus-send ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (see deps/debian-packages.txt)"; exit 77; }
done
work=$(mktemp -d /tmp/gp-thunar.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do sed "s|^|  $(basename "$log"): |" "$log" | tail -n 20 >&2; done
  exit 1
}
# Runs "$@" until it succeeds or SECONDS pass.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$work/services" "$work/pictures"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# Thunar's folder: one file of each kind, made by the tools the build already has.
pictures="$work/pictures"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240 -frames:v 1 "$pictures/picture.png" || fail "no PNG"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240 -frames:v 1 "$pictures/photo.jpg" || fail "no JPEG"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240 -frames:v 1 -c:v libwebp "$pictures/image.webp" 2>/dev/null ||
  echo "note: ffmpeg has no WebP encoder here; the folder goes without WebP"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=10 -t 2 -pix_fmt yuv420p "$pictures/clip.mp4" || fail "no video"
printf '%s\n' "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='48'>" \
  "<rect width='64' height='48' fill='#2a7'/><circle cx='32' cy='24' r='16' fill='#fd3'/></svg>" >"$pictures/shape.svg"

# A bus that knows only our service.
write_thumbnail_bus "$work" "$service --idle-timeout 3"
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/address" 2>"$work/bus.log" &
pids+=($!)
wait_for 10 test -s "$work/address" || fail "the bus did not start"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/address")

thunar "$pictures" >"$work/thunar.log" 2>&1 &
thunar_pid=$!
pids+=("$thunar_pid")

# Every file's normal/ entry, named and keyed as the thumbnail standard says, written by us.
check_entries() {
  python3 - "$pictures" "$XDG_CACHE_HOME/thumbnails/normal" <<'PY'
import hashlib, os, struct, sys, urllib.parse, zlib
folder, cache = sys.argv[1], sys.argv[2]
missing = []
for name in sorted(os.listdir(folder)):
    uri = "file://" + urllib.parse.quote(os.path.join(folder, name))
    entry = os.path.join(cache, hashlib.md5(uri.encode()).hexdigest() + ".png")
    keys = {}
    try:
        data = open(entry, "rb").read()
        at = 8
        while at + 8 <= len(data):
            length, kind = struct.unpack(">I4s", data[at:at + 8])
            if kind == b"tEXt":
                key, _, value = data[at + 8:at + 8 + length].partition(b"\0")
                keys[key.decode()] = value.decode()
            at += 12 + length
    except OSError:
        pass
    if not keys.get("Software", "").startswith("Glimmerpane ") or keys.get("Thumb::URI") != uri:
        missing.append(name)
if missing:
    print("no entry of ours yet for: " + " ".join(missing))
    sys.exit(1)
PY
}
if ! wait_for 60 check_entries; then
  check_entries
  fail "Thunar's icon view did not get our thumbnails"
fi
owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.thumbnails.Thumbnailer1 | grep -q 'boolean true'
}
owner || fail "the thumbnails came from somewhere else than our service"
echo "every file of the folder has our entry: $(ls "$pictures" | tr '\n' ' ')"

kill "$thunar_pid"
wait "$thunar_pid" 2>/dev/null
no_owner() { ! owner; }
wait_for 20 no_owner || fail "the service did not end after its idle time"
echo "the service ended after its idle time"
