# SPDX-License-Identifier: MIT
"""The QEL block cipher from Python.

Blocks, keys and vectors are 16-byte bytes-like objects in the library's
byte order: the 128-bit number little-endian (block_from_int and
block_to_int convert). cipher_blocks works on many blocks at once, from and
into numpy arrays, with the GIL released. QEL is a raw 128-bit block
transform with no mode of operation and no integrity: it is not meant to
protect real data.
"""

import collections
import warnings

from . import _qel
from ._qel import (
    __version__,
    active_engine,
    block_from_int,
    block_to_int,
    cipher_block,
    default_engine,
    inverse_key,
    wipe,
)

__all__ = [
    "Engine",
    "__version__",
    "active_engine",
    "block_from_int",
    "block_to_int",
    "cipher_block",
    "cipher_blocks",
    "default_engine",
    "engines",
    "inverse_key",
    "wipe",
]

# The programs refuse a QEL_ENGINE they cannot honour; an importer is told,
# and goes on with the default engine.
if _qel.engine_environment_error():
    warnings.warn(f"{_qel.engine_environment_error()}; qel uses {_qel.active_engine()}",
                  RuntimeWarning, stacklevel=2)

Engine = collections.namedtuple("Engine", "name constant_time supported")
Engine.__doc__ = "A row of the engine table: its name, whether it runs in constant time, " \
    "whether this CPU runs it."


def engines():
    """Every engine of this build as Engine rows, in table (priority) order."""
    return [Engine(*row) for row in _qel.engines()]


def cipher_blocks(blocks, key, vector, direction, *, engine=None, out=None):
    """The block operation on every 16-byte block of blocks under one key and vector.

    blocks: a C-contiguous buffer of 16*n bytes (format B, b or c), such as a
    numpy uint8 array of shape (n, 16) or (16*n,), bytes, bytearray or
    memoryview. Returns a new (n, 16) uint8 array, or fills and returns out
    (writable uint8, 16*n bytes; blocks itself, or a buffer that does not
    overlap it). engine: a name from engines(), for this call only; by
    default the active engine. Needs numpy.
    """
    try:
        import numpy  # noqa: F401  (the results are numpy arrays)
    except ImportError as error:
        raise ImportError(
            "qel.cipher_blocks needs numpy: install the Debian package python3-numpy") from error
    return _qel.cipher_blocks(blocks, key, vector, direction, engine, out)
