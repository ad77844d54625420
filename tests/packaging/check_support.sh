# SPDX-License-Identifier: MIT
# Shared by the checks in this folder, which source it.

source "$(dirname "${BASH_SOURCE[0]}")/../require_tools.sh"

# fail MESSAGE: reports one fault and lets the check go on to find the others.
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# finish SUMMARY: exit code 1 after any fault, else the summary.
finish() {
  [ "$failures" -eq 0 ] || exit 1
  echo "$1"
}
