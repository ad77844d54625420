# SPDX-License-Identifier: MIT
# Sourced by the window's X tests: an X server of its own (Xvfb, screen
# x_screen, 1024x768x24 unless set) under openbox, the program's processes
# stopped on every path, and the helpers that find the program's windows.
# Expects $program; sets $work, DISPLAY, and $program_pid once the caller
# starts the program.
work=$(mktemp -d)
xvfb_pid='' wm_pid='' program_pid=''
# Stops every process the test started, on every path: errexit is off here,
# since a killed process's status would otherwise end the loop early. A
# background child killed before it has exec'd its program still runs this
# trap as a copy of the shell: only the test's own shell cleans up.
cleanup() {
  [ "$BASHPID" = "$$" ] || return 0
  set +e
  local pid
  for pid in "$program_pid" "$wm_pid" "$xvfb_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/program.log" ] && sed 's/^/  qel-bench: /' "$work/program.log" >&2
  exit 1
}

# wait_for SECONDS WHAT COMMAND...: retries COMMAND every 0.1 s.
wait_for() {
  local limit=$1 what=$2
  local deadline=$((SECONDS + limit))
  shift 2
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out after $limit s waiting for $what"
    sleep 0.1
  done
}

# Xvfb picks a free display number and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 "${x_screen:-1024x768x24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 15 "Xvfb to start" test -s "$work/display"
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
unset WAYLAND_DISPLAY
export HOME="$work" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
mkdir -m 700 "$XDG_RUNTIME_DIR"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 15 "openbox to manage the screen" wm_ready

# Windows are found by the program's pid and compared by their UTF-8 title:
# xdotool's own name matching fails on non-ASCII titles in the C locale.
title_of() {
  LC_ALL=C.UTF-8 xprop -id "$1" -notype _NET_WM_NAME 2>/dev/null |
    sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p'
}
found=''
find_window() {
  local id
  for id in $(xdotool search --all --onlyvisible --pid "$program_pid" --name . 2>/dev/null); do
    if [ "$(title_of "$id")" = "$1" ]; then found=$id; return 0; fi
  done
  return 1
}
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

# frame_of WINDOW: left top width height of its outer frame, title bar included.
frame_of() {
  local info x y w h extents l r t b
  info=$(xwininfo -id "$1")
  x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")
  w=$(awk '/^ *Width:/ {print $NF}' <<<"$info")
  h=$(awk '/^ *Height:/ {print $NF}' <<<"$info")
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')
  IFS=, read -r l r t b <<<"${extents:-0,0,0,0}"
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# wait_program_end SECONDS: waits for the program to end, killing it after
# SECONDS; returns its exit status.
wait_program_end() {
  local sleeper ended first_status=0 program_status
  sleep "$1" >/dev/null 2>&1 &
  sleeper=$!
  wait -n -p ended "$program_pid" "$sleeper" || first_status=$?
  if [ "$ended" = "$sleeper" ]; then
    kill "$program_pid" 2>/dev/null
    program_status=0
    wait "$program_pid" || program_status=$?
  else
    program_status=$first_status
    kill "$sleeper" 2>/dev/null
    wait "$sleeper" 2>/dev/null
  fi
  program_pid=''
  return "$program_status"
}
