"""Loads from Python: bmpfilter.load and the Pillow plug-in against Pillow's
own reader (Image.open(...).load() and numpy.asarray(Image.open(...))) on a
16-megapixel 24-bit bitmap and an RLE8 bitmap of the same size, and 8 threads
loading at once against one thread loading the same 8 files in turn. Then
Image.open(...).load() in one process, plain Pillow against Pillow with the
plug-in registered, on 24-bit and 8-bit bitmaps of 1 and 16 MP and on icons
(the time a load and the minor page faults a load), each file loaded in turn
by the two so that the machine's load moves both alike; and the load with a
pass over the pixels (getextrema()), since Pillow maps an uncompressed 8-bit
file rather than reading it and so reads its pixels only when they are used.

    /usr/bin/python3 bench/python_load.py [BUILD_DIR] [--runs N] [--megapixels N]

BUILD_DIR holds python/bmpfilter (default build/release, else build/default).
Prints the median of N runs (default 5) per contender, and the load average of
the machine before and after, since the figures depend on it."""

import argparse
import concurrent.futures
import os
import pathlib
import resource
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


def faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def per_load(load, loads):
    """Seconds and minor page faults of one load, over `loads` loads."""
    before, start = faults(), time.perf_counter()
    for _ in range(loads):
        load()
    return (time.perf_counter() - start) / loads, (faults() - before) / loads


def dropin_files(work, bmpfilter, np):
    """24-bit and 8-bit bitmaps of 1 and 16 MP, and two icons: the sizes of a
    desktop icon with a 256 PNG page, and bitmap pages up to 128 at 32 bits."""
    files = {}
    for megapixels in (1, 16):
        side = int((megapixels * 1024 * 1024) ** 0.5)
        picture = photo(side, np)
        files[f"24-bit {megapixels} MP"] = work / f"photo24-{megapixels}.bmp"
        bmpfilter.save(files[f"24-bit {megapixels} MP"], picture, format="bmp", bpp=24)
        files[f"8-bit {megapixels} MP"] = work / f"photo8-{megapixels}.bmp"
        bmpfilter.save(files[f"8-bit {megapixels} MP"], picture, format="bmp", bpp=8)
    for name, pages in (("icon 16-256, PNG 256", ((16, 32), (32, 32), (48, 32), (256, 32))),
                        ("icon 16-128, bitmaps", ((16, 8), (32, 32), (48, 32), (128, 32)))):
        path = work / (name.split(",")[1].strip().replace(" ", "-") + ".ico")
        for side, bits in pages:
            pixels = np.dstack([photo(side, np), np.full((side, side), 255, np.uint8)])
            pixels[: side // 4, : side // 4, 3] = 0
            bmpfilter.add_page(path, pixels, bpp=bits)
        files[name] = path
    return files


def measure_dropin(work, options, bmpfilter, plugin, Image, np):
    print("\nImage.open(path).load() in one process: plain Pillow against the plug-in "
          f"(median of {options.runs} runs; minor page faults a load)")
    for name, path in dropin_files(work, bmpfilter, np).items():
        loads = max(3, int(2e7 // path.stat().st_size))  # 20 MB read a run, 3 loads at least

        def load():
            with Image.open(path) as im:
                im.load()

        def load_and_use():
            with Image.open(path) as im:
                im.load()
                im.getextrema()

        for what, call in (("load()", load), ("load(), getextrema()", load_and_use)):
            results = {"Pillow": [], "plug-in": []}
            for _ in range(options.runs):
                for who in results:
                    if who == "plug-in":
                        plugin.register()
                    elif plugin.ID in Image.ID:
                        Image.ID.remove(plugin.ID)
                    results[who].append(per_load(call, loads))
            if plugin.ID in Image.ID:
                Image.ID.remove(plugin.ID)
            (pillow_s, pillow_f), (ours_s, ours_f) = (
                (statistics.median(t for t, _ in results[w]),
                 statistics.median(f for _, f in results[w])) for w in results)
            print(f"  {name:21s} {what:21s} Pillow {pillow_s * 1e3:8.3f} ms {pillow_f:6.0f} faults"
                  f"   plug-in {ours_s * 1e3:8.3f} ms {ours_f:6.0f} faults   plug-in / Pillow "
                  f"{ours_s / pillow_s:5.2f}")
        path.unlink()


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
    measure_dropin(work, options, bmpfilter, plugin, Image, np)
    print(f"\nload average after: {os.getloadavg()[0]:.1f}")
    for file in [*files.values(), small]:
        file.unlink()
    work.rmdir()


if __name__ == "__main__":
    main()
