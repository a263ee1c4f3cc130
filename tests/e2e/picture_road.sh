#!/usr/bin/env bash
# The road of one picture through the real window, walked with keyboard and mouse as a person walks it, on a
# private X display: open a picture through the file dialog, answer the reset question, move the box in the range
# selection window and take it with Select, type captions (one with the currency button), move the hue track bar
# with the arrow keys, zoom the preview in twice, drag the primary caption box, save through the save dialog, and
# close: Return on the close question (its default is No) keeps the program running, Yes ends it.
#
# Then the saved file must equal, byte for byte, brenvale-render's strip of the same picture, range and captions
# with the settings.ini the window left behind; and that settings.ini must hold all 50 keys, with the values the
# session set.
#
# usage: picture_road.sh BRENVALE BRENVALE_RENDER PICTURE MAINFRM_UI
# Exit status and the work folder: see lib.sh.
set -Eeuo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 BRENVALE BRENVALE_RENDER PICTURE MAINFRM_UI" >&2
  exit 2
fi
brenvale=$1
render=$2
fixture=$3
form=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
require_tools Xvfb xdotool

# What the session does, and what a first start (no settings.ini) gives before it.
range_move=(20 12)          # the range box is dragged from (0, 0) by this many picture pixels
hue_steps=7                 # Right arrow presses on the hue track bar (icons 2 to 4 are locked to icon 1)
zoom_clicks=2               # "+" clicks: 100% -> 300%
caption_move=(2 -2)         # the primary caption box is dragged by this many strip pixels
primary_box=(10 26 26 14)   # the primary caption box on a first start: left, top, width, height
strip_size=(176 44)
primary1=Buy
primary2=Sell
secondary1=New
secondary4=9
currency=$'\xc2\xa7'        # the character the currency button appends (U+00A7, the section sign)
bottom_panels=86            # the range window's two bottom panels (check box 34, buttons 52) below the view
select_panel=52             # the buttons' panel; Select is its left half

begin_walk

# ---------------------------------------------------------------------------------------------------------------
# The main window's controls, from its form: every widget's rectangle in client coordinates (the form places
# them absolutely, each relative to its parent widget).
declare -A form_rect
while read -r name x y w h; do
  form_rect[$name]="$x $y $w $h"
done < <(awk '
  function number(s) { gsub(/[^0-9-]/, "", s); return s + 0 }
  /<widget / {
    depth++
    match($0, /name="[^"]*"/)
    name[depth] = substr($0, RSTART + 6, RLENGTH - 7)
    left[depth] = 0; top[depth] = 0; geometry = 0
    next
  }
  /<\/widget>/ { depth--; geometry = 0; next }
  /<property name="geometry">/ { geometry = 1; next }
  geometry && /<x>/ { left[depth] = number($0) }
  geometry && /<y>/ { top[depth] = number($0) }
  geometry && /<width>/ { width = number($0) }
  geometry && /<height>/ { height = number($0) }
  geometry && /<\/rect>/ {
    geometry = 0
    if (depth > 1) {
      x = 0; y = 0
      for (i = 2; i <= depth; i++) { x += left[i]; y += top[i] }
      print name[depth], x, y, width, height
    }
  }
' "$form")

# The centre of a control, into CX CY; also its rectangle into RX RY RW RH.
control() {
  [ -n "${form_rect[$1]:-}" ] || fail "the form $form has no control $1"
  read -r RX RY RW RH <<<"${form_rect[$1]}"
  CX=$((RX + RW / 2))
  CY=$((RY + RH / 2))
}
click_control() {
  control "$2"
  click_at "$1" "$CX" "$CY"
}

# ---------------------------------------------------------------------------------------------------------------
# The walk

start_display

step "starting brenvale with a fresh settings folder"
cp "$fixture" "$work/picture.png"
start_brenvale

wait_window '^Brenvale \[100%\]$'
main=$window
geometry "$main"
if [ "$WIDTH" != 774 ] || [ "$HEIGHT" != 624 ]; then
  fail "the main window's client area is ${WIDTH}x$HEIGHT, not 774x624"
fi
[ ! -e "$app_dir/settings.ini" ] || fail "settings.ini exists before the first close"

step "opening the picture through the file dialog"
focus "$main"
click_control "$main" btnOpenImage
wait_window '^Open image$'
focus "$window"
type_text "$work/picture.png"
key Return
wait_gone '^Open image$'

step "answering No to the reset question"
wait_window '^Brenvale$'
focus "$window"
key alt+n
wait_gone '^Brenvale$'

step "moving the range box and taking it with Select"
wait_window '^Brenvale - icon selection'
range=$window
# The picture is centred in the view above the two bottom panels; the box starts at (0, 0, 44, 44) and is dragged
# from its middle, far from its handles. At 100% a screen pixel is a picture pixel.
read -r picture_width picture_height < <(od -An -tu1 -j16 -N8 "$work/picture.png" |
  awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
geometry "$range"
origin_x=$(((WIDTH - picture_width) / 2))
origin_y=$(((HEIGHT - bottom_panels - picture_height) / 2))
drag "$range" $((origin_x + 22)) $((origin_y + 22)) "${range_move[0]}" "${range_move[1]}"
geometry "$range"
click_at "$range" $((WIDTH / 4)) $((HEIGHT - select_panel / 2))
wait_gone '^Brenvale - icon selection'
range_arg="${range_move[0]},${range_move[1]},$((range_move[0] + 44)),$((range_move[1] + 44))"

# Each click goes above or left of the one before, so that a tool tip shown below and right of the pointer never
# covers the next target.
step "typing the captions"
focus "$main"
click_control "$main" edtSecondaryCaptionIcon4
type_text "$secondary4"
click_control "$main" btnSecondaryInsertCurrency  # takes no focus: appends to the edit being typed in
click_control "$main" edtSecondaryCaptionIcon1
type_text "$secondary1"
click_control "$main" edtPrimaryCaptionIcon2
type_text "$primary2"
click_control "$main" edtPrimaryCaptionIcon1
type_text "$primary1"

step "moving the hue track bar with the arrow keys"
# A click on the thumb (in the middle at 0, in the upper part of the bar above its ticks) gives the bar the focus
# without moving it.
control tbIconHue
click_at "$main" "$CX" $((RY + 10))
for _ in $(seq "$hue_steps"); do key Right; done

step "zooming the preview in"
zoom=1
for _ in $(seq "$zoom_clicks"); do
  click_control "$main" btnScaleUp
  zoom=$((zoom + 1))
  wait_window "^Brenvale \\[${zoom}00%\\]\$"
done

step "dragging the primary caption box"
# The strip is centred in the preview; the box is dragged from its middle by whole strip pixels.
control imgPreview
strip_x=$((RX + (RW - strip_size[0] * zoom) / 2))
strip_y=$((RY + (RH - strip_size[1] * zoom) / 2))
drag "$main" $((strip_x + (primary_box[0] + primary_box[2] / 2) * zoom)) \
  $((strip_y + (primary_box[1] + primary_box[3] / 2) * zoom)) $((caption_move[0] * zoom)) $((caption_move[1] * zoom))

step "saving the strip through the save dialog"
click_control "$main" btnSaveImage
wait_window '^Save image$'
focus "$window"
type_text "$work/strip"  # the dialog adds the extension
key Return
wait_gone '^Save image$'
saved() { [ -s "$work/strip.png" ]; }
wait_for "the saved file $work/strip.png" saved

step "closing, answering the close question with Return: No is its default, the program goes on"
focus "$main"
click_control "$main" btnClose
wait_window '^Brenvale$'
focus "$window"
key Return
wait_gone '^Brenvale$'
find_window "^Brenvale \\[${zoom}00%\\]\$" || fail "the main window is gone after answering No"

step "closing, answering Yes to the close question"
focus "$main"
click_control "$main" btnClose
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
for n in 1 2 3 4; do expect graphics "icon${n}_hue" "$hue_steps"; done
expect settings zoom_level "$zoom"
expect caption_primary left $((primary_box[0] + caption_move[0]))
expect caption_primary top $((primary_box[1] + caption_move[1]))
expect caption_primary width "${primary_box[2]}"
expect caption_primary height "${primary_box[3]}"

step "comparing the saved strip with brenvale-render's"
expect_strip_png "$work/strip.png"
render_status=0
env -i "${clean_env[@]}" QT_QPA_PLATFORM=offscreen "$render" --settings "$ini" --range "$range_arg" \
  --primary "1=$primary1" --primary "2=$primary2" --secondary "1=$secondary1" --secondary "4=$secondary4$currency" \
  -o "$work/expected.png" "$work/picture.png" >"$work/render.log" 2>&1 || render_status=$?
[ "$render_status" = 0 ] || fail "brenvale-render failed ($render_status): $(cat "$work/render.log")"
cmp -s "$work/strip.png" "$work/expected.png" ||
  fail "the saved strip $work/strip.png differs from brenvale-render's $work/expected.png (range $range_arg)"

passed=1
log "passed"
