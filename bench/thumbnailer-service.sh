#!/usr/bin/env bash
# glimmerpane-thumbnailer beside tumbler, each the thumbnail service of a session bus of its own,
# asked by the same client on the same cores: the time until all COUNT (1000) files of a mixed
# folder are Ready (normal flavour, one request, empty cache), the time to the first thumbnail of
# a foreground request made while a background batch of 10 x COUNT files runs, and the peak
# memory of the service with its children (our host and its workers) over both, as
# tree-memory.py measures it. SERVICES (default "ours tumbler tumbler-no-gst") says which run and
# in which order: "ours-env" is ours with the environment SERVICE_ENV (VAR=value ...), and a name
# may come again, for interleaved runs on a shared machine. SERVICE_LOG collects the services'
# standard error. OURS names another build's glimmerpane-thumbnailer, and "before" runs the one
# BEFORE names (another commit's, for a before and after on the same cores). The folder is the one fill-cache.sh makes (COUNT files,
# made once in DIR, default build-bench/fill-inputs); the 10 x COUNT background files are links
# to it under other names (each its own entry). CORES (a taskset list, e.g. 0-3) keeps the bus,
# the services it starts and their children on those cores.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$here/..
source "$root/tests/support/thumbnail-bus.sh"
dir=${1:-$root/build-bench/fill-inputs}
count=${COUNT:-1000}
tumblerd=/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd
[[ -x $tumblerd ]] || { echo "tumbler is not installed"; exit 1; }
cmake --preset bench >/dev/null
cmake --build --preset bench -j4 --target glimmerpane-thumbnailer glimmerpane-thumbnailer-client glimmerpane-thumbhost \
  gp_provider_svg gp_provider_video gp_provider_tiff gp_provider_heif gp_provider_gif gp_provider_webp >/dev/null
ours=${OURS:-$root/build-bench/bin/glimmerpane-thumbnailer}
client=$root/build-bench/bin/glimmerpane-thumbnailer-client
# The folder, made by fill-cache.sh.
[[ -f $dir/.complete-$count ]] || INPUTS_ONLY=1 COUNT=$count bash "$here/fill-cache.sh" "$dir" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/gp-service-bench.XXXXXX")
bus_pid=""
cleanup() {
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
find "$dir" -type f ! -name '.*' | sort | python3 -c 'import sys, urllib.parse
for line in sys.stdin: print("file://" + urllib.parse.quote(line.rstrip("\n")))' >"$work/batch.uris"
mkdir -p "$work/links"
for round in $(seq 1 10); do
  while read -r path; do ln -s "$path" "$work/links/$round-$(basename "$path")"; done < <(find "$dir" -type f ! -name '.*')
done
find "$work/links" -type l | sort | python3 -c 'import sys, urllib.parse
for line in sys.stdin: print("file://" + urllib.parse.quote(line.rstrip("\n")))' >"$work/background.uris"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=1600x1000 -frames:v 1 "$work/visible.png"

# The peak memory of the service's tree (bench/tree-memory.py: PSS and page tables of every
# process below it, summed, swept every millisecond or so) until the file stop exists.
sample_peak() {
  python3 "$here/tree-memory.py" "$1" "$2" 1
}

run_service() {  # name exec [tumbler.rc]
  local name=$1 exec=$2 config=${3:-}
  rm -rf "$work/cache" "$work/bus" "$work/.config" && mkdir -p "$work/bus/services" "$work/cache" "$work/.config/tumbler"
  [[ -n $config ]] && printf '%b' "$config" >"$work/.config/tumbler/tumbler.rc"
  write_thumbnail_bus "$work/bus" "$exec"
  # GIO without gvfs (none runs on this bus): tumbler's file queries stay local, as ours are.
  GIO_USE_VFS=local GIO_USE_VOLUME_MONITOR=unix XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/.config HOME=$work \
    ${CORES:+taskset -c "$CORES"} dbus-daemon --config-file="$work/bus/bus.conf" --nofork --print-address=3 \
    3>"$work/bus/address" 2>>"${SERVICE_LOG:-/dev/null}" &
  bus_pid=$!
  while [[ ! -s $work/bus/address ]]; do sleep 0.05; done
  export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus/address")
  # Started before the clock runs, as a desktop's service is already there.
  gdbus call --session -d org.freedesktop.thumbnails.Thumbnailer1 -o /org/freedesktop/thumbnails/Thumbnailer1 \
    -m org.freedesktop.thumbnails.Thumbnailer1.GetFlavors >/dev/null
  local pid
  pid=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.GetConnectionUnixProcessID \
    org.freedesktop.thumbnails.Thumbnailer1 | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
  rm -f "$work/stop"
  sample_peak "$pid" "$work/stop" >"$work/peak" &
  local sampler=$!
  local all first
  all=$("$client" batch normal "$work/batch.uris" || true)
  rm -rf "$work/cache/thumbnails"
  first=$("$client" foreground normal "$work/background.uris" "file://$work/visible.png" || true)
  touch "$work/stop"
  wait "$sampler"
  local mb
  mb=$(python3 -c 'import json, sys; d = json.load(open(sys.argv[1]))
print(round(d["peak_kib"] / 1024, 1), "MB (its own", round(d["private_peak_kib"] / 1024, 1), "MB)")' "$work/peak")
  printf '| %s | %s | %s | %s |\n' "$name" "$all" "$first" "$mb"
  sed "s/^/  $name: /" "$work/peak" >>"$work/breakdown"
  kill "$bus_pid" 2>/dev/null
  wait "$bus_pid" 2>/dev/null || true
  bus_pid=""
  sleep 1
}

echo "$(wc -l <"$work/batch.uris") files; ${CORES:+cores $CORES of }$(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| service | all of the folder Ready | first foreground thumbnail during the background batch | peak memory (PSS and page tables of the service and its children; its own: without file pages) |"
echo "| --- | --- | --- | --- |"
services=${SERVICES:-ours tumbler tumbler-no-gst}
for service in $services; do
  case $service in
    ours) run_service "glimmerpane-thumbnailer" "$ours --idle-timeout 120" ;;
    before) run_service "glimmerpane-thumbnailer before" "$BEFORE --idle-timeout 120" ;;
    ours-env) run_service "glimmerpane-thumbnailer $SERVICE_ENV" "/usr/bin/env $SERVICE_ENV $ours --idle-timeout 120" ;;
    tumbler) run_service tumbler "$tumblerd" ;;
    # Debian's tumbler thumbnails video through GStreamer, whose plugin crashed tumbler on the
    # folder's H.264 clips here (a segfault in tumbler-gst-thumbnailer.so); without it, its
    # desktop-thumbnailer plugin runs ffmpegthumbnailer for them where that is installed.
    tumbler-no-gst) run_service "tumbler, GStreamer plugin off" "$tumblerd" '[GstThumbnailer]\nDisabled=true\n' ;;
  esac
done
echo
echo "Memory at each peak (KiB, by process and kind of page):"
cat "$work/breakdown"

