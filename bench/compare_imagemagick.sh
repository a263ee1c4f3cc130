#!/usr/bin/env bash
# brenvale-render against what a user would otherwise run, on 40 different 1920x1080 JPEG photos cut at the 44x44
# range in the middle (938,518), with a colour shift on every icon, the frames and two captions:
#   - ImageMagick: one command per picture that crops the base icon, makes the grey variants, shifts the colours,
#     draws the frames and two captions, appends the four icons and writes a PNG;
#   - djpeg -crop 44x44+938+518, run on each picture: the least decoding the range needs, and nothing else;
#   - practical_floor (built beside brenvale-render from bench/practical_floor.c): crop-decode the range, write the
#     level-7 PNG strip, fsync; the least any program making the strip must do.
# Targets:
#   1. the 40 pictures in one brenvale-render call at least 20x faster (wall time) than ImageMagick run 40 times;
#   2. one picture with its eight captions at least 4x faster than one ImageMagick run, and at most 2.5x the
#      practical floor;
#   3. one picture with no caption text at least 5x faster than ImageMagick's same command without text;
#   4. brenvale-render's processor time (user + system) for the 40 at most 1.3x that of the 40 djpeg runs.
# Each figure is measured ROUNDS times; min and median are printed (the machine may be shared: read the medians).
#   bench/compare_imagemagick.sh [path/to/brenvale-render] [ROUNDS]
# Needs ImageMagick (imagemagick) and djpeg (libjpeg-turbo-progs): ./dev.sh bench installs them.
set -euo pipefail

render="${1:-build/bin/brenvale-render}"
rounds="${2:-5}"
im="$(command -v convert-im6.q16 || command -v magick || true)"
[ -n "$im" ] || { echo "ImageMagick is not installed (apt-get install imagemagick)" >&2; exit 2; }
command -v djpeg >/dev/null || { echo "djpeg is not installed (apt-get install libjpeg-turbo-progs)" >&2; exit 2; }
[ -x "$render" ] || { echo "no $render: build first (./dev.sh run or cmake --build build)" >&2; exit 2; }
floor="$(dirname "$render")/practical_floor"
[ -x "$floor" ] || { echo "no $floor: build it (cmake --build build --target practical_floor)" >&2; exit 2; }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/imagemagick_common.sh
. "$here/imagemagick_common.sh"

work="$(mktemp -d)"
# shellcheck source=bench/timing_common.sh
. "$here/timing_common.sh"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out-render" "$work/out-im"

make_photos 40 "$work/in" 9
one="$work/in/photo00.jpg"

im_one() { im_strip "$1" 938 518 "$2" Buy 12; }  # input output
im_plain() { im_strip "$1" 938 518 "$2"; }        # the same without any caption text
write_settings "$work/settings.ini"
plain_args=(--settings "$work/settings.ini" --range 938,518,982,562)
render_args=("${plain_args[@]}"
             --primary 1=Buy --primary 2=Buy --primary 3=Buy --primary 4=Buy
             --secondary 1=12 --secondary 2=12 --secondary 3=12 --secondary 4=12)

render_batch() { "$render" "${render_args[@]}" --overwrite --output-dir "$work/out-render" "$work"/in/*.jpg; }
im_batch() { for f in "$work"/in/*.jpg; do im_one "$f" "$work/out-im/$(basename "${f%.jpg}").png"; done; }
djpeg_batch() { for f in "$work"/in/*.jpg; do djpeg -crop 44x44+938+518 -outfile /dev/null "$f"; done; }
render_one() { "$render" "${render_args[@]}" -o "$work/r.png" "$one"; }
im_one_run() { im_one "$one" "$work/m.png"; }
render_plain() { "$render" "${plain_args[@]}" -o "$work/p.png" "$one"; }
im_plain_run() { im_plain "$one" "$work/q.png"; }
floor_one() { "$floor" "$one" 938 518 "$work/f.png"; }

# A warm-up of each, then the rounds, interleaved so that a drift of the machine's speed hits all alike.
render_batch; im_batch; djpeg_batch; render_one; im_one_run; render_plain; im_plain_run; floor_one
: >"$work/times"
for _ in $(seq "$rounds"); do
  measure render_batch render_batch
  measure im_batch im_batch
  measure djpeg_batch djpeg_batch
  for _ in 1 2 3 4 5; do
    measure render_one render_one
    measure im_one im_one_run
    measure floor_one floor_one
    measure render_plain render_plain
    measure im_plain im_plain_run
  done
done

read -r rb_min rb_med <<<"$(stat render_batch 2)"
read -r ib_min ib_med <<<"$(stat im_batch 2)"
read -r ro_min ro_med <<<"$(stat render_one 2)"
read -r io_min io_med <<<"$(stat im_one 2)"
read -r fo_min fo_med <<<"$(stat floor_one 2)"
read -r rp_min rp_med <<<"$(stat render_plain 2)"
read -r ip_min ip_med <<<"$(stat im_plain 2)"
read -r rc_min rc_med <<<"$(stat render_batch 5)"
read -r dc_min dc_med <<<"$(stat djpeg_batch 5)"

printf '40 pictures, wall s (min / median):   brenvale-render once %s / %s, ImageMagick 40 runs %s / %s\n' \
  "$rb_min" "$rb_med" "$ib_min" "$ib_med"
printf '   -> %sx faster (medians; %sx from the minima; target 20x)\n' \
  "$(ratio "$ib_med" "$rb_med")" "$(ratio "$ib_min" "$rb_min")"
printf 'one picture, wall s (min / median):   brenvale-render %s / %s, ImageMagick %s / %s\n' \
  "$ro_min" "$ro_med" "$io_min" "$io_med"
printf '   -> %sx faster (medians; %sx from the minima; target 4x)\n' \
  "$(ratio "$io_med" "$ro_med")" "$(ratio "$io_min" "$ro_min")"
printf '   practical floor %s / %s -> brenvale-render is %sx of it (medians; target at most 2.5x)\n' \
  "$fo_min" "$fo_med" "$(ratio "$ro_med" "$fo_med")"
printf 'one picture without caption text, wall s (min / median): brenvale-render %s / %s, ImageMagick %s / %s\n' \
  "$rp_min" "$rp_med" "$ip_min" "$ip_med"
printf '   -> %sx faster (medians; %sx from the minima; target 5x)\n' \
  "$(ratio "$ip_med" "$rp_med")" "$(ratio "$ip_min" "$rp_min")"
printf '40 pictures, processor s (user + system, min / median): brenvale-render %s / %s, djpeg -crop 40 runs %s / %s\n' \
  "$rc_min" "$rc_med" "$dc_min" "$dc_med"
printf '   -> %sx of djpeg (medians; %sx from the minima; target at most 1.3x)\n' \
  "$(ratio "$rc_med" "$dc_med")" "$(ratio "$rc_min" "$dc_min")"
