#!/usr/bin/env bash
# brenvale-render against what a user would otherwise script: one ImageMagick command that crops the base icon,
# makes the grey variants, shifts the colours, draws the frames and two captions, appends the four icons and
# writes a PNG. Targets: one picture at least 1.5x faster; a batch of 100 in one call at least 8x faster than
# ImageMagick run once per picture.
#   bench/compare_imagemagick.sh [path/to/brenvale-render]
# Needs ImageMagick (Debian package imagemagick).
set -euo pipefail

render="${1:-build/bin/brenvale-render}"
im="$(command -v convert-im6.q16 || command -v magick || true)"
[ -n "$im" ] || { echo "ImageMagick is not installed (apt-get install imagemagick)" >&2; exit 2; }
[ -x "$render" ] || { echo "no $render: build first (./dev.sh run or cmake --build build)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out-render" "$work/out-im"

# A 1920x1080 photo-like JPEG, and a batch of 100 of them.
"$im" -size 1920x1080 gradient:orange-navy -attenuate 0.4 +noise Gaussian -quality 90 "$work/photo.jpg"
for i in $(seq -w 1 100); do cp "$work/photo.jpg" "$work/in/photo$i.jpg"; done

font="$(fc-match -f '%{file}' 'Liberation Sans')"
im_one() {  # input output
  "$im" "$1" -crop 44x44+300+200 +repage -write mpr:base +delete \
    \( mpr:base -colorspace Gray -colorspace sRGB -modulate 100,130,110 \
       -fill none -stroke black -draw 'rectangle 0,0 43,43' -stroke none -font "$font" -pointsize 10 \
       -fill black -annotate +10+37 Buy -annotate +4+15 12 \) \
    \( mpr:base -modulate 100,100,90 \
       -fill none -stroke black -draw 'rectangle 0,0 43,43' -stroke none -font "$font" -pointsize 10 \
       -fill black -annotate +10+37 Buy -annotate +4+15 12 \) \
    \( mpr:base -colorspace Gray -colorspace sRGB -modulate 100,150,130 \
       -fill none -stroke orange -draw 'rectangle 0,0 43,43' -stroke none -font "$font" -pointsize 10 \
       -fill black -annotate +10+37 Buy -annotate +4+15 12 \) \
    \( mpr:base -modulate 100,100,150 \
       -fill none -stroke orange -draw 'rectangle 0,0 43,43' -stroke none -font "$font" -pointsize 10 \
       -fill black -annotate +10+37 Buy -annotate +4+15 12 \) \
    +append -type TrueColor "PNG24:$2"
}

cat >"$work/settings.ini" <<'INI'
[graphics]
icon1_hue=0
icon1_sat=30
icon1_lum=10
icon2_lum=-10
icon3_sat=50
icon3_lum=30
icon4_hue=50
icon2_lock=0
icon3_lock=0
icon4_lock=0
INI
render_args=(--settings "$work/settings.ini" --range 300,200,344,244
             --primary 1=Buy --primary 2=Buy --primary 3=Buy --primary 4=Buy
             --secondary 1=12 --secondary 2=12 --secondary 3=12 --secondary 4=12)

now() { date +%s%N; }
ms() { echo "scale=1; ($2 - $1) / 1000000 / $3" | bc; }

runs=20
t0=$(now); for _ in $(seq $runs); do "$render" "${render_args[@]}" -o "$work/r.png" "$work/photo.jpg"; done; t1=$(now)
for _ in $(seq $runs); do im_one "$work/photo.jpg" "$work/m.png"; done; t2=$(now)
one_render=$(ms "$t0" "$t1" $runs)
one_im=$(ms "$t1" "$t2" $runs)

t0=$(now); "$render" "${render_args[@]}" --output-dir "$work/out-render" "$work"/in/*.jpg; t1=$(now)
for f in "$work"/in/*.jpg; do im_one "$f" "$work/out-im/$(basename "${f%.jpg}").png"; done; t2=$(now)
batch_render=$(ms "$t0" "$t1" 1)
batch_im=$(ms "$t1" "$t2" 1)

# Start-up alone: a run with captions that fails at once on an unknown file still starts Qt, loads the font and
# draws the captions.
printf 'x' >"$work/unknown.bin"
t0=$(now)
for _ in $(seq $runs); do "$render" "${render_args[@]}" -o "$work/u.png" "$work/unknown.bin" 2>/dev/null || true; done
t1=$(now)
startup=$(ms "$t0" "$t1" $runs)

one_ratio=$(echo "scale=2; $one_im / $one_render" | bc)
batch_ratio=$(echo "scale=2; $batch_im / $batch_render" | bc)
printf 'one 1920x1080 JPEG:  brenvale-render %s ms, ImageMagick %s ms  -> %sx (target 1.5x)\n' \
  "$one_render" "$one_im" "$one_ratio"
printf '100 pictures:        brenvale-render %s ms in one call, ImageMagick %s ms in 100 calls  -> %sx (target 8x)\n' \
  "$batch_render" "$batch_im" "$batch_ratio"
printf 'start-up of brenvale-render (program, settings, Qt, font, captions): %s ms\n' "$startup"
