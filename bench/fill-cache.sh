#!/usr/bin/env bash
# The cache filler's files per second on 1, 4 and all cores, beside vipsthumbnail over the same
# files. A folder of COUNT (default 2000) mixed files is made once in DIR (default
# build-bench/fill-inputs): photos (JPEG), screenshots with transparency (PNG), WebP, GIF, SVG
# drawings, short videos and text files that have no thumbnail. Cores are chosen with taskset;
# the filler starts one worker per core it may use, vipsthumbnail runs as that many processes
# over equal shares of the files (it takes many files in one process). Every run starts from an
# empty cache. vipsthumbnail comes from libvips-tools, installed for this script only.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$here/..
dir=${1:-$root/build-bench/fill-inputs}
count=${COUNT:-2000}
all=$(nproc)
cmake --preset bench >/dev/null
cmake --build --preset bench -j4 --target glimmerpane-thumb >/dev/null
thumb=$root/build-bench/bin/glimmerpane-thumb
if ! command -v vipsthumbnail >/dev/null; then
  sudo=""; [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get install -y libvips-tools >/dev/null
fi

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
make_inputs() {
  local n=$1
  mkdir -p "$dir"/{photos,screens,web,anim,drawings,clips,notes}
  local photos=$((n * 40 / 100)) screens=$((n * 20 / 100)) web=$((n * 10 / 100)) anim=$((n * 8 / 100))
  local drawings=$((n * 15 / 100)) clips=$((n * 2 / 100))
  local notes=$((n - photos - screens - web - anim - drawings - clips))
  # Each family from one encoder run over a moving pattern, so every file differs.
  "${ff[@]}" -f lavfi -i "testsrc2=s=3000x2000:r=25,noise=alls=12:allf=t" -frames:v "$photos" -q:v 3 \
    "$dir/photos/photo-%05d.jpg"
  "${ff[@]}" -f lavfi -i "testsrc2=s=1600x1000:r=25,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,200),0,255)'" \
    -frames:v "$screens" "$dir/screens/screen-%05d.png"
  "${ff[@]}" -f lavfi -i "testsrc2=s=2000x1500:r=25" -frames:v "$web" -c:v libwebp -quality 80 "$dir/web/web-%05d.webp"
  # GIF frames after the first are no files of their own: one encoder run per file.
  for i in $(seq -f %05g 1 "$anim"); do
    "${ff[@]}" -f lavfi -i "testsrc2=s=800x600:r=25:d=1" -ss "0.$((10#$i % 10))" -frames:v 1 -f gif "$dir/anim/anim-$i.gif"
  done
  python3 - "$dir/drawings" "$drawings" <<'PY'
import random, sys
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    random.seed(i)
    shapes = ''.join(f'<circle cx="{random.uniform(0, 800):.0f}" cy="{random.uniform(0, 600):.0f}" '
                     f'r="{random.uniform(5, 80):.0f}" fill="#{random.randrange(1 << 24):06x}" opacity="0.7"/>'
                     for _ in range(200))
    open(f'{folder}/drawing-{i:05d}.svg', 'w').write(
        f'<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600">{shapes}</svg>\n')
PY
  for i in $(seq -f %05g 1 "$clips"); do
    "${ff[@]}" -f lavfi -i "testsrc2=s=1280x720:r=30:d=3" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
      "$dir/clips/clip-$i.mp4"
  done
  for i in $(seq -f %05g 1 "$notes"); do echo "note $i: nothing to see" >"$dir/notes/note-$i.txt"; done
  touch "$dir/.complete-$n"
}
[[ -f $dir/.complete-$count ]] || { rm -rf "$dir"; make_inputs "$count"; }
files=$(find "$dir" -type f ! -name '.*' | wc -l)
# thumbnailer-service.sh uses the folder alone.
[[ -n ${INPUTS_ONLY:-} ]] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N); echo $(((e - s) / 1000000)) | awk '{ printf "%.2f", $1 / 1000 }'; }

ours() {  # cores
  rm -rf "$work/cache"
  XDG_CACHE_HOME=$work/cache taskset -c "0-$(($1 - 1))" "$thumb" --fill-cache --flavour large "$dir"
}
vips() {  # cores
  rm -rf "$work/vips" && mkdir -p "$work/vips"
  find "$dir" -type f ! -name '.*' | sort >"$work/list"
  split -n "r/$1" "$work/list" "$work/share."
  for share in "$work"/share.*; do
    VIPS_CONCURRENCY=1 taskset -c "0-$(($1 - 1))" xargs -a "$share" -d '\n' \
      vipsthumbnail --size 256x256 -o "$work/vips/%s.png" &
  done
  wait
  rm -f "$work"/share.*
}

echo "$files files in $dir; machine: $all cores (shared: compare within this run)"
echo
echo "| cores | glimmerpane-thumb --fill-cache s | files/s | vipsthumbnail s | files/s |"
echo "| ---: | ---: | ---: | ---: | ---: |"
for cores in 1 4 "$all"; do
  a=$(seconds ours "$cores")
  b=$(seconds vips "$cores")
  echo "| $cores | $a | $(awk -v f="$files" -v s="$a" 'BEGIN { printf "%.0f", f / s }') | $b | $(awk -v f="$files" -v s="$b" 'BEGIN { printf "%.0f", f / s }') |"
done
rm -rf "$work/cache"
XDG_CACHE_HOME=$work/cache "$thumb" --fill-cache --flavour large "$dir" >/dev/null
echo
echo "rerun over a full cache: $(XDG_CACHE_HOME=$work/cache "$thumb" --fill-cache --flavour large "$dir") in $(seconds env XDG_CACHE_HOME="$work/cache" "$thumb" --fill-cache --flavour large "$dir") s"
