# Shared by the end-to-end walks (sourced, not run): reporting and cleanup, a private X display, the program
# started in a folder of its own with a clean environment, and helpers that find windows and send keys and pointer
# actions with xdotool. The sourcing script sets `brenvale` (the program) before it calls start_brenvale.
#
# Exit status of a walk: 0 passed; 77 skipped (a tool missing); anything else failed, naming the step that failed.
# The work folder (the program's copy, its settings.ini and log, the saved files, a screenshot of the screen at the
# failure) is kept when the walk fails, or always with BRENVALE_E2E_KEEP=1.

# Skips the walk (exit status 77) unless every named tool is installed.
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIPPED: $tool is not installed (./dev.sh installs it)"
      exit 77
    fi
  done
}

# Seconds that one step may take on a slow, busy machine before it counts as hung.
step_timeout=${BRENVALE_E2E_STEP_TIMEOUT:-30}

work=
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

# Makes the work folder and sets the traps that report a failure and clean up at the end.
begin_walk() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/brenvale-e2e.XXXXXX")
  trap cleanup EXIT
  trap 'fail "interrupted"' INT TERM
  trap 'fail "the command \"$BASH_COMMAND\" failed"' ERR
}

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

# ---------------------------------------------------------------------------------------------------------------
# Starting and ending

start_display() {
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
}

# Starts a copy of the program in a folder of its own ($app_dir), where it reads and writes settings.ini beside
# itself, with any arguments given. The environment is a clean one, so that no desktop theme, input method or
# scaling changes the dialogs, keys or geometry.
start_brenvale() {
  app_dir=$work/app
  mkdir -p "$app_dir" "$work/home" "$work/config" "$work/cache"
  mkdir -m 700 "$work/runtime"
  cp "$brenvale" "$app_dir/brenvale"
  clean_env=(PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 XDG_RUNTIME_DIR="$work/runtime"
    XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache")
  for name in LD_LIBRARY_PATH QT_PLUGIN_PATH ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    if [ -n "${!name:-}" ]; then clean_env+=("$name=${!name}"); fi
  done
  (cd "$work" && exec env -i "${clean_env[@]}" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "$app_dir/brenvale" "$@") \
    >"$work/brenvale.log" 2>&1 &
  app_pid=$!
  echo "$app_pid" >"$work/brenvale.pid"
}

# Waits for the program to end by itself and checks that it ended well.
wait_exit() {
  local deadline=$((SECONDS + step_timeout)) status=0
  while alive "$app_pid"; do
    if ((SECONDS >= deadline)); then fail "brenvale did not end within ${step_timeout}s"; fi
    sleep 0.1
  done
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" = 0 ] || fail "brenvale ended with status $status"
}

# ---------------------------------------------------------------------------------------------------------------
# What a session leaves

# A value of the settings file $ini: section, key.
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
# The settings file holds all 50 keys in its five sections.
expect_all_keys() {
  local counts
  counts=$(awk '
    { sub(/\r$/, "") }
    /^\[/ { section = $0; next }
    section ~ /^\[(caption_primary|caption_secondary|frames|graphics|settings)\]$/ && /^[^;=[][^=]*=/ { n[section]++ }
    END { total = 0; for (s in n) { total += n[s]; printf "%s=%d ", s, n[s] }; printf "total=%d\n", total }
  ' "$ini")
  [[ "$counts" == *" total=50" ]] || fail "settings.ini does not hold the 50 keys: $counts"
}
# A PNG file is a 176x44 8-bit RGB strip.
expect_strip_png() {
  local header
  read -r -a header < <(od -An -tu1 -j16 -N10 "$1")
  [ "${header[*]}" = "0 0 0 176 0 0 0 44 8 2" ] || fail "$1 is not a 176x44 8-bit RGB PNG (IHDR ${header[*]})"
}
