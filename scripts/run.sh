#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Opens the benchmark window: installs what is missing, builds the program
# when needed (the release preset's build, build/release), then runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are empty and QT_QPA_PLATFORM is unset); start a desktop session or an X server first" >&2
  exit 1
fi

scripts/install-deps.sh

[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build --preset release --target qel-bench
exec build/release/app/qel-bench
