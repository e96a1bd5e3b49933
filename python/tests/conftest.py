"""Fixtures of the module's tests: the tool of the same build, the samples, and
small pictures."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "samples"


@pytest.fixture(scope="session")
def bmpf():
    """Runs the build's tool; returns the completed process."""
    tool = pathlib.Path(os.environ.get("BMPF_BIN_DIR", ROOT / "build/default/bin")) / "bmpf"
    if not tool.exists():
        pytest.skip(f"{tool} is not built")

    def run(*args, check=True):
        done = subprocess.run([str(tool), *map(str, args)], capture_output=True, text=True)
        if check and done.returncode != 0:
            raise AssertionError(f"bmpf {' '.join(map(str, args))}: {done.stderr}")
        return done

    return run


@pytest.fixture(scope="session")
def samples():
    return SAMPLES


def picture(height, width, colours, alpha=False, seed=7):
    """A picture of `colours` random colours (so that a palette of that many
    holds it exactly), with alpha 0 or 255 in about a third of the pixels."""
    rng = np.random.default_rng(seed)
    palette = rng.integers(0, 256, (colours, 3), dtype=np.uint8)
    pixels = palette[rng.integers(0, colours, (height, width))]
    if alpha:
        opacity = np.where(rng.random((height, width)) < 0.3, 0, 255).astype(np.uint8)
        pixels = np.dstack([pixels, opacity])
    return pixels
