#!/usr/bin/env bash
# brenvale-render on small files that claim far more than they hold, each against its memory and time goal:
#   - progressive JPEGs of a DC scan and 499 refinement scans of 32767-block end-of-band runs: 4096x4096 (50 KB,
#     refused within 2 s), 65500x4096 (705 KB, refused within 5 s, also through a pipe) and the same with 501 scans;
#   - a 30-byte lossless WebP of 16384x16384 single-colour pixels, refused from its header (a lossless WebP is
#     decoded whole, so at most 256 MiB of pixels), and the largest one that is decoded, 8192x8192;
#   - a WebP whose RIFF header claims 3 GiB: a sparse file, the same through a pipe, and a batch of four 1 GiB
#     claims in one run (each within 2 s).
#   - SVG drawings that cost far more than they are: a turbulence filter of 30 octaves over 4000x4000 pixels, group
#     opacity over 16384x16384 pixels, a blur of 500 pixels over 6000x6000, a billion laughs of entities, a tree of
#     <use> doubling 30 times, an SVGZ that inflates to 200 MiB and a 1 KB PNG inside claiming 65535x65535 pixels:
#     each ended within 2 s by the SVG helper's limits or refused before drawing (the helper runs in a process of
#     its own, whose peak is measured with the renderer's).
# Memory goal: 300 MB peak; a progressive JPEG may add its coefficients (128 bytes a block), and a lossless WebP
# its pixels (4 bytes each, which libwebp holds whole). Each fixture is run ROUNDS times; the medians of the wall
# time, the processor time (user + system) and the peak resident memory are printed. The renderer is one thread,
# so on an idle machine its wall time is its processor time: the time goal is judged on the processor time, which
# a shared machine does not inflate. Exit status 1 when a median misses its goal.
#   bench/hostile_pictures.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail

build="${1:-build}"
rounds="${2:-3}"
render="$build/bin/brenvale-render"
make="$build/bench/make_hostile_pictures"
for tool in "$render" "$make"; do
  [ -x "$tool" ] || { echo "no $tool: build first (cmake --build $build --target brenvale-render make_hostile_pictures)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (apt-get install time)" >&2; exit 2; }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
# shellcheck source=bench/timing_common.sh
. "$here/timing_common.sh"
trap 'rm -rf "$work"' EXIT
"$make" "$work"
: > "$work/settings.ini"
cp "$work/riff-claims-3GiB.webp" "$work/sparse-3GiB.webp"
truncate -s 3G "$work/sparse-3GiB.webp"
for i in 1 2 3 4; do
  cp "$work/riff-claims-3GiB.webp" "$work/batch-$i.webp"
  printf '\x00\x00\x00\x40' | dd of="$work/batch-$i.webp" bs=1 seek=4 conv=notrunc status=none  # RIFF size 1 GiB
  truncate -s 1G "$work/batch-$i.webp"
done

mb=$((1024 * 1024))
failed=0

run=("$render" --settings "$work/settings.ini" -o "$work/out.png")

coefficients() { echo $(( ($1 + 7) / 8 * (($2 + 7) / 8) * 128 / mb )); }
measure_goal "JPEG 4096x4096, 500 scans" 2 $((300 + $(coefficients 4096 4096))) "${run[@]}" "$work/eob-runs-4096x4096.jpg"
measure_goal "JPEG 65500x4096, 500 scans" 5 $((300 + $(coefficients 65500 4096))) "${run[@]}" "$work/eob-runs-65500x4096.jpg"
measure_goal "JPEG 65500x4096, 501 scans" 5 $((300 + $(coefficients 65500 4096))) "${run[@]}" "$work/eob-runs-501-scans.jpg"
# Through a pipe the file cannot be read ahead: the scans are counted as they come.
measure_goal "JPEG 65500x4096, 500 scans (pipe)" 5 $((300 + $(coefficients 65500 4096))) \
  sh -c "cat '$work/eob-runs-65500x4096.jpg' | '$render' --settings '$work/settings.ini' -o '$work/out.png' -"
measure_goal "WebP lossless 16384x16384, 30 B" 2 300 "${run[@]}" "$work/lossless-16384x16384.webp"
measure_goal "WebP lossless 8192x8192 (largest)" 2 300 "${run[@]}" "$work/lossless-8192x8192.webp"
measure_goal "WebP RIFF claims 3 GiB (sparse)" 2 300 "${run[@]}" "$work/sparse-3GiB.webp"
measure_goal "WebP RIFF claims 3 GiB (pipe)" 2 300 sh -c "cat '$work/sparse-3GiB.webp' | '$render' --settings '$work/settings.ini' -o '$work/out.png' -"
measure_goal "WebP four 1 GiB claims, one run" 2 300 "$render" --settings "$work/settings.ini" --overwrite --output-dir "$work/out" \
  "$work"/batch-[1-4].webp

svg='<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"'
printf '%s width="4000" height="4000"><filter id="t" x="0" y="0" width="1" height="1"><feTurbulence baseFrequency="0.01" numOctaves="30"/></filter><rect width="4000" height="4000" filter="url(#t)"/></svg>' \
  "$svg" >"$work/turbulence.svg"
printf '%s width="16384" height="16384"><g opacity="0.5"><rect width="16384" height="16384"/></g></svg>' "$svg" \
  >"$work/group.svg"
printf '%s width="6000" height="6000"><filter id="b"><feGaussianBlur stdDeviation="500"/></filter><rect width="6000" height="6000" fill="red" filter="url(#b)"/></svg>' \
  "$svg" >"$work/blur.svg"
{
  printf '<?xml version="1.0"?>\n<!DOCTYPE svg [\n<!ENTITY a0 "laugh laugh laugh laugh laugh laugh laugh laugh laugh laugh">\n'
  for i in $(seq 1 9); do printf '<!ENTITY a%d "%s">\n' "$i" "$(printf "&a$((i - 1));%.0s" $(seq 10))"; done
  printf ']>\n%s width="16" height="16"><text y="10">&a9;</text></svg>\n' "$svg"
} >"$work/laughs.svg"
{
  printf '%s width="1000" height="1000"><defs><rect id="u0" width="1" height="1"/>' "$svg"
  for i in $(seq 1 30); do printf '<g id="u%d"><use xlink:href="#u%d"/><use x="1" xlink:href="#u%d"/></g>' "$i" "$((i - 1))" "$((i - 1))"; done
  printf '</defs><use xlink:href="#u30"/></svg>'
} >"$work/use-tree.svg"
{ printf '%s width="16" height="16">' "$svg"; head -c $((200 * mb)) /dev/zero | tr '\0' ' '; printf '</svg>'; } | gzip -9 \
  >"$work/bomb.svgz"
# A 1x1 PNG whose header claims 65535x65535, inside an SVG.
claim="iVBORw0KGgoAAAANSUhEUgAA//8AAP//CAIAAAB3cU2zAAAADElEQVR4nGNgYGAAAAAEAAGjChXjAAAAAElFTkSuQmCC"
printf '%s width="16" height="16"><image width="16" height="16" href="data:image/png;base64,%s"/></svg>' "$svg" "$claim" \
  >"$work/claims.svg"
measure_goal "SVG turbulence 4000x4000" 2 300 "${run[@]}" "$work/turbulence.svg"
measure_goal "SVG group opacity 16384x16384" 2 300 "${run[@]}" "$work/group.svg"
measure_goal "SVG blur of 500 over 6000x6000" 2 300 "${run[@]}" "$work/blur.svg"
measure_goal "SVG billion laughs" 2 300 "${run[@]}" "$work/laughs.svg"
measure_goal "SVG <use> tree of 2^30" 2 300 "${run[@]}" "$work/use-tree.svg"
measure_goal "SVGZ inflating to 200 MiB" 2 300 "${run[@]}" "$work/bomb.svgz"
measure_goal "SVG embedding a 65535^2 PNG claim" 2 300 "${run[@]}" "$work/claims.svg"
exit "$failed"
