#!/usr/bin/env bash
# brenvale-render on small files that claim far more than they hold, each against its memory and time goal:
#   - progressive JPEGs of a DC scan and 499 refinement scans of 32767-block end-of-band runs: 4096x4096 (50 KB,
#     refused within 2 s), 65500x4096 (705 KB, refused within 5 s, also through a pipe) and the same with 501 scans;
#   - a 30-byte lossless WebP of 16384x16384 single-colour pixels, refused from its header (a lossless WebP is
#     decoded whole, so at most 256 MiB of pixels), and the largest one that is decoded, 8192x8192;
#   - a WebP whose RIFF header claims 3 GiB: a sparse file, the same through a pipe, and a batch of four 1 GiB
#     claims in one run (each within 2 s).
# Memory goal: 300 MB peak; a progressive JPEG may add its coefficients (128 bytes a block). Each fixture is run ROUNDS times; the medians of the wall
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

work="$(mktemp -d)"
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
# measure NAME SECONDS_GOAL MB_GOAL COMMAND...: runs the command ROUNDS times under /usr/bin/time -v.
measure() {
  local name="$1" time_goal="$2" mb_goal="$3"
  shift 3
  local seconds=() cpus=() peaks=() message=""
  for _ in $(seq "$rounds"); do
    /usr/bin/time -v -o "$work/time.txt" "$@" > /dev/null 2> "$work/err.txt" || true
    message="$(head -c 160 "$work/err.txt" | head -n 1)"
    seconds+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/time.txt")")
    cpus+=("$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$work/time.txt")")
    peaks+=("$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$work/time.txt")")
  done
  local median=$(((rounds + 1) / 2)) med_s med_cpu med_mb
  med_s="$(printf '%s\n' "${seconds[@]}" | sort -g | sed -n "${median}p")"
  med_cpu="$(printf '%s\n' "${cpus[@]}" | sort -g | sed -n "${median}p")"
  med_mb="$(printf '%s\n' "${peaks[@]}" | sort -g | sed -n "${median}p")"
  local verdict=ok
  if awk -v s="$med_cpu" -v g="$time_goal" 'BEGIN { exit !(s > g) }' || [ "$med_mb" -gt "$mb_goal" ]; then
    verdict=MISSED
    failed=1
  fi
  printf '%-34s wall %6.2f s  cpu %6.2f s (goal %3s s)  peak %5d MB (goal %5d MB)  %s\n' "$name" "$med_s" \
    "$med_cpu" "$time_goal" "$med_mb" "$mb_goal" "$verdict"
  [ -z "$message" ] || printf '    %s\n' "$message"
}

run=("$render" --settings "$work/settings.ini" -o "$work/out.png")

coefficients() { echo $(( ($1 + 7) / 8 * (($2 + 7) / 8) * 128 / mb )); }
measure "JPEG 4096x4096, 500 scans" 2 $((300 + $(coefficients 4096 4096))) "${run[@]}" "$work/eob-runs-4096x4096.jpg"
measure "JPEG 65500x4096, 500 scans" 5 $((300 + $(coefficients 65500 4096))) "${run[@]}" "$work/eob-runs-65500x4096.jpg"
measure "JPEG 65500x4096, 501 scans" 5 $((300 + $(coefficients 65500 4096))) "${run[@]}" "$work/eob-runs-501-scans.jpg"
# Through a pipe the file cannot be read ahead: the scans are counted as they come.
measure "JPEG 65500x4096, 500 scans (pipe)" 5 $((300 + $(coefficients 65500 4096))) \
  sh -c "cat '$work/eob-runs-65500x4096.jpg' | '$render' --settings '$work/settings.ini' -o '$work/out.png' -"
measure "WebP lossless 16384x16384, 30 B" 2 300 "${run[@]}" "$work/lossless-16384x16384.webp"
measure "WebP lossless 8192x8192 (largest)" 2 300 "${run[@]}" "$work/lossless-8192x8192.webp"
measure "WebP RIFF claims 3 GiB (sparse)" 2 300 "${run[@]}" "$work/sparse-3GiB.webp"
measure "WebP RIFF claims 3 GiB (pipe)" 2 300 sh -c "cat '$work/sparse-3GiB.webp' | '$render' --settings '$work/settings.ini' -o '$work/out.png' -"
measure "WebP four 1 GiB claims, one run" 2 300 "$render" --settings "$work/settings.ini" --overwrite --output-dir "$work/out" \
  "$work"/batch-[1-4].webp
exit "$failed"
