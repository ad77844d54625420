# SPDX-License-Identifier: MIT
# Sourced by the shell tests. require_tools TOOL...: a missing tool skips the
# test (exit code 77), or fails it under CI, where the set-up installs them
# all.
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool is not installed"
      [ -n "${CI:-}" ] && exit 1
      exit 77
    fi
  done
}
