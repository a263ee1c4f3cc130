#!/usr/bin/env bash
# A button set of 100 strips: 10 different 1920x1080 JPEG photos, each used by 10 rows with their own captions,
# range and output, made
#   - by one brenvale-render --manifest call;
#   - by 100 brenvale-render calls, one a row, with the same settings, range and captions (the way it was done
#     before manifests);
#   - by 100 ImageMagick commands, compare_imagemagick.sh's command with each row's crop and texts.
# Targets: the manifest call at least 20x faster (wall time) than the 100 ImageMagick commands, and at least 3x
# faster than the 100 single calls. The script also checks that the manifest's strips are byte for byte the single
# calls' strips. Each figure is measured ROUNDS times; min and median are printed (read the medians).
#   bench/compare_manifest.sh [path/to/brenvale-render] [ROUNDS]
# Needs ImageMagick (imagemagick): ./dev.sh bench installs it.
set -euo pipefail

render="${1:-build/bin/brenvale-render}"
rounds="${2:-3}"
im="$(command -v convert-im6.q16 || command -v magick || true)"
[ -n "$im" ] || { echo "ImageMagick is not installed (apt-get install imagemagick)" >&2; exit 2; }
[ -x "$render" ] || { echo "no $render: build first (./dev.sh run or cmake --build build)" >&2; exit 2; }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/imagemagick_common.sh
. "$here/imagemagick_common.sh"

work="$(mktemp -d)"
# shellcheck source=bench/timing_common.sh
. "$here/timing_common.sh"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/set/photos" "$work/out-single" "$work/out-im"

make_photos 10 "$work/set/photos" 17
write_settings "$work/settings.ini"

# Row r: photo r / 10, a 44x44 range of its own, captions "B<r>" and "<r>" on every icon, output strip<r>.png.
rows=()
{
  echo "picture,output,range,primary1,primary2,primary3,primary4,secondary1,secondary2,secondary3,secondary4"
  for r in $(seq 0 99); do
    x=$((100 + 170 * (r % 10)))
    y=$((60 + 95 * (r % 10)))
    rows+=("$((r / 10)) $x $y B$r $r")
    echo "photos/photo0$((r / 10)).jpg,out/strip$r.png,\"$x,$y,$((x + 44)),$((y + 44))\",B$r,B$r,B$r,B$r,$r,$r,$r,$r"
  done
} >"$work/set/buttons.csv"
mkdir -p "$work/set/out"

im_row() { im_strip "$work/set/photos/photo0$1.jpg" "$2" "$3" "$6" "$4" "$5"; }  # photo x y primary secondary output
render_row() {  # photo x y primary secondary output
  "$render" --settings "$work/settings.ini" --range "$2,$3,$(($2 + 44)),$(($3 + 44))" \
    --primary "1=$4" --primary "2=$4" --primary "3=$4" --primary "4=$4" \
    --secondary "1=$5" --secondary "2=$5" --secondary "3=$5" --secondary "4=$5" \
    -o "$6" "$work/set/photos/photo0$1.jpg"
}

manifest_batch() { "$render" --settings "$work/settings.ini" --manifest "$work/set/buttons.csv"; }
single_batch() {
  local r=0 row
  for row in "${rows[@]}"; do
    # shellcheck disable=SC2086
    render_row $row "$work/out-single/strip$r.png"
    r=$((r + 1))
  done
}
im_batch() {
  local r=0 row
  for row in "${rows[@]}"; do
    # shellcheck disable=SC2086
    im_row $row "$work/out-im/strip$r.png"
    r=$((r + 1))
  done
}

# A warm-up of each, which also checks that the manifest writes what the single calls write.
manifest_batch; single_batch; im_batch
for r in $(seq 0 99); do
  cmp -s "$work/set/out/strip$r.png" "$work/out-single/strip$r.png" ||
    { echo "row $r: the manifest's strip differs from the single call's" >&2; exit 1; }
done

: >"$work/times"
for _ in $(seq "$rounds"); do
  rm -f "$work"/set/out/*.png
  measure manifest manifest_batch
  measure single single_batch
  measure im im_batch
done

read -r m_min m_med <<<"$(stat manifest 2)"
read -r s_min s_med <<<"$(stat single 2)"
read -r i_min i_med <<<"$(stat im 2)"
printf '100-row button set, wall s (min / median): brenvale-render --manifest %s / %s, 100 brenvale-render calls %s / %s, 100 ImageMagick commands %s / %s\n' \
  "$m_min" "$m_med" "$s_min" "$s_med" "$i_min" "$i_med"
printf '   -> %sx faster than ImageMagick (medians; %sx from the minima; target 20x)\n' \
  "$(ratio "$i_med" "$m_med")" "$(ratio "$i_min" "$m_min")"
printf '   -> %sx faster than single calls (medians; %sx from the minima; target 3x)\n' \
  "$(ratio "$s_med" "$m_med")" "$(ratio "$s_min" "$m_min")"
