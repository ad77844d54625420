#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library exports exactly what the Debian symbols file lists: the qel_*
# functions under the version node QEL_0, and the node itself.
#   symbols_test.sh LIBRARY SYMBOLS-FILE
set -euo pipefail
library=${1:?usage: symbols_test.sh LIBRARY SYMBOLS-FILE}
symbols=${2:?usage: symbols_test.sh LIBRARY SYMBOLS-FILE}
command -v nm >/dev/null || { echo "no nm"; exit 77; }
exported=$(nm -D --defined-only "$library" | awk '{ sub(/@@/, "@", $3); print ($2 == "A" ? $3 "@" $3 : $3) }' | sort)
listed=$(sed -n 's/^ \([^ ]*\) .*/\1/p' "$symbols" | sort)
if [ "$exported" != "$listed" ]; then
  echo "FAIL: the exported symbols differ from $symbols (< exported, > listed):"
  diff <(echo "$exported") <(echo "$listed") | grep '^[<>]'
  exit 1
fi
bad=$(nm -D --defined-only "$library" | awk '$2 != "A" && $3 !~ /^qel_[a-z_]+@@QEL_0$/')
[ -z "$bad" ] || { echo "FAIL: exported outside qel_*@@QEL_0: $bad"; exit 1; }
echo "$(wc -l <<<"$exported") symbols, as listed"
