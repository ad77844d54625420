#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# qel-bench where no window can be shown: without a display, with a display
# that cannot be reached, and with a bad QEL_ENGINE on the offscreen and
# minimal platforms, it says so in one "qel-bench: " line on standard error
# and exits 1 at once, without a message box nobody could close; on the
# offscreen platform, with nothing wrong, it starts.
set -euo pipefail

program=${1:?usage: no_display_test.sh PATH/TO/qel-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A display number no X server listens on.
free_display=59321
while [ -e "/tmp/.X11-unix/X$free_display" ]; do free_display=$((free_display + 1)); done

# expect NAME STATUS TEXT ENV...: runs the program under env -i with ENV and
# checks its status and that standard error is one line holding TEXT.
expect() {
  local name=$1 want_status=$2 text=$3 status=0
  shift 3
  timeout 20 env -i PATH="$PATH" HOME="$work" "$@" "$program" >"$work/out" 2>"$work/err" ||
    status=$?
  local problem=''
  if [ "$status" -eq 124 ]; then
    problem="still running after 20 s"
  elif [ "$status" -ne "$want_status" ]; then
    problem="status $status, expected $want_status"
  elif [ -s "$work/out" ]; then
    problem="wrote to standard output"
  elif [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -q '^qel-bench: ' "$work/err"; then
    problem="standard error is not one 'qel-bench: ' line"
  elif ! grep -qF -- "$text" "$work/err"; then
    problem="standard error lacks: $text"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    sed 's/^/  | /' "$work/err"
    failures=$((failures + 1))
  else
    echo "ok   $name: $(cat "$work/err")"
  fi
}

expect "no display" 1 "no display: DISPLAY is not set"
expect "xcb named, no display" 1 "DISPLAY is not set" QT_QPA_PLATFORM=xcb
expect "unreachable display" 1 "cannot reach the X display \":$free_display\"" \
  DISPLAY=":$free_display"
expect "display name with an escape" 1 'cannot reach the X display "x\x1b[31m"' \
  DISPLAY=$'x\e[31m'
expect "wayland named, no display" 1 "WAYLAND_DISPLAY is not set" QT_QPA_PLATFORM=wayland
for platform in offscreen minimal; do
  expect "bad engine on $platform" 1 'QEL_ENGINE: unknown engine "turbo"' \
    QT_QPA_PLATFORM=$platform QEL_ENGINE=turbo
done
expect "bad engine, no display" 1 'QEL_ENGINE: unknown engine "a\x0ab"' QEL_ENGINE=$'a\nb'

# With nothing wrong the offscreen platform needs no display: the window runs
# until it is stopped.
status=0
timeout 3 env -i PATH="$PATH" HOME="$work" XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=offscreen \
  "$program" >"$work/out" 2>"$work/err" || status=$?
if [ "$status" -ne 124 ] || grep -q '^qel-bench: ' "$work/err"; then
  echo "FAIL offscreen start: status $status"
  sed 's/^/  | /' "$work/err"
  failures=$((failures + 1))
else
  echo "ok   offscreen start: running until stopped"
fi

[ "$failures" -eq 0 ]
