#!/usr/bin/python3
"""Whole conversions, one process each: `bmpf convert` against ImageMagick,
GraphicsMagick, Pillow and netpbm on the same files, with `cp` of a file of the
size of bmpf's output as the floor (what writing the result costs at least). Prints the median wall and processor time of each, the
ratios to the best peer and to `cp`, and the peak resident size; with
--png-levels, the time and size of our PNG output at every level against
libpng's default settings.

    whole_process.py BMPF [--megapixels 16] [--runs 5] [--only TEXT] [--png-levels]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageDraw


def photo_like(side):
    """Smooth gradients with noise on top: short runs, hard to compress."""
    noise = Image.effect_noise((side, side), 24)
    ramp = Image.linear_gradient("L").resize((side, side), Image.BILINEAR)
    rings = Image.radial_gradient("L").resize((side, side), Image.BILINEAR)
    red = Image.blend(ramp, noise, 0.5)
    green = Image.blend(rings, noise, 0.4)
    blue = Image.blend(ramp.transpose(Image.ROTATE_90), noise, 0.3)
    return Image.merge("RGB", (red, green, blue))


def flat(side):
    """A few large areas of one colour each, as in drawings and screenshots."""
    image = Image.new("RGB", (side, side), (240, 240, 230))
    draw = ImageDraw.Draw(image)
    step = max(side // 16, 1)
    for i in range(16):
        colour = ((i * 53) % 256, (i * 97) % 256, (i * 29) % 256)
        draw.rectangle([i * step, i * step // 2, side - i * step // 3, i * step + step], fill=colour)
        draw.ellipse([side // 3, i * step, side // 3 + 2 * step, i * step + 3 * step // 2],
                     fill=colour[::-1])
    return image


def timed(command, out):
    """Wall time, processor time (user and system) and peak resident KiB of one run of
    `command`."""
    if out and os.path.exists(out):
        os.remove(out)
    start = time.perf_counter()
    process = subprocess.Popen(command, shell=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        raise RuntimeError(f"{command}: {process.stderr.read().decode().strip()}")
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def median_run(command, out, runs):
    """Median wall and processor time, and the largest peak, of `runs` runs after one that
    warms the caches."""
    results = [timed(command, out) for _ in range(runs + 1)][1:]
    return (statistics.median(r[0] for r in results), statistics.median(r[1] for r in results),
            max(r[2] for r in results))


def have(tool):
    return shutil.which(tool) is not None


def imagemagick():
    # The real ImageMagick, not a wrapper that may stand in front of it.
    for path in ("/usr/bin/convert", "/usr/bin/convert-im6.q16"):
        if os.path.exists(path):
            return path
    return shutil.which("convert")


INPUTS = ("photo24.bmp", "flat24.bmp", "photo8.bmp", "photo_rle8.bmp", "photo.png", "flat.png")


def make_inputs(folder, bmpf, side):
    files = {name: os.path.join(folder, name) for name in INPUTS}
    photo = photo_like(side)
    photo.save(files["photo24.bmp"])
    flat(side).save(files["flat24.bmp"])
    photo.convert("P", palette=Image.ADAPTIVE, colors=256).save(files["photo8.bmp"])
    subprocess.run([bmpf, "convert", files["photo8.bmp"], files["photo_rle8.bmp"], "--to",
                    "bmp-rle", "--bpp", "8"], check=True)
    for name in ("photo", "flat"):  # Pillow's default: zlib level 6
        Image.open(files[f"{name}24.bmp"]).save(files[f"{name}.png"])


def cases(bmpf, files, folder):
    """(name, input, output, [(contender, command)]) for each conversion."""
    im = imagemagick()
    py = sys.executable
    pil = f"{py} -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])'"
    pil_rle = None  # Pillow writes no RLE
    table = []

    def conversion(name, source, ours, peers):
        out = os.path.join(folder, "out.png" if "to png" in ours else "out.bmp")
        commands = [("bmpf", f"{bmpf} convert {source} {out} {ours}")]
        commands += [(peer, command.format(i=source, o=out)) for peer, command in peers if command]
        # The floor: a file as large as bmpf's output, copied (made once bmpf ran).
        floor = os.path.join(folder, "floor" + os.path.splitext(out)[1])
        commands.append(("cp", f"cp {floor} {out}"))
        table.append((name, source, out, commands))

    pnm = have("bmptopnm") and have("pnmtopng")
    for content in ("photo", "flat"):
        bmp = files[f"{content}24.bmp"]
        png = files[f"{content}.png"]
        conversion(f"24-bit BMP to BMP ({content})", bmp, "--to bmp", [
            ("ImageMagick", im and f"{im} {{i}} BMP3:{{o}}"),
            ("GraphicsMagick", have("gm") and "gm convert {i} BMP3:{o}"),
            ("Pillow", f"{pil} {{i}} {{o}}"),
        ])
        conversion(f"24-bit BMP to PNG ({content})", bmp, "--to png", [
            ("ImageMagick", im and f"{im} {{i}} PNG:{{o}}"),
            ("GraphicsMagick", have("gm") and "gm convert {i} PNG:{o}"),
            ("Pillow", f"{pil} {{i}} {{o}}"),
            ("netpbm", pnm and "bmptopnm {i} 2>/dev/null | pnmtopng > {o} 2>/dev/null"),
        ])
        conversion(f"PNG to 24-bit BMP ({content})", png, "--to bmp", [
            ("ImageMagick", im and f"{im} {{i}} BMP3:{{o}}"),
            ("GraphicsMagick", have("gm") and "gm convert {i} BMP3:{o}"),
            ("Pillow", f"{pil} {{i}} {{o}}"),
            ("netpbm", pnm and "pngtopnm {i} 2>/dev/null | ppmtobmp > {o} 2>/dev/null"),
        ])
    conversion("RLE8 to 8-bit BMP", files["photo_rle8.bmp"], "--to bmp --bpp 8", [
        ("ImageMagick", im and f"{im} {{i}} -compress none BMP3:{{o}}"),
        ("GraphicsMagick", have("gm") and "gm convert {i} -compress none BMP3:{o}"),
        ("Pillow", f"{pil} {{i}} {{o}}"),
    ])
    conversion("8-bit BMP to RLE8", files["photo8.bmp"], "--to bmp-rle --bpp 8", [
        ("ImageMagick", im and f"{im} {{i}} -compress RLE BMP3:{{o}}"),
        ("GraphicsMagick", have("gm") and "gm convert {i} -compress RLE BMP3:{o}"),
        ("Pillow", pil_rle),
    ])
    return table


def png_sizes(bmpf, files, out, runs):
    """Our PNG at each level against libpng's default settings (zlib level 6 and its
    adaptive row filters), which --png-level 6 writes."""
    print("\nPNG output by level: median ms and size against libpng's default settings")
    print(f"{'content':8} {'level':>7} {'ms':>8} {'bytes':>12} {'x libpng':>9}")
    for content in ("photo", "flat"):
        bmp = files[f"{content}24.bmp"]
        subprocess.run([bmpf, "convert", bmp, out, "--to", "png", "--png-level", "6"], check=True)
        reference = os.path.getsize(out)
        for level in ["default"] + [str(n) for n in range(10)]:
            option = "" if level == "default" else f"--png-level {level}"
            ms, _, _ = median_run(f"{bmpf} convert {bmp} {out} --to png {option}", out, runs)
            size = os.path.getsize(out)
            print(f"{content:8} {level:>7} {ms * 1000:8.0f} {size:12d} {size / reference:9.3f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bmpf")
    parser.add_argument("--megapixels", type=float, default=16)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="")
    parser.add_argument("--png-levels", action="store_true")
    parser.add_argument("--make-inputs", metavar="FOLDER", help=argparse.SUPPRESS)
    args = parser.parse_args()
    side = int(round(1024 * args.megapixels ** 0.5))
    if args.make_inputs:
        make_inputs(args.make_inputs, args.bmpf, side)
        return
    with tempfile.TemporaryDirectory(prefix="bmpf-whole-") as folder:
        # Made by a process of its own, so that this one stays small: a child
        # starts with its parent's resident size as its peak.
        subprocess.run([sys.executable, __file__, args.bmpf, "--megapixels", str(args.megapixels),
                        "--make-inputs", folder], check=True)
        files = {name: os.path.join(folder, name) for name in INPUTS}
        out = os.path.join(folder, "out")
        print(f"Whole conversions, {side}x{side} ({side * side / 1e6:.1f} MP), one process each, "
              f"median of {args.runs} runs after one warm-up; ms")
        print("ms: wall time (a new output: nothing waits for the disk); cpu ms: user and "
              "system time;\nx best peer, x cp: of the wall time (cpu x cp: of the processor "
              "time); cp copies a file of the size of bmpf's output")
        print(f"{'conversion':32} {'contender':15} {'ms':>8} {'cpu ms':>7} {'x best peer':>11} "
              f"{'x cp':>7} {'cpu x cp':>8} {'peak MiB':>9}")
        for name, source, out, commands in cases(args.bmpf, files, folder):
            if args.only and args.only not in name:
                continue
            times = {}
            for contender, command in commands:
                try:
                    times[contender] = median_run(command, out, args.runs)
                except RuntimeError as error:
                    print(f"  {contender}: failed: {error}", file=sys.stderr)
                    continue
                if contender == "bmpf":
                    shutil.copyfile(out, os.path.join(folder, "floor" + os.path.splitext(out)[1]))
            peers = [t for c, (t, _, _) in times.items() if c not in ("bmpf", "cp")]
            best = min(peers) if peers else None
            cp, cp_cpu, _ = times.get("cp", (None, None, None))
            for contender, (t, cpu, peak) in times.items():
                versus_best = f"{t / best:11.2f}" if best else f"{'-':>11}"
                versus_cp = f"{t / cp:7.2f}" if cp else f"{'-':>7}"
                cpu_versus_cp = f"{cpu / cp_cpu:8.2f}" if cp_cpu else f"{'-':>8}"
                print(f"{name:32} {contender:15} {t * 1000:8.0f} {cpu * 1000:7.0f} {versus_best} "
                      f"{versus_cp} {cpu_versus_cp} {peak / 1024:9.1f}")
        if args.png_levels:
            png_sizes(args.bmpf, files, out, args.runs)


if __name__ == "__main__":
    main()
