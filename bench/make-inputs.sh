#!/usr/bin/env bash
# Makes the large benchmark inputs into DIR (default: bench-inputs beside the build folders).
# Each file is made once: an existing one is kept, so reruns cost nothing. The inputs are
# generated, never committed; they need ffmpeg, ImageMagick and python3.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=${1:-$here/../build-bench/inputs}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
# ImageMagick's own binary: a wrapper earlier on PATH may stand in for it.
magick=convert
[[ -x /usr/bin/convert ]] && magick=/usr/bin/convert
# Debian's Python, which has Pillow (python3-pil), wherever another python3 comes first on PATH.
pillow_python=python3
[[ -x /usr/bin/python3 ]] && pillow_python=/usr/bin/python3

# Writes through a temporary name so an interrupted run leaves no half file to be kept.
produce() {
  local name=$1
  shift
  local target=$dir/$name
  if [[ -s $target ]]; then
    echo "kept   $name"
    return
  fi
  local start=$SECONDS
  local partial="$dir/.partial.$name"
  rm -f "$partial"
  "$@" "$partial"
  mv "$partial" "$target"
  echo "made   $name ($((SECONDS - start)) s, $(du -h "$target" | cut -f1))"
}

# Natural detail for the raster inputs: a zoomed Mandelbrot region (edges, smooth gradients and
# dark areas) enlarged, with sensor-like grain on top so the entropy coder has real work.
photo_ppm() {
  local size=$1 grain=$2
  local w=${size%x*} h=${size#*x}
  "${ff[@]}" -f lavfi -i "mandelbrot=s=$((w / 3))x$((h / 3)):maxiter=500:start_scale=0.08:inner=period" \
    -frames:v 1 -vf "scale=$w:$h:flags=bicubic,noise=alls=$grain:allf=u,format=rgb24" \
    -f image2pipe -c:v ppm -
}

jpeg_24mp() {  # 6000 x 4000, quality 90, 4:2:0
  photo_ppm 6000x4000 20 | "$magick" ppm:- -quality 90 -sampling-factor 4:2:0 "jpeg:$1"
}

jpeg_24mp_progressive() {  # the same picture as the web often serves it
  photo_ppm 6000x4000 20 | "$magick" ppm:- -quality 90 -sampling-factor 4:2:0 -interlace Plane "jpeg:$1"
}

png_rgba() {  # 4000 x 4000 RGBA: opaque centre, soft-edged round hole, transparent corners
  "${ff[@]}" -f lavfi -i "mandelbrot=s=1000x1000:maxiter=300:start_scale=0.3" \
    -f lavfi -i "color=black:s=4000x4000,format=gray" \
    -filter_complex "[0:v]scale=4000:4000:flags=bicubic,format=rgba[c];\
[1:v]geq=lum='255*clip((1900-hypot(X-2000,Y-2000))/80,0,1)*clip((hypot(X-1400,Y-1400)-300)/40,0,1)'[a];\
[c][a]alphamerge" -frames:v 1 -pix_fmt rgba -f image2 -c:v png "$1"
}

svg_dense() {  # 5000 shapes (circles, paths, rects) over 60 linear and radial gradients
  python3 - "$1" <<'EOF'
import random, sys
random.seed(7)
w, h, n = 1600, 1200, 5000
out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">', '<defs>']
def colour():
    return '#%02x%02x%02x' % tuple(random.randrange(256) for _ in range(3))
for i in range(30):
    out.append(f'<linearGradient id="l{i}" x1="0" y1="0" x2="1" y2="1">'
               f'<stop offset="0" stop-color="{colour()}"/><stop offset="1" stop-color="{colour()}" stop-opacity="0.4"/>'
               '</linearGradient>')
    out.append(f'<radialGradient id="r{i}"><stop offset="0" stop-color="{colour()}"/>'
               f'<stop offset="0.6" stop-color="{colour()}"/><stop offset="1" stop-color="{colour()}" stop-opacity="0"/>'
               '</radialGradient>')
out.append('</defs>')
for i in range(n):
    fill = f'url(#{random.choice("lr")}{random.randrange(30)})'
    x, y = random.uniform(0, w), random.uniform(0, h)
    kind = i % 3
    if kind == 0:
        out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{random.uniform(4, 60):.1f}" fill="{fill}" '
                   f'stroke="{colour()}" stroke-width="{random.uniform(0.5, 3):.1f}" opacity="0.8"/>')
    elif kind == 1:
        pts = ' '.join(f'Q{x + random.uniform(-80, 80):.1f},{y + random.uniform(-80, 80):.1f} '
                       f'{x + random.uniform(-80, 80):.1f},{y + random.uniform(-80, 80):.1f}' for _ in range(4))
        out.append(f'<path d="M{x:.1f},{y:.1f} {pts} Z" fill="{fill}" fill-opacity="0.7"/>')
    else:
        out.append(f'<rect x="{x:.1f}" y="{y:.1f}" width="{random.uniform(5, 90):.1f}" height="{random.uniform(5, 90):.1f}" '
                   f'rx="6" fill="{fill}" transform="rotate({random.uniform(0, 90):.0f} {x:.1f} {y:.1f})"/>')
out.append('</svg>')
open(sys.argv[1], 'w').write('\n'.join(out) + '\n')
EOF
}

# Moving test pattern with light grain (so the encoder spends bits as on camera footage) and a
# tone, as real files carry audio the demuxer has to step over.
video() {  # size seconds codec-args... output
  local size=$1 seconds=$2
  shift 2
  local args=("$@")
  local out=${args[-1]}
  unset 'args[-1]'
  "${ff[@]}" -f lavfi -i "testsrc2=s=$size:r=30:d=$seconds,noise=alls=6:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    "${args[@]}" -shortest "$out"
}

mp4_1080() { video 1920x1080 15 -c:v libx264 -preset fast -crf 21 -pix_fmt yuv420p -c:a aac -b:a 128k -f mp4 "$1"; }
mp4_4k() { video 3840x2160 12 -c:v libx264 -preset veryfast -crf 21 -pix_fmt yuv420p -c:a aac -b:a 128k -f mp4 "$1"; }
avi_mpeg4() { video 1280x720 15 -c:v mpeg4 -vtag XVID -q:v 4 -g 300 -c:a libmp3lame -b:a 128k -f avi "$1"; }
wmv_wmv2() { video 1280x720 15 -c:v wmv2 -b:v 6M -g 300 -c:a wmav2 -b:a 128k -f asf "$1"; }

# The smallest picture that still gets a thumbnail: its time is the tools' start-up cost.
png_tiny() { "${ff[@]}" -f lavfi -i "testsrc2=s=16x16" -frames:v 1 -pix_fmt rgba -f image2 -c:v png "$1"; }

# Other families the providers take, sized like everyday files.
gif_anim() {  # 1600 x 1200, 20 frames, first frame shown
  "${ff[@]}" -f lavfi -i "testsrc2=s=1600x1200:r=10:d=2" \
    -vf "split[a][b];[a]palettegen=max_colors=255[p];[b][p]paletteuse" -f gif "$1"
}
webp_photo() { photo_ppm 6000x4000 12 | "$magick" ppm:- -quality 80 "webp:$1"; }
jxl_photo() {  # the 24 MP photo as cjxl encodes it by default (VarDCT, distance 1, effort 7)
  photo_ppm 6000x4000 20 >"$1.ppm"
  cjxl "$1.ppm" "$1.jxl" --quiet 2>/dev/null || cjxl "$1.ppm" "$1.jxl" >/dev/null 2>&1
  mv "$1.jxl" "$1"
  rm -f "$1.ppm"
}
tiff_photo() { photo_ppm 4000x3000 8 | "$magick" ppm:- -compress lzw "tiff:$1"; }

# A 24 MP camera raw as cameras write a DNG: the first directory a full-size JPEG preview
# (quality 90), the 16-bit RGGB mosaic in its sub-directory. The mosaic is flat: the thumbnail
# comes from the preview, as it does for the raws most cameras write.
raw_24mp() {
  photo_ppm 6000x4000 20 | "$magick" ppm:- -quality 90 -sampling-factor 4:2:0 "jpeg:$1.preview"
  python3 - "$1.preview" "$1" <<'EOF'
import struct, sys
preview = open(sys.argv[1], 'rb').read()
w, h = 6000, 4000
def ifd(items, at):
    items = sorted(items)
    head, values = struct.pack('<H', len(items)), b''
    values_at = at + 2 + 12 * len(items) + 4
    for tag, typ, count, data in items:
        if len(data) <= 4:
            head += struct.pack('<HHI', tag, typ, count) + data.ljust(4, b'\0')
        else:
            head += struct.pack('<HHII', tag, typ, count, values_at + len(values))
            values += data + (b'\0' if len(data) % 2 else b'')
    return head + struct.pack('<I', 0) + values
S = lambda tag, *v: (tag, 3, len(v), struct.pack('<%dH' % len(v), *v))
L = lambda tag, *v: (tag, 4, len(v), struct.pack('<%dI' % len(v), *v))
A = lambda tag, text: (tag, 2, len(text) + 1, text.encode() + b'\0')
B = lambda tag, *v: (tag, 1, len(v), bytes(v))
R = lambda tag, typ, *v: (tag, typ, len(v), b''.join(struct.pack('<ii' if typ == 10 else '<II', int(x * 10000), 10000) for x in v))
camera = [B(0xC612, 1, 4, 0, 0), A(271, 'Glimmerpane'), A(272, 'Bench'), A(0xC614, 'Glimmerpane Bench'), S(274, 1),
          R(0xC621, 10, 1, 0, 0, 0, 1, 0, 0, 0, 1), R(0xC628, 5, 1, 1, 1)]
def layout(first_at, sub_at, preview_at, raw_at):
    first = camera + [L(254, 1), L(256, w), L(257, h), S(258, 8, 8, 8), S(259, 7), S(262, 6), S(277, 3), L(278, h),
                      L(273, preview_at), L(279, len(preview)), L(330, sub_at)]
    sub = [L(254, 0), L(256, w), L(257, h), S(258, 16), S(259, 1), S(262, 32803), S(277, 1), L(278, h), S(0x828D, 2, 2),
           B(0x828E, 0, 1, 1, 2), L(0xC61D, 65535), L(273, raw_at), L(279, w * h * 2)]
    return ifd(first, first_at), ifd(sub, sub_at)
a, b = layout(8, 0, 0, 0)
a, b = layout(8, 8 + len(a), 8 + len(a) + len(b), 8 + len(a) + len(b) + len(preview))
with open(sys.argv[2], 'wb') as out:
    out.write(b'II*\0' + struct.pack('<I', 8) + a + b + preview)
    out.write(bytes(w * h * 2))
EOF
  rm -f "$1.preview"
}

# A 24 MP Photoshop document as ImageMagick saves one: 8-bit RGB, PackBits, with its composite.
psd_24mp() { photo_ppm 6000x4000 20 | "$magick" ppm:- -compress RLE "psd:$1"; }

# A phone photo: 4032 x 3024, stored sideways with EXIF orientation 6 (turn right to view), as
# phones write them. The EXIF block is the smallest valid one: a TIFF header and one IFD entry.
jpeg_phone() {
  photo_ppm 4032x3024 14 | "$magick" ppm:- -quality 92 -sampling-factor 4:2:0 "jpeg:$1.plain"
  python3 - "$1.plain" "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
tiff = b'II*\x00' + struct.pack('<I', 8) + struct.pack('<H', 1) + struct.pack('<HHIHH', 0x0112, 3, 1, 6, 0) \
    + struct.pack('<I', 0)
exif = b'Exif\x00\x00' + tiff
segment = b'\xff\xe1' + struct.pack('>H', len(exif) + 2) + exif
open(sys.argv[2], 'wb').write(data[:2] + segment + data[2:])
PY
  rm -f "$1.plain"
}

png_small() { photo_ppm 800x600 10 | "$magick" ppm:- "png24:$1"; }  # 800 x 600 RGB, as screenshots
png_interlaced() {  # 4608 x 3456 RGB (16 MP), Adam7 as some cameras' and web exports write it
  photo_ppm 4608x3456 10 | "$magick" ppm:- -interlace PNG "png24:$1"
}

# Photographs saved as PNG, as users' files are: a camera JPEG of ../shared/testdata enlarged to
# the size asked with Gaussian sensor grain on top (an enlarged photo alone would be too smooth
# to stand for a camera's file), each saved by a common writer at its default settings.
photo_jpeg=$here/../../shared/testdata/jpeg/exif-orientation/Landscape_0.jpg
photo_scaled() {  # size grain: a PPM on stdout
  "$magick" "$photo_jpeg" -resize "$1^" -gravity center -extent "$1" -attenuate "$2" +noise Gaussian ppm:-
}
photo_png_interlaced() {  # 4896 x 3264 (16 MP), Adam7, ImageMagick's defaults
  photo_scaled 4896x3264 0.5 | "$magick" ppm:- -interlace PNG "png24:$1"
}
photo_png_small() {  # 800 x 600, the photo shrunk (no grain: shrinking keeps its detail), Pillow's defaults
  photo_scaled 800x600 0 | "$pillow_python" -c 'import sys; from PIL import Image; Image.open(sys.stdin.buffer).save(sys.argv[1], "PNG")' "$1"
}
photo_png_rgba() {  # 4000 x 4000 RGBA with a soft round edge, libvips's defaults
  photo_scaled 4000x4000 0.5 | "$magick" ppm:- \( +clone -fill black -colorize 100 -fill white \
    -draw "circle 2000,2000 2000,150" -blur 0x60 \) -alpha off -compose copy-opacity -composite "tif:$1.tif"
  vips pngsave "$1.tif" "$1"
  rm -f "$1.tif"
}

svg_icon() {  # a 3 KB application icon: a few gradients, paths and a soft highlight, like a theme's
  python3 - "$1" <<'EOF2'
import sys
out = ['<?xml version="1.0" encoding="UTF-8"?>',
       '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">', '<defs>',
       '<linearGradient id="body" x1="0" y1="0" x2="0" y2="1">'
       '<stop offset="0" stop-color="#6fa8dc"/><stop offset="1" stop-color="#1c4587"/></linearGradient>',
       '<radialGradient id="glow" cx="0.5" cy="0.3" r="0.6">'
       '<stop offset="0" stop-color="#ffffff" stop-opacity="0.8"/><stop offset="1" stop-color="#ffffff" stop-opacity="0"/>'
       '</radialGradient>',
       '<linearGradient id="page" x1="0" y1="0" x2="1" y2="1">'
       '<stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#d9d9d9"/></linearGradient>',
       '</defs>',
       '<rect x="3" y="5" width="42" height="38" rx="5" fill="url(#body)" stroke="#0b2a5b" stroke-width="1"/>',
       '<rect x="3.5" y="5.5" width="41" height="18" rx="4.5" fill="url(#glow)"/>',
       '<path d="M10 12 h20 l8 8 v18 a2 2 0 0 1 -2 2 h-26 a2 2 0 0 1 -2 -2 v-24 a2 2 0 0 1 2 -2 z" '
       'fill="url(#page)" stroke="#888888" stroke-width="0.8"/>',
       '<path d="M30 12 v6 a2 2 0 0 0 2 2 h6" fill="#eeeeee" stroke="#888888" stroke-width="0.8"/>']
for i in range(9):
    y = 22 + i * 1.8
    out.append(f'<path d="M13 {y:.1f} h{18 - (i * 7) % 9} " stroke="#7f7f7f" stroke-width="0.9" stroke-linecap="round"/>')
out.append('<circle cx="33" cy="33" r="7" fill="#e69138" stroke="#783f04" stroke-width="1"/>')
out.append('<path d="M29.5 33 l2.5 2.5 l5 -5" fill="none" stroke="#ffffff" stroke-width="1.8" '
           'stroke-linecap="round" stroke-linejoin="round"/>')
for i in range(8):  # the sparkles of a theme's 'new' badge
    x, y = 8 + i * 4.4, 8 + (i % 3) * 1.5
    out.append(f'<path d="M{x:.1f} {y - 1.2:.1f} l0.4 0.8 l0.8 0.4 l-0.8 0.4 l-0.4 0.8 l-0.4 -0.8 l-0.8 -0.4 '
               f'l0.8 -0.4 z" fill="#fff2cc" fill-opacity="{0.5 + i * 0.06:.2f}"/>')
out.append('<ellipse cx="24" cy="44.5" rx="18" ry="1.5" fill="#000000" fill-opacity="0.25"/>')
out.append('</svg>')
text = '\n'.join(out) + '\n'
open(sys.argv[1], 'w').write(text)
EOF2
}

produce photo-24mp.jpg jpeg_24mp
produce photo-24mp-progressive.jpg jpeg_24mp_progressive
produce rgba-4000.png png_rgba
produce dense-5000.svg svg_dense
produce h264-1080p.mp4 mp4_1080
produce h264-4k.mp4 mp4_4k
produce mpeg4-720p.avi avi_mpeg4
produce wmv2-720p.wmv wmv_wmv2
produce tiny-16.png png_tiny
produce anim-1600.gif gif_anim
produce photo-24mp.webp webp_photo
produce photo-12mp.tif tiff_photo
produce photo-24mp.jxl jxl_photo
produce camera-24mp.dng raw_24mp
produce photo-24mp.psd psd_24mp
produce phone-12mp-orient6.jpg jpeg_phone
produce small-800x600.png png_small
produce interlaced-16mp.png png_interlaced
produce icon-3k.svg svg_icon
produce photo-16mp-interlaced.png photo_png_interlaced
produce photo-800x600.png photo_png_small
produce photo-rgba-4000.png photo_png_rgba
