// SPDX-License-Identifier: MIT
// The QEL block cipher's public interface: blocks, the block operation and
// its inverse key, the engines, blocks as text, and the version.
#pragma once

#include "cxx20_required.hpp"
#if __cplusplus >= 202002L

#include <qel/version.hpp>  // written by the build into its own tree
#include "block.hpp"
#include "block_text.hpp"
#include "cipher.hpp"
#include "engine.hpp"

#endif  // C++20
