#!/usr/bin/env bash
# Cold and cached times of glimmerpane-thumb for one file of each family (the inputs of
# make-inputs.sh) at a 256 x 256 box: the first run renders and writes the cache entry, later runs
# are answered from it. Medians of RUNS runs each, every cold run on an empty cache.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$here/..
inputs=${1:-$root/build-bench/inputs}
runs=${RUNS:-5}
cmake --preset bench >/dev/null
cmake --build --preset bench --target glimmerpane-thumb >/dev/null
bash "$here/make-inputs.sh" "$inputs" >/dev/null
thumb=$root/build-bench/bin/glimmerpane-thumb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache

milliseconds() {  # runs "$@" once, prints its wall time in ms
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000)) | awk '{ printf "%.1f\n", $1 / 1000 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "| file | cold ms | cached ms | entry untouched |"
echo "| --- | ---: | ---: | --- |"
for name in photo-24mp.jpg photo-24mp-progressive.jpg rgba-4000.png dense-5000.svg h264-1080p.mp4 h264-4k.mp4 \
            mpeg4-720p.avi wmv2-720p.wmv anim-1600.gif photo-24mp.webp photo-12mp.tif; do
  file=$inputs/$name
  [[ -f $file ]] || continue
  cold=$(for _ in $(seq "$runs"); do rm -rf "$XDG_CACHE_HOME"; milliseconds "$thumb" "$file" "$work/out.png"; done | median)
  entry=$(find "$XDG_CACHE_HOME/thumbnails/large" -name '*.png' | head -1)
  before=$(stat -c "%y %i" "$entry" 2>/dev/null | md5sum)
  cached=$(for _ in $(seq "$runs"); do milliseconds "$thumb" "$file" "$work/out.png"; done | median)
  after=$(stat -c "%y %i" "$entry" 2>/dev/null | md5sum)
  echo "| $name | $cold | $cached | $([[ $before == "$after" ]] && echo yes || echo NO) |"
done
