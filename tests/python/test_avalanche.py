# SPDX-License-Identifier: MIT
"""examples/python/avalanche.py on a few thousand pairs: its pictures, its
maps and its report."""

import os
import re
import subprocess
import sys

import numpy as np

SCRIPT = os.path.join(os.environ["QEL_SOURCE_DIR"], "examples", "python", "avalanche.py")


def run(tmp_path, *arguments):
    return subprocess.run([sys.executable, SCRIPT, "--out", str(tmp_path / "map"), *arguments],
                          check=False, capture_output=True, text=True)


def test_maps_pictures_and_report(tmp_path):
    done = run(tmp_path, "--pairs", "4096", "--key", "--seed", "5", "--threads", "2",
               "--data", str(tmp_path / "maps.npz"))
    assert done.returncode == 0, done.stderr
    assert "4096 pairs (64 keys x 64 blocks), seed 5" in done.stdout
    for name in ["message", "key"]:
        line = re.search(rf"^{name} bits: mean change probability (\S+); largest deviation from "
                         r"0\.5: (\S+) at flipped bit (\d+) -> output bit (\d+) \(binomial "
                         r"standard error (\S+): (\S+) standard errors", done.stdout, re.M)
        assert line, done.stdout
        mean, deviation, _, _, error, errors = map(float, line.groups())
        assert abs(mean - 0.5) < 0.01 and 0 < deviation < 0.1
        assert error == 0.5 / 64 or abs(error - 0.5 / 64) < 1e-5
        assert 1 < errors < 8

    with np.load(tmp_path / "maps.npz") as maps:
        assert sorted(maps.files) == ["key", "message"]
        for probabilities in (maps["message"], maps["key"]):
            assert probabilities.shape == (128, 128)
            assert ((probabilities > 0.35) & (probabilities < 0.65)).all()

    for stem in ["map", "map-key"]:
        png = (tmp_path / f"{stem}.png").read_bytes()
        assert png.startswith(b"\x89PNG\r\n\x1a\n")
        width, height = int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")
        assert width > 400 and height > 400
        svg = (tmp_path / f"{stem}.svg").read_text()
        assert "<svg" in svg and "output bit" in svg


def test_same_seed_same_maps(tmp_path):
    for data in ["a.npz", "b.npz"]:
        done = run(tmp_path, "--pairs", "300", "--seed", "9", "--data", str(tmp_path / data))
        assert done.returncode == 0, done.stderr
        assert "289 pairs (17 keys x 17 blocks)" in done.stdout
    with np.load(tmp_path / "a.npz") as first, np.load(tmp_path / "b.npz") as second:
        assert np.array_equal(first["message"], second["message"])


def test_bad_arguments(tmp_path):
    for arguments, words in [(["--pairs", "0"], "--pairs"), (["--engine", "fast"], "--engine"),
                             (["--threads", "0"], "--threads")]:
        done = run(tmp_path, *arguments)
        assert done.returncode == 2 and words in done.stderr, done.stderr
    assert not list(tmp_path.iterdir())
