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

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
# shellcheck source=bench/timing_common.sh
. "$here/timing_common.sh"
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

run=("$render" --settings "$work/settings.ini" --output-dir "$work/out" --manifest)
measure_goal "Row of 64 MiB of commas" 1 100 "${run[@]}" "$work/commas.csv"
measure_goal "Row of 64 MiB of commas (pipe)" 1 100 \
  sh -c "cat '$work/commas.csv' | '$render' --settings '$work/settings.ini' --output-dir '$work/out' --manifest -"
measure_goal "Caption cell of 60 MiB" 1 100 "${run[@]}" "$work/cell-60MiB.csv"
measure_goal "Caption of 1 M characters" 1 100 "${run[@]}" "$work/caption-1M.csv"
measure_goal "250 rows of 7 longest captions (56 MiB)" 2 300 "${run[@]}" "$work/long-captions.csv"
exit "$failed"
