#!/usr/bin/env bash
# Installs the thumbnailers the benchmarks compare against, and the measuring tools, when missing.
# They are Debian packages the bench alone needs, so they stay out of deps/debian-packages.txt.
set -euo pipefail

# command -> Debian package that brings it
declare -A tools=(
  [gdk-pixbuf-thumbnailer]=libgdk-pixbuf2.0-bin
  [vipsthumbnail]=libvips-tools
  [rsvg-convert]=librsvg2-bin
  [ffmpegthumbnailer]=ffmpegthumbnailer
  [djpeg]=libjpeg-turbo-progs
  [hyperfine]=hyperfine
  [/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd]=tumbler
)
missing=()
for tool in "${!tools[@]}"; do
  command -v "$tool" >/dev/null || missing+=("${tools[$tool]}")
done
[[ -x /usr/bin/time ]] || missing+=(time)
# gdk-pixbuf reads WebP only through this loader, which desktops install beside it.
dpkg -s webp-pixbuf-loader >/dev/null 2>&1 || missing+=(webp-pixbuf-loader)
((${#missing[@]})) || exit 0

sudo=()
((EUID == 0)) || sudo=(sudo)
echo "Installing ${missing[*]}" >&2
if ! "${sudo[@]}" apt-get install -y "${missing[@]}" >&2; then
  "${sudo[@]}" apt-get update >&2
  "${sudo[@]}" apt-get install -y "${missing[@]}" >&2
fi
