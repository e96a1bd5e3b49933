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


def measure_threads(path, options, bmpfilter, pillow_load):
    """n threads loading the file at once against one thread loading it n
    times, with bmpfilter.load and with Pillow's reader."""
    n = options.threads
    print(f"\n{n} threads loading {path.name} at once, against one thread loading it {n} times")
    with concurrent.futures.ThreadPoolExecutor(n) as pool:
        for name, load in [("bmpfilter.load", lambda: bmpfilter.load(path)),
                           ("Pillow .load()", lambda: pillow_load(path))]:
            list(pool.map(lambda _: load(), range(n)))  # the threads started
            one = median_seconds(lambda: [load() for _ in range(n)], options.runs)
            many = median_seconds(lambda: list(pool.map(lambda _: load(), range(n))),
                                  options.runs)
            print(f"  {name:16s} one thread {one * 1e3:7.1f} ms, {n} threads "
                  f"{many * 1e3:7.1f} ms: {one / many:5.2f}x")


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

    # A picture of 1 MP too: its pixels stay in the caches, where the threads'
    # loads share no memory bandwidth.
    small = work / "photo24-1mp.bmp"
    bmpfilter.save(small, photo(1024, np), format="bmp", bpp=24)
    for path in (files["24-bit"], small):
        measure_threads(path, options, bmpfilter, pillow_load)
    print(f"\nload average after: {os.getloadavg()[0]:.1f}")
    for file in [*files.values(), small]:
        file.unlink()
    work.rmdir()


if __name__ == "__main__":
    main()
