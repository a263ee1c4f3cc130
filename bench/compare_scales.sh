#!/usr/bin/env bash
# brenvale-render making a 1x and @2x set with the transparency kept (--scale 1,2 --background transparent), on 40
# different 1920x1080 pictures cut at the 44x44 range in the middle (938,518), with a colour shift on every icon, the
# frames and two captions:
#   - 40 JPEG photos, against ImageMagick doing the same for each picture and size (crop, enlarge, shifts, frames,
#     captions, RGBA PNG; one command per picture and size);
#   - the same photos as PNG pictures with an alpha channel, against scales_floor (built beside brenvale-render from
#     bench/scales_floor.c), run once per picture: inflate to the range's last row, both strips, both files.
# Targets:
#   1. the 40 JPEGs in one brenvale-render call at least 20x faster (wall time) than ImageMagick's 80 runs;
#   2. the 40 PNGs in one brenvale-render call within 1.5x of the floor's processor time (user + system) over its
#      40 runs (brenvale-render spreads the work over the cores, so wall time would flatter it; the floor checks
#      nothing below the range, while brenvale-render reads every file to its end).
# Each figure is measured ROUNDS times; min and median are printed (the machine may be shared: read the medians).
#   bench/compare_scales.sh [path/to/brenvale-render] [ROUNDS]
# Needs ImageMagick (imagemagick): ./dev.sh bench installs it.
set -euo pipefail

render="${1:-build/bin/brenvale-render}"
rounds="${2:-5}"
im="$(command -v convert-im6.q16 || command -v magick || true)"
[ -n "$im" ] || { echo "ImageMagick is not installed (apt-get install imagemagick)" >&2; exit 2; }
[ -x "$render" ] || { echo "no $render: build first (./dev.sh run or cmake --build build)" >&2; exit 2; }
floor="$(dirname "$render")/scales_floor"
[ -x "$floor" ] || { echo "no $floor: build it (cmake --build build --target scales_floor)" >&2; exit 2; }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/imagemagick_common.sh
. "$here/imagemagick_common.sh"

work="$(mktemp -d)"
# shellcheck source=bench/timing_common.sh
. "$here/timing_common.sh"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/jpeg" "$work/png" "$work/out-render" "$work/out-im" "$work/out-floor"

make_photos 40 "$work/jpeg" 9
# The PNGs: each photo under a soft radial alpha, transparent towards the corners.
for f in "$work"/jpeg/*.jpg; do
  "$im" "$f" \( -size 1920x1080 radial-gradient:white-black \) -alpha off -compose CopyOpacity -composite \
    "PNG32:$work/png/$(basename "${f%.jpg}").png"
done
write_settings "$work/settings.ini"
render_args=(--settings "$work/settings.ini" --range 938,518,982,562 --scale 1,2 --background transparent
             --primary 1=Buy --primary 2=Buy --primary 3=Buy --primary 4=Buy
             --secondary 1=12 --secondary 2=12 --secondary 3=12 --secondary 4=12 --overwrite)

render_jpeg() { "$render" "${render_args[@]}" --output-dir "$work/out-render" "$work"/jpeg/*.jpg; }
im_jpeg() {
  local f name
  for f in "$work"/jpeg/*.jpg; do
    name="$work/out-im/$(basename "${f%.jpg}")"
    im_strip_scaled "$f" 938 518 "$name.png" 1 Buy 12
    im_strip_scaled "$f" 938 518 "$name@2x.png" 2 Buy 12
  done
}
render_png() { "$render" "${render_args[@]}" --output-dir "$work/out-render" "$work"/png/*.png; }
floor_png() {
  local f name
  for f in "$work"/png/*.png; do
    name="$work/out-floor/$(basename "${f%.png}")"
    "$floor" "$f" 938 518 "$name.png" "$name@2x.png"
  done
}

# A warm-up of each, then the rounds, interleaved so that a drift of the machine's speed hits all alike.
render_jpeg; im_jpeg; render_png; floor_png
file "$work/out-render/photo00@2x.png" | grep -q "352 x 88, 8-bit/color RGBA" ||
  { echo "brenvale-render did not write the RGBA @2x strip" >&2; exit 1; }
: >"$work/times"
for _ in $(seq "$rounds"); do
  measure render_jpeg render_jpeg
  measure im_jpeg im_jpeg
  measure render_png render_png
  measure floor_png floor_png
done

read -r rj_min rj_med <<<"$(stat render_jpeg 2)"
read -r ij_min ij_med <<<"$(stat im_jpeg 2)"
read -r rp_min rp_med <<<"$(stat render_png 5)"
read -r fp_min fp_med <<<"$(stat floor_png 5)"
read -r rpw_min rpw_med <<<"$(stat render_png 2)"
read -r fpw_min fpw_med <<<"$(stat floor_png 2)"

printf '40 JPEGs at 1x and 2x, transparency kept, wall s (min / median): brenvale-render once %s / %s, ImageMagick 80 runs %s / %s\n' \
  "$rj_min" "$rj_med" "$ij_min" "$ij_med"
printf '   -> %sx faster (medians; %sx from the minima; target 20x)\n' \
  "$(ratio "$ij_med" "$rj_med")" "$(ratio "$ij_min" "$rj_min")"
printf '40 PNGs with alpha at 1x and 2x, processor s (user + system, min / median): brenvale-render once %s / %s, floor 40 runs %s / %s\n' \
  "$rp_min" "$rp_med" "$fp_min" "$fp_med"
printf '   -> %sx of the floor (medians; %sx from the minima; target at most 1.5x)\n' \
  "$(ratio "$rp_med" "$fp_med")" "$(ratio "$rp_min" "$fp_min")"
printf '   (wall s: brenvale-render %s / %s, floor %s / %s)\n' "$rpw_min" "$rpw_med" "$fpw_min" "$fpw_med"
