#!/usr/bin/env bash
# A session at the keyboard alone, on a private X display: the program is started with a picture (as "Open with"
# does), which opens the range selection window without any question; the arrow keys move the range box and Return
# takes it; Tab reaches the preview, where the arrow keys move the primary caption box; Alt+P and Tab reach the first
# primary caption, which gets a text; Ctrl+Z twice takes back the text and the box move, Ctrl+Shift+Z brings the box
# move back; another text is typed; Ctrl+C copies the strip (read back from the clipboard with xclip); Ctrl+S saves
# it under a typed name; Ctrl+Q and Alt+Y close the program.
#
# Then the copied and the saved file must be the same bytes, and equal brenvale-render's strip of the same picture,
# range and caption with the settings.ini the window left behind, which must hold the moved box (the undone text and
# the redone move decide what the strip shows, so a wrong undo or redo shows in the comparison).
#
# usage: keyboard_session.sh BRENVALE BRENVALE_RENDER PICTURE
# Exit status and the work folder: see lib.sh.
set -Eeuo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 BRENVALE BRENVALE_RENDER PICTURE" >&2
  exit 2
fi
brenvale=$1
render=$2
fixture=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
require_tools Xvfb xdotool xclip

# What the session does, and what a first start (no settings.ini) gives before it.
range_keys=(Right Right Right shift+Down)   # the range box from (0, 0): three pixels right, ten down
range_arg=3,10,47,54
box_keys=(Right Right Up)                  # the primary caption box: two strip pixels right, one up
primary_box=(10 26 26 14)                  # the primary caption box on a first start: left, top, width, height
box_move=(2 -1)
undone_text=Go
caption=Hi

begin_walk
start_display

step "starting brenvale with a picture"
cp "$fixture" "$work/picture.png"
start_brenvale "$work/picture.png"

step "the range window opens on the picture without a question"
wait_window '^Brenvale - icon selection'
range=$window
no_window '^Brenvale$' || fail "a question was asked at the start"
[ ! -e "$app_dir/settings.ini" ] || fail "settings.ini exists before the first close"

step "moving the range box with the arrow keys and taking it with Return"
focus "$range"
key "${range_keys[@]}"
key Return
wait_gone '^Brenvale - icon selection'

step "moving the primary caption box with the arrow keys on the preview"
find_window '^Brenvale \[100%\]$' || fail "no main window"
main=$window
focus "$main"
# The keyboard starts on "Open image"; Tab runs on through "Save image" and "Close" round to the preview.
key Tab Tab Tab
key "${box_keys[@]}"

step "typing a caption that is then taken back"
key alt+p Tab
type_text "$undone_text"

step "undoing the caption and the box move, redoing the box move"
key ctrl+z ctrl+z ctrl+shift+z

step "typing the caption that stays"
type_text "$caption"

step "copying the strip and reading it back from the clipboard"
key Tab  # off the caption edit, where Ctrl+C would copy its text
key ctrl+c
copied() {
  timeout 10 xclip -selection clipboard -target image/png -out >"$work/copy.png" 2>/dev/null && [ -s "$work/copy.png" ]
}
wait_for "the strip on the clipboard" copied

step "saving the strip under a typed name"
key ctrl+s
wait_window '^Save image$'
focus "$window"
key ctrl+a
type_text "$work/strip"  # the dialog adds the extension
key Return
wait_gone '^Save image$'
saved() { [ -s "$work/strip.png" ]; }
wait_for "the saved file $work/strip.png" saved

step "closing with Ctrl+Q, answering Alt+Y"
focus "$main"
key ctrl+q
wait_window '^Brenvale$'
focus "$window"
key alt+y
wait_exit

# ---------------------------------------------------------------------------------------------------------------
# What the session left

step "checking settings.ini"
ini=$app_dir/settings.ini
[ -s "$ini" ] || fail "no settings.ini beside the program after closing"
expect_all_keys
expect caption_primary left $((primary_box[0] + box_move[0]))
expect caption_primary top $((primary_box[1] + box_move[1]))
expect caption_primary width "${primary_box[2]}"
expect caption_primary height "${primary_box[3]}"

step "comparing the copied and the saved strip with brenvale-render's"
expect_strip_png "$work/strip.png"
cmp -s "$work/copy.png" "$work/strip.png" || fail "the copied strip $work/copy.png differs from the saved $work/strip.png"
render_status=0
env -i "${clean_env[@]}" QT_QPA_PLATFORM=offscreen "$render" --settings "$ini" --range "$range_arg" \
  --primary "1=$caption" -o "$work/expected.png" "$work/picture.png" >"$work/render.log" 2>&1 || render_status=$?
[ "$render_status" = 0 ] || fail "brenvale-render failed ($render_status): $(cat "$work/render.log")"
cmp -s "$work/strip.png" "$work/expected.png" ||
  fail "the saved strip $work/strip.png differs from brenvale-render's $work/expected.png"

passed=1
log "passed"
