// SPDX-License-Identifier: MIT
// Read first by every source of the library (-include): the public API,
// declared here once with default visibility, is what a shared library built
// from the archive exports, while everything else the library defines is
// hidden (-fvisibility=hidden), so that its calls to its own routines are
// direct calls, never a trip through the dynamic linker.
#pragma once

#pragma GCC visibility push(default)
#include "qel/qel.hpp"
#pragma GCC visibility pop
