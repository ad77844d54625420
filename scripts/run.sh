#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Opens the benchmark window: installs what is missing, builds the program
# when needed (build/run), then runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are empty and QT_QPA_PLATFORM is unset); start a desktop session or an X server first" >&2
  exit 1
fi

scripts/install-deps.sh

build=build/run
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQEL_BUILD_APP=ON -DQEL_BUILD_BENCH=OFF -DQEL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target qel-bench
exec "$build/app/qel-bench"
