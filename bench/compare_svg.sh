#!/usr/bin/env bash
# brenvale-render on SVG icons against the workaround it replaces, rsvg-convert drawing a PNG into a pipe to
# brenvale-render (which for a @2x strip must draw the SVG a second time at twice the size and be called again):
# one icon at 1x, one icon at 1x and @2x, and 40 theme icons at 1x and @2x in one call against 80 pipelines.
#   bench/compare_svg.sh [BUILD_DIR]
set -euo pipefail

build="${1:-build}"
render="$(realpath "$build/bin/brenvale-render")"
[ -x "$render" ] || { echo "no $render: build first" >&2; exit 2; }
for tool in hyperfine rsvg-convert; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (apt-get install hyperfine librsvg2-bin)" >&2; exit 2; }
done
theme=/usr/share/icons/Adwaita/scalable
[ -d "$theme" ] || { echo "adwaita-icon-theme is not installed" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
: >"$work/settings.ini"
icon="$theme/actions/document-save-symbolic.svg"
mapfile -t icons < <(find "$theme" -name '*.svg' | sort | head -40)
printf '%s\n' "${icons[@]}" >"$work/icons.txt"
cat >"$work/workaround.sh" <<SCRIPT
#!/bin/sh
# Each icon at 48x48 and 96x96 (its default size and twice it), cut at 0,0,44,44 and 0,0,88,88.
while read -r svg; do
  name=\$(basename "\$svg" .svg)
  rsvg-convert -w 48 -h 48 "\$svg" | "$render" --settings "$work/settings.ini" -o "$work/w/\$name.png" -
  rsvg-convert -w 96 -h 96 "\$svg" | "$render" --settings "$work/settings.ini" --range 0,0,88,88 --scale 2 \
    -o "$work/w/\$name@2x.png" -
done < "$work/icons.txt"
SCRIPT
mkdir -p "$work/w" "$work/b"
hyperfine --warmup 3 --runs 30 -N \
  -n "brenvale-render, one SVG at 1x" "$render --settings $work/settings.ini -o $work/one.png $icon" \
  -n "brenvale-render, one SVG at 1x and @2x" "$render --settings $work/settings.ini --scale 1,2 -o $work/two.png $icon"
hyperfine --warmup 3 --runs 30 \
  -n "rsvg-convert | brenvale-render, 1x" \
  "rsvg-convert -w 48 -h 48 $icon | $render --settings $work/settings.ini -o $work/pipe.png -"
hyperfine --warmup 1 --runs 5 \
  -n "brenvale-render, 40 SVGs at 1x and @2x, one call" \
  "$render --settings $work/settings.ini --scale 1,2 --overwrite --output-dir $work/b ${icons[*]}" \
  -n "rsvg-convert | brenvale-render, 80 pipelines" "sh $work/workaround.sh"
