#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The avalanche of the QEL block operation, drawn as a 128 x 128 heat map.

Over K random keys and M random blocks under each (2^10 x 2^10 pairs by
default), with one random vector a key and direction 1, each of the 128 input
bits of the blocks is flipped in turn, and the map shows for each output bit
how often it changed: 0.5 everywhere is what a good cipher gives. With --key
a second map does the same for flips of the key's bits. Prints the largest
deviation from 0.5 with its binomial standard error.

  /usr/bin/python3 examples/python/avalanche.py --out docs/avalanche
"""

import argparse
import concurrent.futures
import math
import os
import secrets
import sys
import time

import numpy as np

import qel

BITS = 128
# Row i flips bit i of a block in its byte form: byte i // 8, bit i % 8.
FLIPS = np.packbits(np.eye(BITS, dtype=np.uint8), axis=1, bitorder="little")


def count_changes(reference, flipped):
    """For (F, M, 16) results against (M, 16): how many of the M changed, per flip and output bit."""
    changed = np.unpackbits(flipped ^ reference, axis=2, bitorder="little")
    return np.add.reduce(changed, axis=1, dtype=np.uint32)


def study_key(seed, blocks_per_key, engine, key_bits):
    """The change counts of one random key: input-bit flips, and key-bit flips if asked."""
    rng = np.random.default_rng(seed)
    key, vector = bytes(rng.bytes(16)), bytes(rng.bytes(16))
    blocks = rng.integers(0, 256, size=(blocks_per_key, 16), dtype=np.uint8)
    reference = qel.cipher_blocks(blocks, key, vector, 1, engine=engine)
    # All 128 flipped copies of the M blocks under the key in one batch.
    flipped_blocks = (blocks[np.newaxis, :, :] ^ FLIPS[:, np.newaxis, :]).reshape(-1, 16)
    flipped = qel.cipher_blocks(flipped_blocks, key, vector, 1, engine=engine)
    message_counts = count_changes(reference, flipped.reshape(BITS, blocks_per_key, 16))
    key_counts = None
    if key_bits:
        key_array = np.frombuffer(key, np.uint8)
        under_flipped_keys = np.empty((BITS, blocks_per_key, 16), np.uint8)
        for bit in range(BITS):
            qel.cipher_blocks(blocks, (key_array ^ FLIPS[bit]).tobytes(), vector, 1,
                              engine=engine, out=under_flipped_keys[bit])
        key_counts = count_changes(reference, under_flipped_keys)
    return message_counts, key_counts


def largest_deviation(probabilities, pairs):
    """(deviation, input bit, output bit, standard error) of the cell farthest from 0.5."""
    deviation = np.abs(probabilities - 0.5)
    row, column = np.unravel_index(np.argmax(deviation), deviation.shape)
    return deviation[row, column], row, column, 0.5 / math.sqrt(pairs)


def report(name, probabilities, pairs):
    deviation, row, column, error = largest_deviation(probabilities, pairs)
    print(f"{name}: mean change probability {probabilities.mean():.5f}; largest deviation "
          f"from 0.5: {deviation:.5f} at flipped bit {row} -> output bit {column} "
          f"(binomial standard error {error:.5f}: {deviation / error:.1f} standard errors, "
          f"the largest of {probabilities.size} cells)")


def draw(probabilities, flipped_what, title, stem):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    spread = max(float(np.abs(probabilities - 0.5).max()), 1e-6)
    figure, axes = plt.subplots(figsize=(7.2, 6.0), layout="constrained")
    image = axes.imshow(probabilities, cmap="RdBu_r", vmin=0.5 - spread, vmax=0.5 + spread,
                        origin="lower", interpolation="nearest", extent=(-0.5, 127.5, -0.5, 127.5))
    axes.set_xlabel("output bit")
    axes.set_ylabel(f"flipped {flipped_what} bit")
    axes.set_xticks(range(0, BITS + 1, 16))
    axes.set_yticks(range(0, BITS + 1, 16))
    axes.set_title(title)
    bar = figure.colorbar(image, ax=axes)
    bar.set_label("probability that the output bit changes (centred on 0.5)")
    paths = [f"{stem}.png", f"{stem}.svg"]
    for path in paths:
        figure.savefig(path, dpi=100, metadata={"Date": None} if path.endswith(".svg") else None)
    plt.close(figure)
    return paths


def split_pairs(pairs):
    """K keys x M blocks, K·M <= pairs, both near the square root."""
    keys = max(1, math.isqrt(pairs))
    return keys, max(1, pairs // keys)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pairs", type=int, default=1 << 20,
                        help="key and block pairs, K·M (default 2^20: 2^10 keys x 2^10 blocks)")
    parser.add_argument("--key", action="store_true",
                        help="also draw the map of flips of the key's bits")
    parser.add_argument("--out", default="avalanche",
                        help="the pictures' path without extension (default avalanche): "
                             "STEM.png and STEM.svg, STEM-key.png and STEM-key.svg with --key")
    parser.add_argument("--data", help="also save the maps' probabilities to this .npz file")
    parser.add_argument("--engine", help="an engine from qel.engines() (default: the active one)")
    parser.add_argument("--seed", type=int, help="the random seed (default: a fresh one, printed)")
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)),
                        help="threads to share the keys (default: the CPUs this process may use)")
    arguments = parser.parse_args(argv)
    if arguments.pairs < 1:
        parser.error(f"--pairs: needs a positive count, not {arguments.pairs}")
    if arguments.threads < 1:
        parser.error(f"--threads: needs a positive count, not {arguments.threads}")
    runnable = [engine.name for engine in qel.engines() if engine.supported]
    if arguments.engine is not None and arguments.engine not in runnable:
        parser.error(f"--engine: {arguments.engine!r} is not an engine this CPU runs "
                     f"({', '.join(runnable)})")
    return arguments


def main(argv):
    arguments = parse_arguments(argv)
    keys, blocks_per_key = split_pairs(arguments.pairs)
    pairs = keys * blocks_per_key
    seed = arguments.seed if arguments.seed is not None else secrets.randbits(64)
    engine = arguments.engine or qel.active_engine()
    key_seeds = np.random.SeedSequence(seed).spawn(keys)

    started = time.monotonic()
    message_counts = np.zeros((BITS, BITS), np.int64)
    key_counts = np.zeros((BITS, BITS), np.int64)
    with concurrent.futures.ThreadPoolExecutor(arguments.threads) as pool:
        for counts, counts_of_keys in pool.map(
                lambda key_seed: study_key(key_seed, blocks_per_key, engine, arguments.key),
                key_seeds):
            message_counts += counts
            if counts_of_keys is not None:
                key_counts += counts_of_keys
    seconds = time.monotonic() - started

    encryptions = pairs * (1 + BITS * (2 if arguments.key else 1))
    print(f"{pairs} pairs ({keys} keys x {blocks_per_key} blocks), seed {seed}, engine {engine}, "
          f"{arguments.threads} threads: {encryptions} encryptions in {seconds:.1f} s")
    maps = {"message": message_counts / pairs}
    if arguments.key:
        maps["key"] = key_counts / pairs
    written = []
    for name, probabilities in maps.items():
        report(f"{name} bits", probabilities, pairs)
        stem = arguments.out if name == "message" else f"{arguments.out}-key"
        title = (f"QEL avalanche, flips of the {name}'s bits\n"
                 f"{keys} keys x {blocks_per_key} blocks, direction 1")
        written += draw(probabilities, name, title, stem)
    if arguments.data:
        np.savez(arguments.data, **maps)
        written.append(arguments.data)
    print("wrote " + ", ".join(written))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
