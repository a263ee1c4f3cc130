# How the whole-process benchmark scripts time commands, sourced by them. Needs $work (a scratch folder) set by the
# caller.

# measure NAME COMMAND...: runs the command once and appends "NAME wall user system" (seconds) to $work/times; a
# failed command ends the script with its message, since its time would mean nothing.
measure() {
  local name="$1" TIMEFORMAT='%R %U %S'
  shift
  if ! { time "$@" >/dev/null 2>"$work/stderr"; } 2>"$work/time"; then
    echo "$name failed:" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  echo "$name $(cat "$work/time")" >>"$work/times"
}

# stat NAME COLUMN: "min median" of one name's column in $work/times (2 wall, 3 user, 4 system, 5 user + system).
stat() {
  awk -v name="$1" -v col="$2" '$1 == name { v = (col == 5) ? $3 + $4 : $col; print v }' "$work/times" | sort -g |
    awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.3f %.3f", a[1], m }'
}

# ratio A B: A / B to two places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# measure_goal NAME SECONDS_GOAL MB_GOAL COMMAND...: runs the command $rounds times under /usr/bin/time -v and prints
# the medians of its wall and processor time and its peak memory against the goals (processor seconds, MB), with the
# first line it wrote on stderr; a missed goal sets $failed to 1. The command may fail: refusing is often its job.
measure_goal() {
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
