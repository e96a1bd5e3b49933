"""Loads from Python: bmpfilter.load and the Pillow plug-in against Pillow's
own reader (Image.open(...).load() and numpy.asarray(Image.open(...))) on a
16-megapixel 24-bit bitmap and an RLE8 bitmap of the same size, and 8 threads
loading at once against one thread loading the same 8 files in turn.

    /usr/bin/python3 bench/python_load.py [BUILD_DIR] [--runs N] [--megapixels N]

BUILD_DIR holds python/bmpfilter (default build/release, else build/default).
Prints the median of N runs (default 5) per contender, and the load average of
the machine before and after, since the figures depend on it."""

import argparse
import concurrent.futures
import os
import pathlib
import statistics
import sys
import tempfile
import time


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--megapixels", type=int, default=16)
    parser.add_argument("--threads", type=int, default=8)
    return parser.parse_args()


def import_module(build):
    root = pathlib.Path(__file__).resolve().parents[1]
    folders = [pathlib.Path(build)] if build else [root / "build/release", root / "build/default"]
    for folder in folders:
        if (folder / "python/bmpfilter").is_dir():
            sys.path.insert(0, str(folder / "python"))
            break
    import bmpfilter
    return bmpfilter


def photo(side, np):
    """A picture with the smooth areas, edges and noise of a photograph."""
    y, x = np.mgrid[0:side, 0:side].astype(np.float32) / side
    rng = np.random.default_rng(1)
    channels = [128 + 100 * np.sin(6 * x + 3 * y + phase) * np.cos(4 * y - phase)
                for phase in (0.0, 1.3, 2.6)]
    pixels = np.dstack(channels) + rng.normal(0, 6, (side, side, 1))
    return np.clip(pixels, 0, 255).astype(np.uint8)


def posterised(pixels, np):
    """The picture in 32 levels of each channel's mean: runs, as RLE8 holds them."""
    grey = pixels.mean(axis=2).astype(np.uint8) // 8 * 8
    return np.dstack([grey, grey // 2 + 64, 255 - grey])


def median_seconds(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    options = arguments()
    bmpfilter = import_module(options.build)
    import numpy as np
    from PIL import Image

    import bmpfilter.pillow as plugin

    side = int((options.megapixels * 1024 * 1024) ** 0.5)
    work = pathlib.Path(tempfile.mkdtemp(prefix="bmpf-pybench-"))
    picture = photo(side, np)
    files = {"24-bit": work / "photo24.bmp", "RLE8": work / "poster-rle8.bmp"}
    bmpfilter.save(files["24-bit"], picture, format="bmp", bpp=24)
    bmpfilter.save(files["RLE8"], posterised(picture, np), format="bmp-rle", bpp=8)
    print(f"{side} x {side} pixels ({side * side / 1e6:.1f} MP), median of {options.runs} runs, "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")

    def pillow_load(path):
        with Image.open(path) as im:
            im.load()

    def pillow_array(path):
        with Image.open(path) as im:
            return np.asarray(im)

    contenders = [
        ("bmpfilter.load", lambda path: bmpfilter.load(path)),
        ("Pillow Image.open().load()", pillow_load),
        ("numpy.asarray(Image.open())", pillow_array),
    ]
    plugin_contenders = [
        ("plug-in Image.open().load()", pillow_load),
        ("plug-in numpy.asarray(Image.open())", pillow_array),
    ]
    results = {}
    for kind, path in files.items():
        size = path.stat().st_size / 1e6
        print(f"\n{kind}: {path.name}, {size:.1f} MB")
        for name, call in contenders:
            results[kind, name] = median_seconds(lambda: call(path), options.runs)
        plugin.register()
        for name, call in plugin_contenders:
            results[kind, name] = median_seconds(lambda: call(path), options.runs)
        Image.ID.remove(plugin.ID)  # Pillow's own reader again for the next file
        base = results[kind, "Pillow Image.open().load()"]
        for name, _ in contenders + plugin_contenders:
            seconds = results[kind, name]
            print(f"  {name:38s} {seconds * 1e3:8.1f} ms  {base / seconds:6.2f}x Pillow's load")

    print(f"\n{options.threads} threads, each loading the 24-bit file with bmpfilter.load, "
          f"against one thread loading it {options.threads} times")
    path = files["24-bit"]

    def serial():
        for _ in range(options.threads):
            bmpfilter.load(path)

    with concurrent.futures.ThreadPoolExecutor(options.threads) as pool:
        def parallel():
            list(pool.map(lambda _: bmpfilter.load(path), range(options.threads)))

        parallel()
        one = median_seconds(serial, options.runs)
        many = median_seconds(parallel, options.runs)

        def pillow_parallel():
            list(pool.map(lambda _: pillow_load(path), range(options.threads)))

        pillow_one = median_seconds(lambda: [pillow_load(path) for _ in range(options.threads)],
                                    max(1, options.runs // 2))
        pillow_many = median_seconds(pillow_parallel, max(1, options.runs // 2))
    print(f"  bmpfilter: one thread {one * 1e3:.0f} ms, {options.threads} threads "
          f"{many * 1e3:.0f} ms: {one / many:.2f}x")
    print(f"  Pillow:    one thread {pillow_one * 1e3:.0f} ms, {options.threads} threads "
          f"{pillow_many * 1e3:.0f} ms: {pillow_one / pillow_many:.2f}x")
    print(f"\nload average after: {os.getloadavg()[0]:.1f}")
    for file in files.values():
        file.unlink()
    work.rmdir()


if __name__ == "__main__":
    main()
