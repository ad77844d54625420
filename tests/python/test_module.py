# SPDX-License-Identifier: MIT
"""The package qel: known answers on every engine, batches against single
blocks, bad arguments, the inverse key, wipes and the GIL."""

import collections
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import qel

KAT_FILE = os.environ["QEL_CIPHER_KAT_FILE"]
RUNNABLE = [engine.name for engine in qel.engines() if engine.supported]


def read_known_answers():
    """(direction, key, vector, message, out) rows, blocks as bytes."""
    rows = []
    with open(KAT_FILE, encoding="ascii") as file:
        for line in file:
            if not line.strip() or line.startswith("#"):
                continue
            direction, *blocks = line.rstrip("\n").split("\t")
            rows.append((int(direction), *(qel.block_from_int(int(b, 16)) for b in blocks)))
    assert len(rows) >= 24
    return rows


KNOWN_ANSWERS = read_known_answers()


def random_bytes(count, seed):
    return np.random.default_rng(seed).integers(0, 256, size=count, dtype=np.uint8)


# The single-block form runs on the active engine: each engine in a process of
# its own, chosen by QEL_ENGINE.
SINGLE_CHECK = """
import sys, qel
engine, kat_file = sys.argv[1:]
assert qel.active_engine() == engine, qel.active_engine()
for number, line in enumerate(open(kat_file), 1):
    if not line.strip() or line.startswith("#"):
        continue
    direction, *blocks = line.rstrip("\\n").split("\\t")
    key, vector, message, out = (qel.block_from_int(int(b, 16)) for b in blocks)
    assert qel.cipher_block(message, key, vector, int(direction)) == out, number
"""


@pytest.mark.parametrize("engine", RUNNABLE)
def test_known_answers_single(engine):
    env = dict(os.environ, QEL_ENGINE=engine)
    subprocess.run([sys.executable, "-W", "error", "-c", SINGLE_CHECK, engine, KAT_FILE], env=env,
                   check=True)


def test_bad_engine_environment_is_told_at_import():
    env = dict(os.environ, QEL_ENGINE="fast\n")
    done = subprocess.run(
        [sys.executable, "-c", "import qel; print(qel.active_engine() == qel.default_engine())"],
        env=env, check=True, capture_output=True, text=True)
    assert done.stdout.strip() == "True"
    assert "RuntimeWarning: QEL_ENGINE" in done.stderr and '"fast\\x0a"' in done.stderr, \
        done.stderr


@pytest.mark.parametrize("engine", RUNNABLE)
def test_known_answers_batched(engine):
    groups = collections.defaultdict(list)
    for direction, key, vector, message, out in KNOWN_ANSWERS:
        groups[direction, key, vector].append((message, out))
    for (direction, key, vector), pairs in groups.items():
        messages = b"".join(message for message, _ in pairs)
        result = qel.cipher_blocks(messages, key, vector, direction, engine=engine)
        assert result.tobytes() == b"".join(out for _, out in pairs)
    assert qel.active_engine() == qel.default_engine() or "QEL_ENGINE" in os.environ


def test_engine_table():
    rows = qel.engines()
    assert rows and all(isinstance(row, qel.Engine) for row in rows)
    assert rows[0]._fields == ("name", "constant_time", "supported")
    assert "reference" in [row.name for row in rows]
    assert qel.default_engine() == RUNNABLE[0]
    assert qel.active_engine() in RUNNABLE
    assert isinstance(qel.__version__, str) and qel.__version__.count(".") == 2


# Batch sizes around the binding's 256-block chunks.
@pytest.mark.parametrize("count", [0, 1, 255, 256, 257, 1000])
@pytest.mark.parametrize("direction", [0, 1])
def test_batch_matches_single_blocks(count, direction):
    data = random_bytes(16 * count + 32, count)
    key, vector, flat = bytes(data[:16]), bytes(data[16:32]), data[32:]
    expected = b"".join(qel.cipher_block(bytes(flat[i:i + 16]), key, vector, direction)
                        for i in range(0, flat.size, 16))
    shapes = {
        "(n, 16) uint8": flat.reshape(count, 16),
        "(16n,) uint8": flat,
        "int8": flat.view(np.int8),
        "bytes": flat.tobytes(),
        "bytearray": bytearray(flat.tobytes()),
        "memoryview c": memoryview(flat.tobytes()).cast("c"),
        "numpy slice of rows": np.concatenate([flat, flat]).reshape(2 * count, 16)[count:],
    }
    for name, blocks in shapes.items():
        result = qel.cipher_blocks(blocks, key, vector, direction)
        assert result.shape == (count, 16) and result.dtype == np.uint8, name
        assert result.tobytes() == expected, name

    for engine in RUNNABLE[:2]:
        out = np.zeros(16 * count, np.uint8)
        assert qel.cipher_blocks(flat, key, vector, direction, engine=engine, out=out) is out
        assert out.tobytes() == expected
    # Directions as numpy computes them.
    assert qel.cipher_blocks(flat, key, vector, np.int64(direction)).tobytes() == expected
    in_place = flat.copy().reshape(count, 16)
    assert qel.cipher_blocks(in_place, key, vector, direction, out=in_place) is in_place
    assert in_place.tobytes() == expected
    into_bytearray = bytearray(16 * count)
    qel.cipher_blocks(flat, key, vector, direction, out=into_bytearray)
    assert bytes(into_bytearray) == expected


def test_inverse_key_round_trip():
    data = random_bytes(16 * 300, 7)
    blocks = data[32:].reshape(-1, 16)
    for seed in range(8):
        key = bytes(random_bytes(16, seed + 100))
        vector = bytes(data[:16])
        inverse = qel.inverse_key(key)
        assert qel.inverse_key(inverse) == key
        encrypted = qel.cipher_blocks(blocks, key, vector, 1)
        assert not np.array_equal(encrypted, blocks)
        assert np.array_equal(qel.cipher_blocks(encrypted, inverse, vector, 0), blocks)
        decrypted_first = qel.cipher_blocks(blocks, inverse, vector, 0)
        assert np.array_equal(qel.cipher_blocks(decrypted_first, key, vector, 1), blocks)


def test_block_and_int():
    assert qel.block_from_int(1) == b"\x01" + bytes(15)
    assert qel.block_from_int(2**127) == bytes(15) + b"\x80"
    for n in [0, 1, 0x1234, 2**64 - 1, 2**64, 2**127 - 1, 2**128 - 1,
              0x2319ABCDD98D0DBB80806F3994B84956]:
        assert qel.block_to_int(qel.block_from_int(n)) == n
        assert qel.block_from_int(n) == n.to_bytes(16, "little")
    assert qel.block_from_int(np.uint64(5)) == qel.block_from_int(5)
    assert qel.block_to_int(np.arange(16, dtype=np.uint8)) == int.from_bytes(bytes(range(16)),
                                                                             "little")


def test_wipe():
    secret = bytearray(b"\x5a" * 16)
    qel.wipe(secret)
    assert secret == bytearray(16)
    array = np.full((4, 16), 0xA5, np.uint8)
    qel.wipe(array)
    assert not array.any()
    words = np.full(8, 7, np.uint64)
    qel.wipe(words)
    assert not words.any()


KEY = bytes(range(1, 17))
ZERO = bytes(16)
THREE = np.zeros((3, 16), np.uint8)

BAD_CALLS = [
    # (what, call, exception, words the message holds)
    ("short block", lambda: qel.cipher_block(b"x" * 15, KEY, ZERO, 1), ValueError,
     ["block", "16 bytes", "15"]),
    ("long key", lambda: qel.cipher_block(ZERO, KEY + b"x", ZERO, 1), ValueError, ["key", "17"]),
    ("str vector", lambda: qel.cipher_block(ZERO, KEY, "0" * 16, 1), TypeError, ["vector", "str"]),
    ("list key", lambda: qel.cipher_blocks(THREE, list(KEY), ZERO, 1), TypeError, ["key", "list"]),
    ("direction 2", lambda: qel.cipher_block(ZERO, KEY, ZERO, 2), ValueError, ["direction", "2"]),
    ("direction -1", lambda: qel.cipher_blocks(THREE, KEY, ZERO, -1), ValueError, ["direction"]),
    ("direction text", lambda: qel.cipher_blocks(THREE, KEY, ZERO, "1"), TypeError,
     ["direction", "str"]),
    ("direction float", lambda: qel.cipher_block(ZERO, KEY, ZERO, 1.0), TypeError,
     ["direction", "float"]),
    ("huge direction", lambda: qel.cipher_block(ZERO, KEY, ZERO, 2**70), ValueError,
     ["direction"]),
    ("float64 blocks", lambda: qel.cipher_blocks(np.zeros(6), KEY, ZERO, 1), TypeError,
     ["blocks", "float64"]),
    ("uint16 blocks", lambda: qel.cipher_blocks(np.zeros(24, np.uint16), KEY, ZERO, 1), TypeError,
     ["blocks", "uint16"]),
    ("int blocks", lambda: qel.cipher_blocks(5, KEY, ZERO, 1), TypeError, ["blocks", "int"]),
    ("ragged blocks", lambda: qel.cipher_blocks(bytes(33), KEY, ZERO, 1), ValueError,
     ["blocks", "33", "16-byte"]),
    ("strided blocks", lambda: qel.cipher_blocks(np.zeros((3, 32), np.uint8)[:, :16], KEY, ZERO,
                                                 1), ValueError, ["blocks", "C-contiguous"]),
    ("unknown engine", lambda: qel.cipher_blocks(THREE, KEY, ZERO, 1, engine="fast"), ValueError,
     ["engine", "'fast'", "reference"]),
    *[(f"unsupported engine {name}",
       lambda name=name: qel.cipher_blocks(THREE, KEY, ZERO, 1, engine=name), ValueError,
       ["engine", name, "does not run here"])
      for name in [row.name for row in qel.engines() if not row.supported][:1]],
    ("engine number", lambda: qel.cipher_blocks(THREE, KEY, ZERO, 1, engine=0), TypeError,
     ["engine", "int"]),
    ("engine positional", lambda: qel.cipher_blocks(THREE, KEY, ZERO, 1, "reference"), TypeError,
     ["positional"]),
    ("key without inverse", lambda: qel.inverse_key(ZERO), ValueError, ["key", "no inverse"]),
    ("all-ones key", lambda: qel.inverse_key(b"\xff" * 16), ValueError, ["key", "no inverse"]),
    ("negative int", lambda: qel.block_from_int(-1), ValueError, ["n", "2**128"]),
    ("int too large", lambda: qel.block_from_int(2**128), ValueError, ["n", "2**128"]),
    ("float int", lambda: qel.block_from_int(1.0), TypeError, ["n", "float"]),
    ("short block to int", lambda: qel.block_to_int(b"\x01"), ValueError, ["b", "16 bytes"]),
    ("wipe bytes", lambda: qel.wipe(b"secret"), TypeError, ["buffer", "bytes", "bytearray"]),
    ("wipe str", lambda: qel.wipe("secret"), TypeError, ["buffer", "str"]),
    ("wipe read-only", lambda: qel.wipe(memoryview(bytearray(4)).toreadonly()), TypeError,
     ["buffer", "read-only"]),
]


@pytest.mark.parametrize("call, error, words", [case[1:] for case in BAD_CALLS],
                         ids=[case[0] for case in BAD_CALLS])
def test_bad_arguments(call, error, words):
    with pytest.raises(error) as raised:
        call()
    for word in words:
        assert word in str(raised.value)


def bad_out_cases():
    blocks = random_bytes(48, 1)
    overlapping = np.zeros(64, np.uint8)
    read_only = np.zeros(48, np.uint8)
    read_only.flags.writeable = False
    return [
        # (what, blocks, out, key, exception, words)
        ("out too small", blocks, np.zeros(32, np.uint8), KEY, ValueError, ["out", "32", "48"]),
        ("out bytes", blocks, bytes(48), KEY, TypeError, ["out", "read-only"]),
        ("out read-only array", blocks, read_only, KEY, TypeError, ["out", "read-only"]),
        ("out int8", blocks, np.zeros(48, np.int8), KEY, TypeError, ["out", "uint8", "int8"]),
        ("out strided", blocks, np.zeros((3, 32), np.uint8)[:, :16], KEY, ValueError,
         ["out", "C-contiguous"]),
        ("out overlaps blocks", overlapping[:48], overlapping[16:], KEY, ValueError,
         ["out", "overlaps"]),
        ("out fine, key bad", blocks, np.zeros(48, np.uint8), KEY[:8], ValueError, ["key"]),
        ("out fine, engine bad", blocks, np.zeros(48, np.uint8), KEY, ValueError, ["engine"]),
    ]


@pytest.mark.parametrize("case", bad_out_cases(), ids=lambda case: case[0])
def test_bad_out_is_left_as_it_was(case):
    what, blocks, out, key, error, words = case
    engine = "none such" if "engine bad" in what else None
    before = bytes(out)
    with pytest.raises(error) as raised:
        qel.cipher_blocks(blocks, key, ZERO, 1, engine=engine, out=out)
    for word in words:
        assert word in str(raised.value)
    assert bytes(out) == before


def test_engine_argument_changes_nothing_process_wide():
    active = qel.active_engine()
    for engine in RUNNABLE:
        qel.cipher_blocks(THREE, KEY, ZERO, 1, engine=engine)
        assert qel.active_engine() == active


def test_batch_releases_the_gil():
    # A second thread watches out while the batch fills it, a chunk at a time:
    # it sees the first block written and the last not yet only if it ran
    # during the call, which it can only do while the call has let go of the
    # GIL.
    count = 1 << 20
    blocks = random_bytes(16 * count, 3).reshape(count, 16)
    out = np.zeros_like(blocks)
    seen_partly_done = threading.Event()
    finished = threading.Event()

    def watch():
        while not finished.is_set():
            if out[0].any() and not out[-1].any():
                seen_partly_done.set()
                return

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        qel.cipher_blocks(blocks, KEY, bytes(range(16)), 1, out=out)
    finally:
        finished.set()
        watcher.join()
    assert out[-1].any()
    assert seen_partly_done.is_set()


def test_without_numpy():
    script = """
import sys
sys.modules["numpy"] = None  # import numpy fails from here on
import qel
assert len(qel.cipher_block(bytes(16), bytes(range(16)), bytes(16), 1)) == 16
assert qel.engines()
try:
    qel.cipher_blocks(bytes(16), bytes(range(16)), bytes(16), 1)
except ImportError as error:
    assert "python3-numpy" in str(error), error
else:
    raise AssertionError("cipher_blocks ran without numpy")
"""
    subprocess.run([sys.executable, "-c", script], check=True)
