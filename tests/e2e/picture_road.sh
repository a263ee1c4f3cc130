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
# Exit status: 0 passed; 77 skipped (Xvfb or xdotool missing); anything else failed, naming the step that failed.
# The work folder (the program's copy, its settings.ini and log, the saved strip, a screenshot of the screen at the
# failure) is kept when the test fails, or always with BRENVALE_E2E_KEEP=1.
set -Eeuo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 BRENVALE BRENVALE_RENDER PICTURE MAINFRM_UI" >&2
  exit 2
fi
brenvale=$1
render=$2
fixture=$3
form=$4
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (./dev.sh installs it)"
    exit 77
  fi
done

# Seconds that one step may take on a slow, busy machine before it counts as hung.
step_timeout=${BRENVALE_E2E_STEP_TIMEOUT:-30}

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

work=$(mktemp -d "${TMPDIR:-/tmp}/brenvale-e2e.XXXXXX")
xvfb_pid=
app_pid=
watchdog_pid=
passed=0
step_name="starting"
started_us=${EPOCHREALTIME//[.,]/}

# ---------------------------------------------------------------------------------------------------------------
# Reporting, cleanup

log() { printf '[%6d ms] %s\n' $(((${EPOCHREALTIME//[.,]/} - started_us) / 1000)) "$*"; }

step() {
  step_name=$1
  log "$step_name"
}

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

visible_windows() {
  local id
  for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    printf '  "%s"\n' "$(xdotool getwindowname "$id" 2>/dev/null)"
  done
}

screenshot() {
  local name="$work/screen-$1"
  if command -v import >/dev/null 2>&1 && import -window root "$name.png" >/dev/null 2>&1; then
    echo "screenshot: $name.png"
  elif command -v xwd >/dev/null 2>&1 && xwd -root -silent -out "$name.xwd" 2>/dev/null; then
    echo "screenshot: $name.xwd"
  fi
}

fail() {
  trap - ERR
  echo "FAILED at step \"$step_name\": $*" >&2
  if [ -n "${DISPLAY:-}" ] && alive "$xvfb_pid" && alive "$app_pid"; then
    echo "visible windows:" >&2
    visible_windows >&2
    screenshot failure >&2
  fi
  if [ -s "$work/brenvale.log" ]; then
    echo "brenvale's output:" >&2
    sed 's/^/  /' "$work/brenvale.log" >&2
  fi
  exit 1
}

stop() {
  local pid=$1 i
  alive "$pid" || return 0
  kill "$pid" 2>/dev/null || true
  for i in $(seq 50); do
    alive "$pid" || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM ERR
  stop "$app_pid"
  stop "$xvfb_pid"
  if [ -n "$watchdog_pid" ]; then kill "$watchdog_pid" 2>/dev/null || true; fi
  if [ "$passed" = 1 ] && [ -z "${BRENVALE_E2E_KEEP:-}" ]; then
    rm -rf "$work"
  else
    echo "work folder kept: $work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'fail "interrupted"' INT TERM
trap 'fail "the command \"$BASH_COMMAND\" failed"' ERR

# Polls a condition (a command) until it holds, at most step_timeout seconds; the program must stay alive meanwhile.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + step_timeout))
  until "$@"; do
    if [ -n "$app_pid" ] && ! alive "$app_pid"; then fail "brenvale ended while waiting for $what"; fi
    if ((SECONDS >= deadline)); then fail "timed out after ${step_timeout}s waiting for $what"; fi
    sleep 0.1
  done
}

# ---------------------------------------------------------------------------------------------------------------
# The display and its windows

xdo() { timeout 20 xdotool "$@" || fail "xdotool $* failed"; }

# The first visible window whose title matches the regular expression, into $window.
window=
find_window() {
  local ids
  ids=$(xdotool search --onlyvisible --name "$1" 2>/dev/null) || return 1
  [ -n "$ids" ] || return 1
  window=${ids%%$'\n'*}
}
no_window() { ! find_window "$1"; }

wait_window() {
  wait_for "the window \"$1\"" find_window "$1"
  wait_settled "$window"
}
wait_gone() { wait_for "the window \"$1\" to close" no_window "$1"; }

# The window's client area on the screen: X, Y, WIDTH, HEIGHT. There is no window manager, so a window is its
# client area.
geometry() {
  local g
  g=$(timeout 20 xdotool getwindowgeometry --shell "$1") || fail "cannot read the geometry of window $1"
  X=$(sed -n 's/^X=//p' <<<"$g")
  Y=$(sed -n 's/^Y=//p' <<<"$g")
  WIDTH=$(sed -n 's/^WIDTH=//p' <<<"$g")
  HEIGHT=$(sed -n 's/^HEIGHT=//p' <<<"$g")
}

# A window is placed and sized by the program when it is shown; wait until two looks agree.
settled_before=
same_geometry_twice() {
  geometry "$1"
  local now="$X $Y $WIDTH $HEIGHT"
  [ "$now" = "$settled_before" ] && return 0
  settled_before=$now
  sleep 0.1
  return 1
}
wait_settled() {
  settled_before=
  wait_for "window $1 to settle" same_geometry_twice "$1"
}

# Gives the keyboard to a window: without a window manager the X focus is set directly.
focus() { xdo windowfocus --sync "$1"; }

# Pointer actions at client coordinates of a window.
point_at() {
  geometry "$1"
  xdo mousemove $((X + $2)) $((Y + $3))
}
click_at() {
  point_at "$@"
  xdo click 1
}
drag() {  # window, from x y, by dx dy, in a few steps
  local win=$1 x=$2 y=$3 dx=$4 dy=$5 i
  point_at "$win" "$x" "$y"
  xdo mousedown 1
  for i in 1 2 3 4; do
    xdo mousemove $((X + x + dx * i / 4)) $((Y + y + dy * i / 4))
  done
  xdo mouseup 1
}
type_text() { xdo type --delay 15 -- "$1"; }
key() { xdo key --delay 20 "$@"; }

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

step "starting a private X display"
# The display number is chosen by the server and written to the file once it accepts connections. If this script
# is killed outright, the watchdog ends the server and the program.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
echo "$xvfb_pid" >"$work/xvfb.pid"
(
  while kill -0 $$ 2>/dev/null; do sleep 1; done
  # shellcheck disable=SC2046 # one process id per file
  kill $(cat "$work"/*.pid 2>/dev/null) 2>/dev/null
) >/dev/null 2>&1 &
watchdog_pid=$!
xvfb_up() {
  alive "$xvfb_pid" || fail "Xvfb ended: $(cat "$work/xvfb.log")"
  [ -s "$work/display" ]
}
wait_for "Xvfb to start" xvfb_up
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
log "display $DISPLAY"

step "starting brenvale with a fresh settings folder"
# A copy of the program in a folder of its own: it reads and writes settings.ini beside itself. The environment is
# a clean one, so that no desktop theme, input method or scaling changes the dialogs, keys or geometry.
app_dir=$work/app
mkdir -p "$app_dir" "$work/home" "$work/config" "$work/cache"
mkdir -m 700 "$work/runtime"
cp "$brenvale" "$app_dir/brenvale"
cp "$fixture" "$work/picture.png"
clean_env=(PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 XDG_RUNTIME_DIR="$work/runtime"
  XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache")
for name in LD_LIBRARY_PATH QT_PLUGIN_PATH ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  if [ -n "${!name:-}" ]; then clean_env+=("$name=${!name}"); fi
done
(cd "$work" && exec env -i "${clean_env[@]}" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "$app_dir/brenvale") \
  >"$work/brenvale.log" 2>&1 &
app_pid=$!
echo "$app_pid" >"$work/brenvale.pid"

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
exited() { ! alive "$app_pid"; }
deadline=$((SECONDS + step_timeout))
until exited; do
  if ((SECONDS >= deadline)); then fail "brenvale did not end within ${step_timeout}s"; fi
  sleep 0.1
done
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 0 ] || fail "brenvale ended with status $status"

# ---------------------------------------------------------------------------------------------------------------
# What the session left

step "checking settings.ini"
ini=$app_dir/settings.ini
[ -s "$ini" ] || fail "no settings.ini beside the program after closing"
counts=$(awk '
  { sub(/\r$/, "") }
  /^\[/ { section = $0; next }
  section ~ /^\[(caption_primary|caption_secondary|frames|graphics|settings)\]$/ && /^[^;=[][^=]*=/ { n[section]++ }
  END { total = 0; for (s in n) { total += n[s]; printf "%s=%d ", s, n[s] }; printf "total=%d\n", total }
' "$ini")
[[ "$counts" == *" total=50" ]] || fail "settings.ini does not hold the 50 keys: $counts"

ini_value() {
  awk -v want="[$1]" -v key="$2" '
    { sub(/\r$/, "") }
    /^\[/ { section = $0; next }
    section == want && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }
  ' "$ini"
}
expect() {
  local actual
  actual=$(ini_value "$1" "$2")
  [ "$actual" = "$3" ] || fail "settings.ini has [$1] $2=$actual, expected $3"
}
for n in 1 2 3 4; do expect graphics "icon${n}_hue" "$hue_steps"; done
expect settings zoom_level "$zoom"
expect caption_primary left $((primary_box[0] + caption_move[0]))
expect caption_primary top $((primary_box[1] + caption_move[1]))
expect caption_primary width "${primary_box[2]}"
expect caption_primary height "${primary_box[3]}"

step "comparing the saved strip with brenvale-render's"
read -r -a header < <(od -An -tu1 -j16 -N10 "$work/strip.png")
[ "${header[*]}" = "0 0 0 176 0 0 0 44 8 2" ] || fail "the saved file is not a 176x44 8-bit RGB PNG (IHDR ${header[*]})"
render_status=0
env -i "${clean_env[@]}" QT_QPA_PLATFORM=offscreen "$render" --settings "$ini" --range "$range_arg" \
  --primary "1=$primary1" --primary "2=$primary2" --secondary "1=$secondary1" --secondary "4=$secondary4$currency" \
  -o "$work/expected.png" "$work/picture.png" >"$work/render.log" 2>&1 || render_status=$?
[ "$render_status" = 0 ] || fail "brenvale-render failed ($render_status): $(cat "$work/render.log")"
cmp -s "$work/strip.png" "$work/expected.png" ||
  fail "the saved strip $work/strip.png differs from brenvale-render's $work/expected.png (range $range_arg)"

passed=1
log "passed"
