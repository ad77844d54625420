# SPDX-License-Identifier: MIT
# Sourced by the header tests with their arguments, CXX-COMPILER and
# INCLUDE-DIR...: sets compiler, include_dirs, include_flags and a scratch
# folder, work, removed on exit.

source "$(dirname "${BASH_SOURCE[0]}")/../packaging/check_support.sh"

usage="usage: $(basename "$0") CXX-COMPILER INCLUDE-DIR..."
compiler=${1:?$usage}
shift
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
include_dirs=("$@")
include_flags=()
for dir in "${include_dirs[@]}"; do include_flags+=(-I "$dir"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
