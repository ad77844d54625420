#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# qel-bench where no window can be shown: without a display, with a display
# that cannot be reached, with a platform no installed Qt plugin provides,
# and with a bad QEL_ENGINE on the offscreen and minimal platforms, it says so
# in one "qel-bench: " line on standard error and exits 1 at once, without a
# message box nobody could close and before Qt could abort. Platform names
# are read as Qt reads them: in any case, from a ';' list tried in turn. On
# the offscreen platform, with nothing wrong, it starts.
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
expect "xcb in capitals, no display" 1 "DISPLAY is not set" QT_QPA_PLATFORM=XCB
expect "wayland in capitals, no display" 1 "WAYLAND_DISPLAY is not set" QT_QPA_PLATFORM=Wayland
expect "xcb among empty entries and options" 1 "DISPLAY is not set" "QT_QPA_PLATFORM=;:Xcb:;"
expect "unknown platform" 1 'QT_QPA_PLATFORM: no Qt platform plugin "bogus" is installed' \
  QT_QPA_PLATFORM=bogus
expect "unknown platforms, each tried" 1 'no Qt platform plugin "bogus" is installed' \
  "QT_QPA_PLATFORM=bogus;other"
expect "unknown platform before xcb, no display" 1 'no Qt platform plugin "bogus"' \
  "QT_QPA_PLATFORM=bogus;xcb"
expect "unknown platform with an escape" 1 'no Qt platform plugin "x\x1b[31m"' \
  QT_QPA_PLATFORM=$'x\e[31m'
expect "no platform named" 1 'QT_QPA_PLATFORM: ";" names no platform' "QT_QPA_PLATFORM=;"
for platform in offscreen minimal; do
  expect "bad engine on $platform" 1 'QEL_ENGINE: unknown engine "turbo"' \
    QT_QPA_PLATFORM=$platform QEL_ENGINE=turbo
done
expect "bad engine, no display" 1 'QEL_ENGINE: unknown engine "a\x0ab"' QEL_ENGINE=$'a\nb'

# --help and --version print to standard output and end with 0, without a
# display and whatever else is wrong; any other argument is ignored.
for case in "--help:^usage: qel-bench " "--version:^qel-bench [0-9]" "--bogus --version:^qel-bench [0-9]"; do
  args=${case%%:*} pattern=${case#*:} status=0
  # shellcheck disable=SC2086
  timeout 20 env -i PATH="$PATH" HOME="$work" QEL_ENGINE=turbo "$program" $args \
    >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -ne 0 ] || [ -s "$work/err" ] || ! head -n 1 "$work/out" | grep -q -- "$pattern"; then
    echo "FAIL $args without a display: status $status"
    sed 's/^/  | /' "$work/out" "$work/err"
    failures=$((failures + 1))
  else
    echo "ok   $args without a display: $(head -n 1 "$work/out")"
  fi
done
status=0
timeout 20 env -i PATH="$PATH" HOME="$work" "$program" --help >/dev/full 2>"$work/err" || status=$?
if [ "$status" -ne 1 ]; then
  echo "FAIL --help into a full device: status $status, expected 1"
  failures=$((failures + 1))
else
  echo "ok   --help into a full device: status 1"
fi

# With nothing wrong the offscreen platform needs no display, however it is
# named: the window runs until it is stopped.
for platform in offscreen OffScreen "bogus;offscreen"; do
  status=0
  timeout 3 env -i PATH="$PATH" HOME="$work" XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM="$platform" \
    "$program" >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -ne 124 ] || grep -q '^qel-bench: ' "$work/err"; then
    echo "FAIL start on \"$platform\": status $status"
    sed 's/^/  | /' "$work/err"
    failures=$((failures + 1))
  else
    echo "ok   start on \"$platform\": running until stopped"
  fi
done

[ "$failures" -eq 0 ]
