#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remakes docs/window.png and docs/dialog.png: installs what is missing,
# builds qel-bench (the release preset's build), then runs its end-to-end
# test, which starts the program on its own X server (Xvfb) under openbox,
# drives it with real key events and, with QEL_SCREENSHOT_DIR set, saves the
# window and the timing dialog as they appear on that screen. A missing tool
# fails here instead of skipping the test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target qel-bench

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
CI=true QEL_SCREENSHOT_DIR="$shots" \
  ctest --preset release -R '^qel_bench_end_to_end$' --output-on-failure
for picture in window.png dialog.png; do
  [ -s "$shots/$picture" ] || { echo "screenshots.sh: the test saved no $picture" >&2; exit 1; }
done
mv "$shots/window.png" "$shots/dialog.png" docs/
echo "screenshots.sh: wrote docs/window.png and docs/dialog.png"
