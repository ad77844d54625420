#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# qel-bench on a screen too small for its stored place (a small screen, or a
# scale factor that makes the screen small in Qt's pixels): the window and
# the timing dialog lie wholly inside the screen, and the dialog's lines
# wrap rather than run off its edge.
#   small_screen_test.sh PATH/TO/qel-bench SCREEN [VARIABLE=VALUE...]
# SCREEN is Xvfb's WIDTHxHEIGHTxDEPTH; the variables go to the program.
# Exit code 77: a tool is missing (a failure under CI).
set -euo pipefail

usage='usage: small_screen_test.sh PATH/TO/qel-bench WIDTHxHEIGHTxDEPTH [VARIABLE=VALUE...]'
program=${1:?$usage}
x_screen=${2:?$usage}
shift 2
title='Rapidité du chiffrement en Quenor 5'

source "$(dirname "$0")/../require_tools.sh"
require_tools Xvfb openbox xdotool xwininfo xprop
source "$(dirname "$0")/x_session.sh"

IFS=x read -r screen_width screen_height _ <<<"$x_screen"
# inside_screen WINDOW: what it shows lies wholly on the screen, and its
# outer frame too but for the window manager's border (up to 3 pixels, which
# a scale factor may leave outside when it rounds the border away).
inside_screen() {
  local frame client info
  read -ra frame <<<"$(frame_of "$1")"
  info=$(xwininfo -id "$1")
  client=($(awk '/Absolute upper-left X/ || /Absolute upper-left Y/ || /^ *Width:/ || /^ *Height:/ {print $NF}' <<<"$info"))
  [ "${client[0]}" -ge 0 ] && [ "${client[1]}" -ge 0 ] &&
    [ $((client[0] + client[2])) -le "$screen_width" ] &&
    [ $((client[1] + client[3])) -le "$screen_height" ] &&
    [ "${frame[0]}" -ge -3 ] && [ "${frame[1]}" -ge -3 ] &&
    [ $((frame[0] + frame[2])) -le $((screen_width + 3)) ] &&
    [ $((frame[1] + frame[3])) -le $((screen_height + 3)) ]
}

env "$@" "$program" >"$work/program.log" 2>&1 &
program_pid=$!
wait_for 30 "the window \"$title\"" find_window "$title"
main_window=$found
wait_for 15 "the window to be active" is_active "$main_window"
wait_for 20 "the window inside the ${x_screen%x*} screen (frame $(frame_of "$main_window"))" \
  inside_screen "$main_window"
main_frame=$(frame_of "$main_window")
xdotool key Return
wait_for 120 "the window \"Information\"" find_window Information
dialog=$found
wait_for 20 "the dialog inside the ${x_screen%x*} screen (frame $(frame_of "$dialog"))" \
  inside_screen "$dialog"
dialog_frame=$(frame_of "$dialog")
xdotool windowactivate --sync "$dialog" key Return
wait_for 15 "the window to be active again" is_active "$main_window"
xdotool key alt+f
status=0
wait_program_end 15 || status=$?
[ "$status" -eq 0 ] || fail "qel-bench did not end with exit code 0 after Alt+F (status $status)"
echo "${x_screen%x*} screen${*:+ with $*}: the window's frame at ($main_frame) and the dialog's at ($dialog_frame), inside the screen"
