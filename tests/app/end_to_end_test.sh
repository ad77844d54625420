#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs qel-bench on its own X server (Xvfb) under the openbox window manager
# and drives it with real key events: the window appears at its stored place,
# Return runs the benchmark and opens the "Information" dialog, Return closes
# it, Alt+F ends the program with exit code 0; the window shows its icon.
# A close request from the window manager while the dialog is open ends the
# program once the dialog is closed.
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


tools=(Xvfb openbox xdotool xwininfo xprop wmctrl)
[ -n "${QEL_SCREENSHOT_DIR:-}" ] && tools+=(import convert)
source "$(dirname "$0")/../require_tools.sh"
require_tools "${tools[@]}"

source "$(dirname "$0")/x_session.sh"

"$program" >"$work/program.log" 2>&1 &
program_pid=$!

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
status=0
wait_program_end 15 || status=$?
[ "$status" -eq 0 ] || fail "qel-bench did not end with exit code 0 after Alt+F (status $status)"
if grep -E 'QObject::connect|connectSlotsByName' "$work/program.log" >&2; then
  fail "Qt warned about a connection"
fi

# The window manager's close request while the dialog blocks the window is
# kept: the dialog stays until it is closed, then the program ends with 0.
"$program" >"$work/program.log" 2>&1 &
program_pid=$!
wait_for 30 "the window \"$title\"" find_window "$title"
main_window=$found
wait_for 15 "the window to be active" is_active "$main_window"
xdotool key Return
wait_for 120 "the window \"Information\"" find_window Information
dialog=$found
wmctrl -i -c "$main_window"
sleep 1
find_window Information || fail "the dialog went away when the window was asked to close"
kill -0 "$program_pid" 2>/dev/null || fail "qel-bench ended before its dialog was closed"
xdotool windowactivate --sync "$dialog" key Return
status=0
wait_program_end 15 || status=$?
[ "$status" -eq 0 ] ||
  fail "qel-bench did not end with exit code 0 after the dialog of a closed window (status $status)"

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
echo "a close request during the dialog ended it with code 0 once the dialog was closed;"
echo "a bad QEL_ENGINE showed a message box and ended it with code 1"
