#!/usr/bin/env bash
# Tries glimmerpane-thumb, as a new user would, on a folder of odd BMP and TIFF files: every
# variant ImageMagick writes, plus the BMP and TIFF test files that Debian packages of other
# image libraries ship (Go's x/image, SDL2_image's installed tests). Each file is also given to
# vipsthumbnail and gdk-pixbuf-thumbnailer; the table says who shows it and, where we and
# ImageMagick both decode it, the mean difference of our 256-box thumbnail from ImageMagick's
# full decode shrunk by area averaging (0-255, on white).
#   bench/odd-files.sh [DIR]     DIR: where the folder is made (default build-bench/odd-files)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
dir=${1:-$root/build-bench/odd-files}
mkdir -p "$dir/files" "$dir/out"

sudo=()
((EUID == 0)) || sudo=(sudo)
for pair in vipsthumbnail:libvips-tools gdk-pixbuf-thumbnailer:libgdk-pixbuf2.0-bin; do
  command -v "${pair%%:*}" >/dev/null || "${sudo[@]}" apt-get install -y "${pair#*:}" >&2
done

echo "Building glimmerpane-thumb" >&2
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench --parallel "${JOBS:-$(nproc)}" --target glimmerpane-thumb >&2)
thumb=$root/build-bench/bin/glimmerpane-thumb

files=$dir/files
src=$dir/source.png
convert -size 320x240 gradient:orange-navy -swirl 140 \( +clone -alpha set -channel A -fx 'i<w/3?0.3:1' \) \
  -delete 0 "$src"
opaque=$dir/opaque.png
convert "$src" -alpha off "$opaque"

make() { # name, then ImageMagick options and output prefix:file
  local name=$1
  shift
  convert "$@" 2>/dev/null || echo "ImageMagick could not write $name" >&2
}
for f in bmp2 bmp3 bmp; do
  make "$f-24" "$opaque" "$f:$files/$f-24.bmp"
  make "$f-pal8" "$opaque" -colors 200 -type palette "$f:$files/$f-pal8.bmp"
  make "$f-pal4" "$opaque" -colors 16 -depth 4 -type palette "$f:$files/$f-pal4.bmp"
  make "$f-bilevel" "$opaque" -monochrome "$f:$files/$f-bilevel.bmp"
done
make rle8 "$opaque" -colors 200 -compress RLE "bmp3:$files/rle8.bmp"
make rle4 "$opaque" -colors 16 -compress RLE "bmp3:$files/rle4.bmp"
make rle8-v5 "$opaque" -colors 200 -compress RLE "bmp:$files/rle8-v5.bmp"
make argb32 "$src" "bmp:$files/argb32.bmp"
make rgb565 "$opaque" -define bmp:subtype=RGB565 "bmp:$files/rgb565.bmp"
make rgb555 "$opaque" -define bmp:subtype=RGB555 "bmp:$files/rgb555.bmp"
make argb4444 "$src" -define bmp:subtype=ARGB4444 "bmp:$files/argb4444.bmp"
make argb1555 "$src" -define bmp:subtype=ARGB1555 "bmp:$files/argb1555.bmp"
make topdown "$opaque" -flip -define bmp:top-down=true "bmp3:$files/topdown.bmp"

tiff() { # name, then ImageMagick options (the source comes first)
  local name=$1
  shift
  make "$name" "$opaque" "$@" "$files/$name.tif"
}
for depth in 1 2 4 8 10 12 14 16; do tiff "grey-$depth" -colorspace gray -depth "$depth"; done
for depth in 8 12 16; do tiff "rgb-$depth" -depth "$depth"; done
tiff rgb-float -depth 32 -define quantum:format=floating-point
tiff rgb-half -depth 16 -define quantum:format=floating-point
tiff miniswhite -colorspace gray -define quantum:polarity=min-is-white
tiff palette -colors 200 -type palette
tiff palette4 -colors 16 -depth 4 -type palette
tiff g3 -monochrome -compress fax
tiff g4 -monochrome -compress group4
tiff cmyk8 -colorspace CMYK -depth 8
tiff cmyk16 -colorspace CMYK -depth 16
tiff cmyk-jpeg -colorspace CMYK -depth 8 -compress JPEG
tiff cmyk-planar -colorspace CMYK -interlace plane
tiff lab8 -colorspace Lab -depth 8
tiff lab16 -colorspace Lab -depth 16
tiff ycbcr-jpeg -compress JPEG -define tiff:photometric=ycbcr
tiff jpeg -compress JPEG
tiff lzw -compress LZW
tiff zip-predictor -compress zip -define tiff:predictor=2
tiff packbits -compress RLE
tiff planar -interlace plane
tiff tiled -define tiff:tile-geometry=64x64
tiff msb -endian MSB
tiff lsb-12-tiled -depth 12 -define tiff:tile-geometry=32x32
make alpha-assoc "$src" -define tiff:alpha=associated "$files/alpha-assoc.tif"
make alpha-unassoc "$src" -define tiff:alpha=unassociated "$files/alpha-unassoc.tif"
make alpha-12 "$src" -depth 12 "$files/alpha-12.tif"
make bigtiff "$opaque" "TIFF64:$files/bigtiff.tif"

# Test files of other image libraries, as Debian ships them.
packages=$dir/packages
if [[ ! -d $packages ]]; then
  mkdir -p "$packages"
  (cd "$packages" && apt-get download golang-golang-x-image-dev libsdl2-image-tests >&2 &&
    for deb in *.deb; do dpkg-deb -x "$deb" tree; done) || echo "Could not fetch the packages' test files" >&2
fi
find "$packages" \( -iname '*.bmp' -o -iname '*.tif' -o -iname '*.tiff' \) -exec cp {} "$files/" \; 2>/dev/null || true

mad() { # mean absolute difference, 0-255, of two pictures laid on white, at the first one's size
  local size
  size=$(identify -format '%wx%h' "$1")
  convert "$2[0]" -colorspace sRGB -background white -alpha remove -scale "$size!" -depth 8 "$dir/ref.ppm" 2>/dev/null || return 1
  convert "$1" -background white -alpha remove -depth 8 "$dir/ours.ppm"
  # compare exits 1 when the pictures differ at all; only its figure counts.
  { compare -metric MAE "$dir/ref.ppm" "$dir/ours.ppm" null: 2>&1 || true; } |
    awk '{gsub(/[()]/, "", $2); printf "%.2f", $2 * 255}'
}

echo "| file | ours | vips | gdk-pixbuf | difference from ImageMagick |"
echo "| --- | --- | --- | --- | --- |"
refused=0 total=0
for file in "$files"/*; do
  name=$(basename "$file")
  total=$((total + 1))
  ours=refused vips=refused gdk=refused diff=-
  if "$thumb" "$file" "$dir/out/$name.png" >/dev/null 2>&1; then
    ours=shown
    diff=$(mad "$dir/out/$name.png" "$file" || echo "ImageMagick refuses")
  else
    refused=$((refused + 1))
  fi
  vipsthumbnail "$file" -s 256 -o "$dir/out/$name.vips.png" >/dev/null 2>&1 && vips=shown
  gdk-pixbuf-thumbnailer -s 256 "$file" "$dir/out/$name.gdk.png" >/dev/null 2>&1 && gdk=shown
  echo "| $name | $ours | $vips | $gdk | $diff |"
done
echo
echo "$refused of $total refused"
