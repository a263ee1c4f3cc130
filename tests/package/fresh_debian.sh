#!/usr/bin/env bash
# Installs the brenvale-render package alone on a fresh, minimal Debian 12 with apt, and checks that it pulls no Qt
# or X library and that a normal user can render a picture with captions there, byte for byte as the build tree's
# renderer does, and that an SVG gets the message naming the helper's package; then installs brenvale-svg and the
# brenvale package beside it, checks that the renderer draws the SVG and that the window starts on an X display.
# Slow (it bootstraps a system from the Debian mirror the first time), so CI does not run it.
#   sudo tests/package/fresh_debian.sh build/brenvale-render_<version>_<arch>.deb build/brenvale_<version>_<arch>.deb \
#     build/brenvale-svg_<version>_<arch>.deb [WORK_FOLDER]
# Needs root, debootstrap and the network to the Debian mirror. The bootstrapped base stays in
# WORK_FOLDER/base (default /var/tmp/brenvale-fresh-debian) for the next run; every run installs into a fresh copy
# of it, so nothing of an earlier run counts.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
usage="usage: fresh_debian.sh RENDER.deb WINDOW.deb SVG.deb [WORK_FOLDER]"
render_deb="$(realpath "${1:?$usage}")"
window_deb="$(realpath "${2:?$usage}")"
svg_deb="$(realpath "${3:?$usage}")"
work="${4:-/var/tmp/brenvale-fresh-debian}"
picture="$here/../e2e/picture.png"
host_render="$(dirname "$render_deb")/bin/brenvale-render"
[ "$(id -u)" -eq 0 ] || { echo "run as root: it makes and enters a chroot" >&2; exit 2; }

mkdir -p "$work"
if [ ! -e "$work/base/.complete" ]; then
  rm -rf "$work/base"
  echo "Bootstrapping a minimal Debian 12 into $work/base"
  debootstrap --variant=minbase bookworm "$work/base" http://deb.debian.org/debian >"$work/debootstrap.log"
  touch "$work/base/.complete"
fi

root="$work/run"
cleanup() {
  for m in "$root/dev/shm" "$root/dev/pts" "$root/proc"; do mountpoint -q "$m" && umount "$m"; done
  rm -rf "$root"
}
trap cleanup EXIT
rm -rf "$root"
cp -a "$work/base" "$root"
mount -t proc proc "$root/proc"
mkdir -p "$root/dev/shm" "$root/dev/pts"
mount -t tmpfs shm "$root/dev/shm"
mount -t devpts devpts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

echo "Installing $(basename "$render_deb") alone with apt, without recommended packages"
cp "$render_deb" "$window_deb" "$svg_deb" "$root/tmp/"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$(basename "$render_deb")" >"$work/apt.log"
in_root dpkg -s brenvale-render | grep -E '^(Status|Version):'
if in_root dpkg-query -W -f '${Package}\n' | grep -Ei '^(libqt|libx11|libxcb|libgl1|libglx|libegl|libopengl|libwayland)'; then
  echo "installing the renderer pulled Qt or X" >&2
  exit 1
fi
echo "The renderer installed $(grep -c '^Setting up' "$work/apt.log" || true) packages, none of Qt or X"

echo "Rendering as a normal user"
in_root useradd --create-home designer
cp "$picture" "$root/home/designer/picture.png"
chmod 644 "$root/home/designer/picture.png"
as_designer() {
  chroot "$root" env -i PATH=/usr/bin:/bin HOME=/home/designer LANG=C.UTF-8 /usr/sbin/runuser -u designer -- "$@"
}
captions=(--primary 1=Abc --primary 2=Abc --primary 3=Abc --primary 4=Abc --secondary 1=§9)
home_before="$(cd "$root/home/designer" && find . | sort)"
as_designer brenvale-render "${captions[@]}" -o /tmp/strip.png /home/designer/picture.png
file "$root/tmp/strip.png"
echo "Arial is drawn with: $(in_root fc-match Arial)"
# The renderer reads the settings by the per-user rule and writes none of its own.
if ! diff <(printf '%s\n' "$home_before") <(cd "$root/home/designer" && find . | sort); then
  echo "the renderer changed the home folder" >&2
  exit 1
fi

if [ -x "$host_render" ]; then
  empty="$(mktemp)"
  trap 'cleanup; rm -f "$empty" "$empty.png"' EXIT
  "$host_render" --settings "$empty" "${captions[@]}" -o "$empty.png" "$picture"
  if cmp "$empty.png" "$root/tmp/strip.png"; then
    echo "The strip equals the build tree's, byte for byte"
  else
    echo "The strip differs from the build tree's ($host_render)" >&2
    exit 1
  fi
fi

echo "An SVG without the helper's package"
printf '%s' '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><circle cx="8" cy="8" r="6"/></svg>' \
  >"$root/home/designer/icon.svg"
chmod 644 "$root/home/designer/icon.svg"
if as_designer brenvale-render -o /tmp/svg.png /home/designer/icon.svg 2>"$work/svg.log" ||
  ! grep -q "brenvale-svg package" "$work/svg.log"; then
  echo "an SVG without the helper did not name its package:" >&2
  cat "$work/svg.log" >&2
  exit 1
fi

echo "Installing $(basename "$svg_deb") and $(basename "$window_deb"), and starting the window on a private X display"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$(basename "$svg_deb")" "/tmp/$(basename "$window_deb")" xvfb xauth >>"$work/apt.log"
as_designer brenvale-render -o /tmp/svg.png /home/designer/icon.svg
file "$root/tmp/svg.png"
status=0
as_designer xvfb-run --auto-servernum timeout 10 brenvale >"$work/window.log" 2>&1 || status=$?
# Still running when the timeout ends it (124) means the window came up and waited for the user.
if [ "$status" -ne 124 ]; then
  echo "the window ended with status $status:" >&2
  cat "$work/window.log" >&2
  exit 1
fi
echo "The window started and ran until it was stopped"
echo "Fresh Debian 12 check passed"
