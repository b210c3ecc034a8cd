#!/usr/bin/env bash
# Builds the fuzz targets with clang (preset fuzz) and fuzzes every family for MINUTES minutes
# (10 by default), FUZZ_JOBS targets at a time (6 by default). Seeds are the test files of the
# family under ../shared/testdata, the kept crashers in fuzz/regressions/ and small files made
# here with ImageMagick and FFmpeg; each family's corpus grows in build-fuzz/corpus/<family>
# from run to run. New crashers land in build-fuzz/artifacts/<family>/: keep each one under
# fuzz/regressions/<family>/, named after what it shows, once it is fixed or bounded.
#
#   fuzz/run.sh [MINUTES] [FAMILY...]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
shift || true
families=("$@")
[ ${#families[@]} -gt 0 ] || families=(png jpeg gif webp bmp tiff heif svg video jxl jp2 exr radiance ico tga qoi pcx pnm dds openraster raw psd)
jobs=${FUZZ_JOBS:-6}
testdata=${GP_TESTDATA_DIR:-$(pwd)/../shared/testdata}
out=build-fuzz

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs" --target "${families[@]/#/fuzz_}"

# Seeds: small enough to mutate quickly.
make_seeds() {
  local family=$1 dir=$out/seeds/$1
  rm -rf "$dir" && mkdir -p "$dir"
  if [ -d "$testdata/$family" ]; then
    find "$testdata/$family" "$testdata/broken/$family" -type f -size -256k 2>/dev/null |
      while read -r f; do cp "$f" "$dir/$(echo "$f" | md5sum | cut -c1-12)-$(basename "$f")"; done
  fi
  cp fuzz/regressions/"$family"/* "$dir"/ 2>/dev/null || true
  local picture="$dir/.source.png"
  convert -size 48x32 gradient:red-blue -alpha set -channel A -evaluate set 70% +channel "$picture" 2>/dev/null || return 0
  case $family in
    gif) convert "$picture" "$dir/g.gif"; convert -delay 10 "$picture" -rotate 90 "$picture" "$dir/anim.gif" ;;
    webp) convert "$picture" -quality 50 "$dir/lossy.webp"; convert "$picture" -define webp:lossless=true "$dir/lossless.webp"
          convert -delay 10 "$picture" "$picture" "$dir/anim.webp" ;;
    bmp) convert "$picture" "$dir/a.bmp"; convert "$picture" -type palette "BMP3:$dir/p.bmp"
         convert "$picture" -alpha off -compress rle -colors 16 "BMP3:$dir/rle.bmp" ;;
    tiff) for c in None LZW JPEG Zip RLE; do convert "$picture" -compress $c "$dir/$c.tif"; done
          convert "$picture" -define tiff:tile-geometry=16x16 "$dir/tiled.tif"
          convert "$picture" -define tiff:rows-per-strip=4 "$dir/strips.tif" ;;
    heif) convert "$picture" "$dir/a.heic"; convert "$picture" "$dir/a.avif" ;;
    jxl) cjxl "$picture" "$dir/lossless.jxl" -d 0 -q >/dev/null 2>&1; cjxl "$picture" "$dir/lossy.jxl" -d 2 -p >/dev/null 2>&1
         # HDR: the same 16-bit picture read as PQ and as HLG signal, lossless and lossy.
         convert "$picture" -alpha off -depth 16 "$dir/.hdr.ppm"
         for space in PeQ HLG; do for d in 0 1; do
           cjxl "$dir/.hdr.ppm" "$dir/hdr-$space-$d.jxl" -d $d -x color_space=RGB_D65_202_Rel_$space >/dev/null 2>&1
         done; done; rm -f "$dir/.hdr.ppm"
         convert -delay 10 "$picture" -rotate 90 "$picture" "$dir/.anim.gif" && cjxl "$dir/.anim.gif" "$dir/anim.jxl" >/dev/null 2>&1 ;;
    jp2) convert "$picture" "$dir/.p.ppm" && opj_compress -i "$dir/.p.ppm" -o "$dir/a.jp2" -n 3 >/dev/null
         opj_compress -i "$dir/.p.ppm" -o "$dir/t.j2k" -t 16,16 -r 20 -p RPCL >/dev/null
         opj_compress -i "$picture" -o "$dir/alpha.jp2" >/dev/null ;;
    exr) ffmpeg -loglevel error -y -i "$picture" -c:v exr -pix_fmt gbrapf32le "$dir/s.exr"
         for z in none rle zip piz pxr24 b44; do exrmaketiled -m -t 16 16 -z $z "$dir/s.exr" "$dir/tiled-$z.exr" >/dev/null; done ;;
    radiance) vips copy "$picture" "$dir/v.hdr" 2>/dev/null || true ;;
    ico) convert "$picture" -define icon:auto-resize=32,16 "$dir/a.ico"; convert "$picture" -alpha off -colors 16 "$dir/p.ico"
         convert "$picture" -resize 256x256 "$dir/png.ico"; convert "$picture" "$dir/c.cur" ;;
    tga) convert "$picture" "$dir/a.tga"; convert "$picture" -compress RLE "$dir/rle.tga"
         convert "$picture" -alpha off -type palette "$dir/p.tga"; convert "$picture" -colorspace gray "$dir/g.tga" ;;
    qoi) printf 'qoif\0\0\0\4\0\0\0\3\4\0\376\377\0\0\377\200\377\0\200\377\142\301\144\60\0\0\0\0\0\0\0\1' >"$dir/a.qoi" ;;
    pcx) convert "$picture" "$dir/a.pcx"; convert "$picture" -type palette "$dir/p.pcx"; convert "$picture" -monochrome "$dir/m.pcx" ;;
    pnm) for e in pbm pgm ppm pam pfm; do convert "$picture" "$dir/a.$e"; done
         convert "$picture" -compress none "$dir/plain.ppm"; convert "$picture" -depth 16 "$dir/d16.ppm" ;;
    dds) for c in none dxt1 dxt5; do convert "$picture" -define dds:compression=$c -define dds:mipmaps=0 "$dir/$c.dds"; done
         # BC6H (unsigned, signed) and BC7: 16 x 16 surfaces of random blocks, each mode a block.
         /usr/bin/python3 -c "import random, struct, sys
for name, dxgi in (('bc6h', 95), ('bc6h-signed', 96), ('bc7', 98)):
    head = b'DDS ' + struct.pack('<7I', 124, 0x1007, 16, 16, 0, 0, 0) + bytes(44) + struct.pack('<2I', 32, 4) + b'DX10' + bytes(40)
    blocks = bytearray(random.Random(dxgi).randbytes(256))
    for i in range(16): blocks[16 * i] = (1 << (i % 8)) if dxgi == 98 else (i * 4 + 2 if i < 8 else i * 4 - 29)
    open(sys.argv[1] + '/' + name + '.dds', 'wb').write(head + struct.pack('<5I', dxgi, 3, 0, 1, 0) + blocks)" "$dir" ;;
    openraster) convert "$picture" -resize 16x16 "$dir/.merged.png"
                /usr/bin/python3 -c "import sys, zipfile
for name, kind in (('a.ora', 'image/openraster'), ('a.kra', 'application/x-krita')):
    z = zipfile.ZipFile(sys.argv[1] + '/' + name, 'w')
    z.writestr(zipfile.ZipInfo('mimetype'), kind)
    z.write(sys.argv[1] + '/.merged.png', 'mergedimage.png', zipfile.ZIP_DEFLATED)
    z.close()" "$dir"; rm -f "$dir/.merged.png" ;;
    raw) cp tests/providers/raw/samples/*.* "$dir"/ ;;
    psd) convert "$picture" "$dir/a.psd"; convert "$picture" -depth 16 -compress RLE "$dir/b.psd"
         convert "$picture" -colorspace CMYK "$dir/c.psd"; convert "$picture" -type palette "psb:$dir/p.psb"
         # ZIP composites (ImageMagick writes none): 8, 16 and 32 bits, with and without prediction.
         /usr/bin/python3 -c "import struct, sys, zlib
w, h = 12, 8
for depth in (8, 16, 32):
    for compression in (2, 3):
        data = bytes((x * 20 + y * 7 + c * 40) % 256 for c in range(4) for y in range(h) for x in range(w * depth // 8))
        head = b'8BPS' + struct.pack('>H6xHIIHH', 1, 4, h, w, depth, 3) + struct.pack('>III', 0, 0, 0)
        open('%s/zip-%d-%d.psd' % (sys.argv[1], depth, compression), 'wb').write(head + struct.pack('>H', compression) + zlib.compress(data))" "$dir" ;;
    video) for encoding in "mp4 libx264" "avi mpeg4" "mkv ffv1" "webm libvpx" "mov mjpeg"; do
             set -- $encoding
             ffmpeg -loglevel error -y -f lavfi -i testsrc=size=32x24:rate=5:duration=1 -c:v "$2" "$dir/t.$1" || true
           done ;;
  esac
  rm -f "$picture"
}

pids=()
running=0
for family in "${families[@]}"; do
  make_seeds "$family" || true  # a seed a tool cannot make is only a seed less
  mkdir -p "$out/corpus/$family" "$out/artifacts/$family"
  dict=(); [ -f "fuzz/$family.dict" ] && dict=(-dict="fuzz/$family.dict")
  # Memory and time bounds as the host gives a request; an input past them is a finding. Fork
  # mode goes on after a finding, so one early crasher does not end the family's run.
  "$out/bin/fuzz_$family" "$out/corpus/$family" "$out/seeds/$family" "${dict[@]}" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$(awk "BEGIN { print int($minutes * 60) }")" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
    -artifact_prefix="$out/artifacts/$family/" -print_final_stats=1 >"$out/fuzz-$family.log" 2>&1 &
  pids+=($!)
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

for family in "${families[@]}"; do
  log=$out/fuzz-$family.log
  execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  crashes=$(find "$out/artifacts/$family" -type f | wc -l)
  echo "$family: ${execs:-?} inputs in ${minutes} min, $crashes artefact(s) in $out/artifacts/$family"
done
