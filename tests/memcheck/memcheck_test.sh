#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the constant-time engines' probe under valgrind's memcheck: every
# "conditional jump or move depends on uninitialised value(s)" or "use of
# uninitialised value" is an error and fails the test.
# Exit code 77: valgrind, or the probe, is missing (the test is skipped);
# under CI that is a failure, since the set-up installs valgrind.
set -euo pipefail
source "$(dirname "$0")/../require_tools.sh"

probe=${1:-}
if [ -z "$probe" ]; then
  echo "the probe was not built: valgrind/memcheck.h was not found when the build was configured"
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
require_tools valgrind
exec valgrind --quiet --error-exitcode=1 "$probe"
