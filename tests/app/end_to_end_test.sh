#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs qel-bench on its own X server (Xvfb) under the openbox window manager
# and drives it with real key events: the window appears at its stored place,
# Return runs the benchmark and opens the "Information" dialog, Return closes
# it, Alt+F ends the program with exit code 0; the window shows its icon.
# Then, with a bad QEL_ENGINE, a message box appears and closing it ends the
# program with exit code 1.
# With QEL_SCREENSHOT_DIR set, also saves window.png and dialog.png there.
# Exit code 77: a tool is missing (the test is skipped); under CI a missing
# tool is a failure, since the set-up installs them all.
set -euo pipefail

usage='usage: end_to_end_test.sh PATH/TO/qel-bench X Y WIDTH HEIGHT (the stored frame)'
program=${1:?$usage}
stored_frame=("${2:?$usage}" "${3:?$usage}" "${4:?$usage}" "${5:?$usage}")
title='Rapidité du chiffrement en Quenor 5'


tools=(Xvfb openbox xdotool xwininfo xprop)
[ -n "${QEL_SCREENSHOT_DIR:-}" ] && tools+=(import convert)
source "$(dirname "$0")/../require_tools.sh"
require_tools "${tools[@]}"

work=$(mktemp -d)
xvfb_pid='' wm_pid='' program_pid=''
# Stops every process the test started, on every path: errexit is off here,
# since a killed process's status would otherwise end the loop early.
cleanup() {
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
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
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

"$program" >"$work/program.log" 2>&1 &
program_pid=$!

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
at_stored_place() {
  local frame i
  read -ra frame <<<"$(frame_of "$1")"
  for i in 0 1 2 3; do
    local d=$((frame[i] - stored_frame[i]))
    [ "${d#-}" -le 3 ] || return 1
  done
}
screenshot() {
  [ -n "${QEL_SCREENSHOT_DIR:-}" ] || return 0
  local frame
  read -ra frame <<<"$(frame_of "$1")"
  sleep 0.5
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "${frame[2]}x${frame[3]}+${frame[0]}+${frame[1]}" +repage -strip \
    "$QEL_SCREENSHOT_DIR/$2"
}

wait_for 30 "the window \"$title\"" find_window "$title"
main_window=$found
wait_for 15 "the window to be active" is_active "$main_window"
wait_for 5 "the frame at ${stored_frame[*]} (now $(frame_of "$main_window"))" \
  at_stored_place "$main_window"
screenshot "$main_window" window.png
# The window shows the application icon and carries the class that the
# desktop entry names.
icon=$(xprop -id "$main_window" _NET_WM_ICON 2>/dev/null | head -n 1)
[[ $icon == *"Icon (32 x 32)"* ]] || fail "the window has no 32 x 32 icon: ${icon:-none}"
class=$(xprop -id "$main_window" WM_CLASS 2>/dev/null)
[[ $class == *'"qel-bench"'* ]] || fail "the window's class is not qel-bench: $class"

xdotool key Return
wait_for 120 "the window \"Information\"" find_window Information
dialog=$found
wait_for 15 "the dialog to be active" is_active "$dialog"
screenshot "$dialog" dialog.png
xdotool key Return
dialog_gone() { ! find_window Information; }
wait_for 15 "the dialog to close" dialog_gone

wait_for 15 "the window to be active again" is_active "$main_window"
xdotool key alt+f
# A watchdog bounds the wait: a program still running 15 s later is killed.
(
  trap 'kill "$sleep_pid" 2>/dev/null; exit 0' TERM
  sleep 15 &
  sleep_pid=$!
  wait "$sleep_pid"
  kill "$program_pid"
) >/dev/null 2>&1 &
watchdog_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=''
kill "$watchdog_pid" 2>/dev/null || true
wait "$watchdog_pid" 2>/dev/null || true
[ "$status" -eq 0 ] || fail "qel-bench did not end with exit code 0 after Alt+F (status $status)"
if grep -E 'QObject::connect|connectSlotsByName' "$work/program.log" >&2; then
  fail "Qt warned about a connection"
fi

# On a real display a bad QEL_ENGINE shows a message box besides its line on
# standard error; closing the box ends the program with code 1.
QEL_ENGINE=turbo "$program" >"$work/program.log" 2>&1 &
program_pid=$!
wait_for 30 "the message box \"qel-bench\"" find_window qel-bench
box=$found
wait_for 15 "the message box to be active" is_active "$box"
xdotool key Return
status=0
wait "$program_pid" || status=$?
program_pid=''
[ "$status" -eq 1 ] || fail "qel-bench with a bad QEL_ENGINE ended with status $status, not 1"
grep -qx 'qel-bench: QEL_ENGINE: unknown engine "turbo" .*' "$work/program.log" ||
  fail "no engine error on standard error"
echo "end-to-end: window at its stored place with its icon, one timed run reported, Alt+F ended it with code 0;"
echo "a bad QEL_ENGINE showed a message box and ended it with code 1"
