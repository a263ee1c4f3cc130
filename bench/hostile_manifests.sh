#!/usr/bin/env bash
# brenvale-render on manifests that cost far more than they say, each against its memory and time goal:
#   - a row of 64 MiB of commas (a field count far beyond its header's, refused at its first extra field), from a
#     file and through a pipe;
#   - one caption cell of 60 MiB, and one of 1 M characters (a caption holds at most 32767, refused as the cell
#     is read, its text never held);
#   - the largest manifest of captions that pass: 250 rows of seven 32767-character captions (56 MiB), whose
#     pictures are missing, so that what is measured is the reading and the planning.
# Memory goal: 100 MB peak for what is refused (the manifest's own 64 MiB read whole, and little else), 300 MB
# for the largest one that passes. Each is run ROUNDS times; the medians of the wall time, the processor time and
# the peak resident memory are printed. Exit status 1 when a median misses its goal.
#   bench/hostile_manifests.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail

build="${1:-build}"
rounds="${2:-3}"
render="$build/bin/brenvale-render"
[ -x "$render" ] || { echo "no $render: build first (cmake --build $build --target brenvale-render)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (apt-get install time)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mib=$((1024 * 1024))
repeat() { head -c "$2" /dev/zero | tr '\0' "$1"; }
{ printf 'picture,output\n'; repeat , $((64 * mib - 100)); printf '\n'; } > "$work/commas.csv"
{ printf 'picture,primary1\nmissing.png,"'; repeat x $((60 * mib)); printf '"\n'; } > "$work/cell-60MiB.csv"
{ printf 'picture,primary1\nmissing.png,'; repeat x $((1000 * 1000)); printf '\n'; } > "$work/caption-1M.csv"
caption="$(repeat x 32767)"
{
  echo "picture,primary1,primary2,primary3,primary4,secondary1,secondary2,secondary3"
  for i in $(seq 250); do echo "missing$i.png,$caption,$caption,$caption,$caption,$caption,$caption,$caption"; done
} > "$work/long-captions.csv"
: > "$work/settings.ini"

failed=0
# measure NAME SECONDS_GOAL MB_GOAL COMMAND...: runs the command ROUNDS times under /usr/bin/time -v.
measure() {
  local name="$1" time_goal="$2" mb_goal="$3"
  shift 3
  local seconds=() cpus=() peaks=() message=""
  for _ in $(seq "$rounds"); do
    /usr/bin/time -v -o "$work/time.txt" "$@" > /dev/null 2> "$work/err.txt" || true
    message="$(head -c 200 "$work/err.txt" | head -n 1)"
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
  printf '%-38s wall %6.2f s  cpu %6.2f s (goal %3s s)  peak %5d MB (goal %5d MB)  %s\n' "$name" "$med_s" \
    "$med_cpu" "$time_goal" "$med_mb" "$mb_goal" "$verdict"
  [ -z "$message" ] || printf '    %s\n' "$message"
}

run=("$render" --settings "$work/settings.ini" --output-dir "$work/out" --manifest)
measure "Row of 64 MiB of commas" 1 100 "${run[@]}" "$work/commas.csv"
measure "Row of 64 MiB of commas (pipe)" 1 100 \
  sh -c "cat '$work/commas.csv' | '$render' --settings '$work/settings.ini' --output-dir '$work/out' --manifest -"
measure "Caption cell of 60 MiB" 1 100 "${run[@]}" "$work/cell-60MiB.csv"
measure "Caption of 1 M characters" 1 100 "${run[@]}" "$work/caption-1M.csv"
measure "250 rows of 7 longest captions (56 MiB)" 2 300 "${run[@]}" "$work/long-captions.csv"
exit "$failed"
