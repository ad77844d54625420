#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Batch speed from Python against CipherBlocks in C++, in ns per block.

Alternates processes: a Python process timing qel.cipher_blocks on N random
blocks under one random key and vector, then 'qel speed --mode independent'
on as many blocks on the same engine, round after round; each side's figure
is the median over the rounds of each process's median run, and the ratio
is also given as the median of the rounds' own ratios, which a load that
drifts between rounds moves less.

  /usr/bin/python3 examples/python/batch_speed.py --qel build/release/cli/qel
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

import qel


def time_python_batches(blocks, runs, engine):
    """The median ns per block of runs timed cipher_blocks calls, after a warm-up."""
    rng = np.random.default_rng()
    data = rng.integers(0, 256, size=(blocks, 16), dtype=np.uint8)
    key, vector = rng.bytes(16), rng.bytes(16)
    out = np.empty_like(data)
    warm_up_end = time.perf_counter_ns() + 250_000_000
    while time.perf_counter_ns() < warm_up_end:
        qel.cipher_blocks(data, key, vector, 1, engine=engine, out=out)
    times = []
    for _ in range(runs):
        started = time.perf_counter_ns()
        qel.cipher_blocks(data, key, vector, 1, engine=engine, out=out)
        times.append(time.perf_counter_ns() - started)
    return statistics.median(times) / blocks


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--qel", default="qel", help="the qel program (default: qel on PATH)")
    parser.add_argument("--blocks", type=int, default=100_000, help="blocks a call (default 10^5)")
    parser.add_argument("--runs", type=int, default=11, help="timed calls a process (default 11)")
    parser.add_argument("--rounds", type=int, default=11,
                        help="pairs of processes (default 11)")
    parser.add_argument("--engine", help="the engine both sides use (default: the active one)")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    arguments = parser.parse_args(argv)
    if min(arguments.blocks, arguments.runs, arguments.rounds) < 1:
        parser.error("--blocks, --runs and --rounds need positive counts")
    engine = arguments.engine or qel.active_engine()
    if engine not in [row.name for row in qel.engines() if row.supported]:
        parser.error(f"--engine: {engine!r} is not an engine this CPU runs")
    if arguments.inner:
        print(time_python_batches(arguments.blocks, arguments.runs, engine))
        return 0

    python_side, cpp_side = [], []
    for _ in range(arguments.rounds):
        inner = subprocess.run(
            [sys.executable, os.path.abspath(__file__), "--inner", "--blocks",
             str(arguments.blocks), "--runs", str(arguments.runs), "--engine", engine],
            check=True, capture_output=True, text=True)
        python_side.append(float(inner.stdout))
        record = json.loads(subprocess.run(
            [arguments.qel, "speed", "--mode", "independent", "--impl", engine, "--blocks",
             str(arguments.blocks), "--runs", str(arguments.runs), "--json"],
            check=True, capture_output=True, text=True).stdout)
        cpp_side.append(record["implementations"][0]["ns_per_block"]["median"])
    python_median, cpp_median = statistics.median(python_side), statistics.median(cpp_side)
    round_ratios = [p / c for p, c in zip(python_side, cpp_side)]
    print(f"{arguments.blocks} blocks a call, engine {engine}, {arguments.rounds} rounds of "
          f"{arguments.runs} runs")
    print(f"  qel.cipher_blocks from Python: {python_median:7.1f} ns per block "
          f"(rounds: {', '.join(f'{t:.1f}' for t in python_side)})")
    print(f"  CipherBlocks in C++:          {cpp_median:7.1f} ns per block "
          f"(rounds: {', '.join(f'{t:.1f}' for t in cpp_side)})")
    print(f"  Python / C++: {python_median / cpp_median:.3f} of the medians, "
          f"{statistics.median(round_ratios):.3f} the median of the rounds' ratios")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
