#!/usr/bin/env bash
# The window's first painted frame against that of another commit (by default the one before the captions' font
# work): builds bench_first_frame from this tree's source against that commit, in a worktree and build folder of its
# own that are removed afterwards, then runs both in turns, one process each a round, and prints each one's median
# and the median of the rounds' differences. The goal: this tree's window no later than the other's.
#   bench/first_frame_against.sh [COMMIT] [ROUNDS]
set -euo pipefail

commit="${1:-1c34562}"
rounds="${2:-40}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/.." && pwd)"
current="$top/build/bench/bench_first_frame"
[ -x "$current" ] || { echo "no $current: build first (cmake --build build)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'git -C "$top" worktree remove --force "$work/tree" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
git -C "$top" worktree add --detach "$work/tree" "$commit" >/dev/null 2>&1
cp "$here/bench_first_frame.cpp" "$work/tree/bench/"
cmake -S "$work/tree" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" --target bench_first_frame -j "$(nproc)" >/dev/null
other="$work/build/bench/bench_first_frame"

export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$work/runtime}"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
once() { "$1" 1 | sed -n 's/^run 0: \([0-9.]*\) ms$/\1/p'; }
once "$other" >/dev/null
once "$current" >/dev/null
for _ in $(seq "$rounds"); do
  echo "$(once "$other") $(once "$current")"
done >"$work/times"

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
printf 'first painted frame, ms (medians of %s rounds): %s %s, this tree %s; this tree minus the other: %s\n' \
  "$rounds" "$commit" "$(awk '{ print $1 }' "$work/times" | median)" "$(awk '{ print $2 }' "$work/times" | median)" \
  "$(awk '{ print $2 - $1 }' "$work/times" | median)"
