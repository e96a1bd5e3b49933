#!/usr/bin/python3
"""PNG output size and time on smooth pictures: bmpf convert against Pillow.

    /usr/bin/python3 bench/png_size.py build/release/bin/bmpf [--runs 5] [--side 1024]

Writes three 24-bit bitmaps into a temporary folder (ImageMagick's plasma fractal with seed 11,
a diagonal two-colour gradient and a horizontal grey ramp), converts each to PNG with `bmpf
convert` (default level) and with Pillow's `Image.save` (its default, zlib level 6), and
prints each file's bytes, the ratio to Pillow's, and the median wall time of the runs.
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

import numpy
from PIL import Image


def pictures(folder, side):
    made = {}
    plasma = os.path.join(folder, "plasma.bmp")
    subprocess.run(["convert", "-seed", "11", "-size", f"{side}x{side}", "plasma:",
                    "-type", "TrueColor", "BMP3:" + plasma], check=True)
    made["plasma"] = plasma
    y, x = numpy.mgrid[0:side, 0:side].astype(numpy.float64) / (side - 1)
    t = (x + y) / 2
    gradient = numpy.stack([255 * t, 64 + 128 * (1 - t), 255 * (1 - t)], axis=2)
    made["gradient"] = os.path.join(folder, "gradient.bmp")
    Image.fromarray(gradient.round().astype(numpy.uint8)).save(made["gradient"])
    ramp = numpy.repeat((255 * x).round().astype(numpy.uint8)[:, :, None], 3, axis=2)
    made["ramp"] = os.path.join(folder, "ramp.bmp")
    Image.fromarray(ramp).save(made["ramp"])
    return made


def timed(work, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bmpf")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--side", type=int, default=1024)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'picture':10} {'bmpf bytes':>12} {'Pillow bytes':>13} {'ratio':>6} "
              f"{'bmpf ms':>8} {'Pillow ms':>10}")
        for name, path in pictures(folder, args.side).items():
            ours = os.path.join(folder, name + "-bmpf.png")
            theirs = os.path.join(folder, name + "-pillow.png")
            ours_time = timed(lambda: subprocess.run([args.bmpf, "convert", path, ours],
                                                     check=True, stdout=subprocess.DEVNULL),
                              args.runs)
            theirs_time = timed(lambda: Image.open(path).save(theirs), args.runs)
            a, b = os.path.getsize(ours), os.path.getsize(theirs)
            print(f"{name:10} {a:12,} {b:13,} {a / b:6.3f} {1000 * ours_time:8.1f} "
                  f"{1000 * theirs_time:10.1f}")


if __name__ == "__main__":
    main()
