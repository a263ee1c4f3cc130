#!/usr/bin/env bash
# One 1920x1080 JPEG photo, cut at the 44x44 range in its middle (938,518), with a colour shift on every icon, the
# frames and eight captions (Buy and 12 on each icon), made by:
#   - brenvale-render, with fontconfig's answers kept from its earlier runs (the usual case: bench/whole_job.sh runs
#     it once first), and again with no answers to keep (XDG_CACHE_HOME where no folder can be made), so that
#     fontconfig starts every time;
#   - whole_job_floor (bench/whole_job_floor.c, built beside it, linked statically): crop decode, compose, the
#     captions with FreeType straight from the font file, the level-7 PNG, both syncs; the least any program making
#     this strip must do;
#   - ImageMagick's equivalent command (bench/imagemagick_common.sh's im_strip).
# The commands run in turns, round after round (bench/paired_runs.c), and each round's ratios are taken, so that a
# drift of the machine's speed hits them alike. Targets, on the medians of the rounds' ratios:
#   1. brenvale-render at most 1.6x the floor;
#   2. ImageMagick at least 4x slower than brenvale-render.
#   bench/whole_job.sh [path/to/brenvale-render] [ROUNDS]
# Needs ImageMagick (imagemagick): ./dev.sh bench installs it.
set -euo pipefail

render="${1:-build/bin/brenvale-render}"
rounds="${2:-40}"
im="$(command -v convert-im6.q16 || command -v magick || true)"
[ -n "$im" ] || { echo "ImageMagick is not installed (apt-get install imagemagick)" >&2; exit 2; }
[ -x "$render" ] || { echo "no $render: build first (./dev.sh run or cmake --build build)" >&2; exit 2; }
bin="$(dirname "$render")"
for tool in whole_job_floor paired_runs; do
  [ -x "$bin/$tool" ] || { echo "no $bin/$tool: build it (cmake --build build --target $tool)" >&2; exit 2; }
done

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/imagemagick_common.sh
. "$here/imagemagick_common.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/cache"
make_photos 1 "$work/in" 9
photo="$work/in/photo00.jpg"
write_settings "$work/settings.ini"
: >"$work/no-folder"  # a file where the renderer's cache folder would be: no answers are kept

render_args=(--settings "$work/settings.ini" --range 938,518,982,562
             --primary 1=Buy --primary 2=Buy --primary 3=Buy --primary 4=Buy
             --secondary 1=12 --secondary 2=12 --secondary 3=12 --secondary 4=12)
im_strip_args "$photo" 938 518 "$work/m.png" Buy 12

# Once first, so that the answers are kept; then the rounds.
XDG_CACHE_HOME="$work/cache" "$render" "${render_args[@]}" -o "$work/r.png" "$photo"
"$bin/paired_runs" "$rounds" \
  -- render XDG_CACHE_HOME="$work/cache" "$render" "${render_args[@]}" -o "$work/r.png" "$photo" \
  -- render-fontconfig XDG_CACHE_HOME="$work/no-folder/cache" "$render" "${render_args[@]}" -o "$work/c.png" "$photo" \
  -- floor "$bin/whole_job_floor" "$photo" 938 518 "$work/f.png" "$font" Buy 12 \
  -- imagemagick "${im_args[@]}" >"$work/times"

# The median of a list of numbers on standard input.
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
times() { awk -v n="$1" '$2 == n { print $3 }' "$work/times"; }
# Each round's ratio of two commands' times.
ratios() { awk -v a="$1" -v b="$2" '$2 == a { x[$1] = $3 } $2 == b { y[$1] = $3 } END { for (r in x) print x[r] / y[r] }' "$work/times"; }
ms() { awk '{ printf "%.1f", $1 * 1000 }'; }

printf 'one picture, eight captions, wall ms (medians of %s rounds):\n' "$rounds"
printf '  brenvale-render %s (fontconfig started every time: %s), floor %s, ImageMagick %s\n' \
  "$(times render | median | ms)" "$(times render-fontconfig | median | ms)" "$(times floor | median | ms)" \
  "$(times imagemagick | median | ms)"
floor_ratio="$(ratios render floor | median)"
im_ratio="$(ratios imagemagick render | median)"
printf '  -> brenvale-render is %.2fx the floor (median of the rounds; target at most 1.6x; %.2fx with fontconfig started)\n' \
  "$floor_ratio" "$(ratios render-fontconfig floor | median)"
printf '  -> ImageMagick is %.1fx brenvale-render (median of the rounds; target at least 4x)\n' "$im_ratio"
awk -v f="$floor_ratio" -v i="$im_ratio" 'BEGIN { exit !(f <= 1.6 && i >= 4) }' &&
  echo "  both targets met" || echo "  a target is missed"
