#!/usr/bin/env python3
"""Pillow's RGBA load of the files bmpf_bench_rgba measures, for its table:
Image.open(path).convert("RGBA") (which loads the pixels), median of the runs,
and the growth of the resident high-water mark over one load in a fresh
process.

    bmpf_bench_rgba --keep DIR ...; /usr/bin/python3 bench/rgba_pillow.py DIR [RUNS]
"""
import os
import statistics
import subprocess
import sys
import time

from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def load(path):
    with Image.open(path) as image:
        return image.convert("RGBA")


def peak_mib(path):
    # The high-water mark of the process's own memory (VmHWM), not getrusage's,
    # which a process started by another keeps from that one.
    code = (
        "import re, sys\n"
        "from PIL import Image\n"
        "Image.MAX_IMAGE_PIXELS = None\n"
        "hwm = lambda: int(re.search(r'VmHWM:\\s+(\\d+)', open('/proc/self/status').read())[1])\n"
        "before = hwm()\n"
        "with Image.open(sys.argv[1]) as image: rgba = image.convert('RGBA')\n"
        "print(hwm() - before)\n"
    )
    out = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True)
    return int(out.stdout) / 1024 if out.returncode == 0 else float("nan")


def main():
    folder = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    for name in ("photo24.bmp", "photo_rle8.bmp"):
        path = os.path.join(folder, name)
        load(path)
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            load(path)
            times.append((time.perf_counter() - start) * 1000)
        print(f"{name:16} Pillow RGBA {statistics.median(times):9.1f} ms   peak+ {peak_mib(path):8.1f} MiB")


if __name__ == "__main__":
    main()
