#!/usr/bin/env bash
# glimmerpane-thumbnailer's resident memory over a million URIs: 100 requests of 10,000 and then
# 100,000 requests of one, each naming a file that does not exist (so the service's own queue,
# signals and bookkeeping are what is measured, not the host's decodes), on a bus of its own.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$here/..
source "$root/tests/support/thumbnail-bus.sh"
cmake --preset bench >/dev/null
cmake --build --preset bench -j4 --target glimmerpane-thumbnailer glimmerpane-thumbnailer-client glimmerpane-thumbhost >/dev/null
work=$(mktemp -d /tmp/gp-service-memory.XXXXXX)
bus_pid=""
cleanup() {
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/services" "$work/cache"
write_thumbnail_bus "$work" "$root/build-bench/bin/glimmerpane-thumbnailer --idle-timeout 600"
XDG_CACHE_HOME=$work/cache dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/address" 2>/dev/null &
bus_pid=$!
while [[ ! -s $work/address ]]; do sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/address")
gdbus call --session -d org.freedesktop.thumbnails.Thumbnailer1 -o /org/freedesktop/thumbnails/Thumbnailer1 \
  -m org.freedesktop.thumbnails.Thumbnailer1.GetFlavors >/dev/null
missing="file://$work/missing.png"
echo "100 requests of 10,000 URIs:"
"$root/build-bench/bin/glimmerpane-thumbnailer-client" flood normal 100 10000 "$missing"
echo "100,000 requests of one URI:"
"$root/build-bench/bin/glimmerpane-thumbnailer-client" flood normal 100000 1 "$missing"
