#!/usr/bin/env bash
# Builds the Debian package and tries it as a user of a clean Debian 12 would: lintian on it, then
# in a fresh root made by mmdebstrap (from the mirror this machine's apt uses) `apt install` of
# the .deb, --version, thumbnails of a PNG, a JPEG and an SVG (also as an ordinary user), the man
# page through man-db, bash completion of `--fill-cache --flavour x`, the window under xvfb-run,
# and `apt remove --purge` leaving no file of ours. Needs root, the network and two to three
# minutes (130 to 165 s here, most of it mmdebstrap and apt). Not run by CI.
# Usage: sudo bash scripts/check-package.sh [BUILD_DIR]   (default: build, the default preset)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
[ "$(id -u)" -eq 0 ] || { echo "check-package.sh: run as root (mmdebstrap and chroot)" >&2; exit 2; }
for tool in mmdebstrap lintian convert; do
  command -v "$tool" >/dev/null || { echo "check-package.sh: $tool is missing (deps/debian-packages.txt)" >&2; exit 2; }
done
start=$SECONDS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== build and package"
if [ "$build" = "$here/build" ]; then
  (cd "$here" && cmake --preset default >/dev/null && cmake --build --preset default -j4 >/dev/null)
fi
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/glimmerpane_${version}_amd64.deb"
[ -f "$deb" ] || { echo "FAIL: no $deb" >&2; exit 1; }

echo "== lintian"
# Errors fail the check; the warnings that stay are explained in cmake/Packaging.cmake.
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || { echo "FAIL: lintian errors" >&2; exit 1; }

# The mirror this machine's apt uses (a deb822 .sources file or a one-line sources.list).
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
  awk '/^Types:/ {deb = ($0 ~ / deb( |$)/)} deb && /^URIs:/ {print $2; exit}')
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
echo "== clean Debian 12 root from $mirror"

# Fixtures made here: the root has no image tools.
mkdir -p "$work/in"
convert -size 300x200 xc:'#2050c0' -fill '#ff0000' -draw 'rectangle 0,0 99,49' "PNG24:$work/in/picture.png"
convert -size 300x200 xc:'#2050c0' -fill '#ff0000' -draw 'rectangle 0,0 99,49' -quality 90 "$work/in/photo.jpg"
cp "$here/app/glimmerpane.svg" "$work/in/drawing.svg"
cp "$deb" "$work/in/"
cat >"$work/in/inside.sh" <<INSIDE
#!/bin/bash
set -euo pipefail
cd /tmp/check
fail() { echo "FAIL: \$*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
echo "-- apt install ./$(basename "$deb")"
apt-get install -y -q --no-install-recommends ./$(basename "$deb") >apt.log 2>&1 || { cat apt.log; fail "apt install"; }
dpkg -L glimmerpane >ours.txt

echo "-- --version and --help"
[ "\$(glimmerpane-thumb --version)" = "glimmerpane-thumb $version" ] || fail "glimmerpane-thumb --version"
[ "\$(glimmerpane --version)" = "glimmerpane $version" ] || fail "glimmerpane --version"
[ "\$(/usr/lib/glimmerpane/glimmerpane-thumbhost --version)" = "glimmerpane-thumbhost $version" ] || fail "host --version"
glimmerpane-thumb --help | grep -q '^usage: glimmerpane-thumb' || fail "--help"

echo "-- thumbnails"
mkdir -p out && chmod 777 out
for input in picture.png photo.jpg drawing.svg; do
  glimmerpane-thumb --no-cache "\$input" "out/\$input.png" || fail "no thumbnail of \$input"
  [ "\$(head -c 8 "out/\$input.png" | od -An -c | tr -d ' ')" = '211PNG\r\n032\n' ] || fail "\$input: not a PNG"
  # An ordinary user, with a cache of their own.
  setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp/check/out XDG_CACHE_HOME=/tmp/check/out/cache \
    glimmerpane-thumb "\$input" "out/nobody-\$input.png" || fail "no thumbnail of \$input as nobody"
done
glimmerpane-thumb picture.png - >stdout.png || fail "OUTPUT -"
[ "\$(head -c 8 stdout.png | od -An -c | tr -d ' ')" = '211PNG\r\n032\n' ] || fail "OUTPUT - wrote no PNG"
# A cache fill runs the host program from /usr/lib/glimmerpane.
mkdir -p fill && cp picture.png photo.jpg drawing.svg fill/
said=\$(XDG_CACHE_HOME=/tmp/check/cache glimmerpane-thumb --fill-cache fill 2>&1) || fail "--fill-cache: \$said"
[[ \$said == *"3 written"* ]] || fail "--fill-cache said: \$said"
[ "\$(ls cache/thumbnails/large | wc -l)" -eq 3 ] || fail "--fill-cache wrote no 3 entries"

echo "-- man pages"
for page in glimmerpane-thumb glimmerpane; do man -w "\$page" >/dev/null || fail "man -w \$page"; done
man -w 8 glimmerpane-thumbhost >/dev/null || fail "man -w 8 glimmerpane-thumbhost"
MANWIDTH=80 man glimmerpane-thumb 2>/dev/null | grep -q -- '--fill-cache' || fail "man glimmerpane-thumb shows no --fill-cache"

echo "-- bash completion of: glimmerpane-thumb --fill-cache --flavour x<TAB>"
got=\$(bash -ic '
  . /usr/share/bash-completion/bash_completion
  _completion_loader glimmerpane-thumb
  function=\$(complete -p glimmerpane-thumb | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
  COMP_WORDS=(glimmerpane-thumb --fill-cache --flavour x); COMP_CWORD=3
  "\$function" glimmerpane-thumb x --flavour
  echo "\${COMPREPLY[*]}"' 2>/dev/null | tail -n 1)
[ "\$got" = "x-large xx-large" ] || fail "completion gave '\$got'"

echo "-- the window under xvfb-run"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  glimmerpane >window.log 2>&1 & pid=\$!
  for i in \$(seq 50); do xwininfo -root -tree 2>/dev/null | grep -q "\"Glimmerpane\"" && break; sleep 0.2; done
  xwininfo -root -tree | grep -q "\"Glimmerpane\"" || { cat window.log; exit 1; }
  kill -0 \$pid && kill \$pid' || fail "the window did not come up"

echo "-- apt remove --purge"
apt-get remove --purge -y -q glimmerpane >remove.log 2>&1 || { cat remove.log; fail "apt remove"; }
left=0
while read -r path; do
  # Folders shared with other packages stay; a file, a link or a folder of our own must not.
  if [ -e "\$path" ] || [ -L "\$path" ]; then
    if [ ! -d "\$path" ] || [[ \$path == *glimmerpane* ]]; then echo "left behind: \$path" >&2; left=1; fi
  fi
done <ours.txt
[ "\$left" -eq 0 ] || fail "files of ours are left after apt remove --purge"
echo "PASS inside the root: \$(wc -l <ours.txt) paths installed, none left"
INSIDE

mmdebstrap --variant=apt --mode=root --quiet \
  --include=man-db,bash-completion,xvfb,xauth,x11-utils \
  --customize-hook='mkdir -p "$1/tmp/check"' \
  --customize-hook="sync-in $work/in /tmp/check" \
  --customize-hook='chroot "$1" bash /tmp/check/inside.sh' \
  bookworm /dev/null "deb $mirror bookworm main" "deb $mirror bookworm-updates main"
echo "PASS: package checked in a clean Debian 12 root in $((SECONDS - start)) s"
