// The QEL block cipher: everything the window, the command line and the
// benchmarks use.
#pragma once

#include "benchmark_run.hpp"
#include "block.hpp"
#include "block_text.hpp"
#include "cipher.hpp"
#include "dlm.hpp"
#include "dlm_field.hpp"
#include "engine.hpp"
#include "mod_mersenne.hpp"
#include "random.hpp"
