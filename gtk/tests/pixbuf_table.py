"""pixbuf_table.py BIN WORK

Every variant of the family that the library reads, opened through gdk-pixbuf
as GTK programs open it: with gdk-pixbuf's own loaders (its default cache) and
with ours (GDK_PIXBUF_MODULE_FILE at BIN/loaders.cache, the cache of the build
tree, and XDG_DATA_DIRS led by the build tree's shared-mime-info database
with our magic). Each file is read four ways: whole (gdk_pixbuf_new_from_file,
which recognises the file by its content and name), incrementally in 7-byte
pieces by a loader asked for the file's MIME type (as eog reads) and by one
that recognises the bytes alone, and at a requested size
(gdk_pixbuf_new_from_file_at_size, as thumbnailers read) where the file has
pages of several sizes. Our loader must give exactly the RGBA pixels
(straight alpha) of bmpf's own decode of the page the library picks; the
stock loader's results are printed beside ours, and a file the stock loader
reads right must stay right. Refused files must fail with the library's
reason. Prints a line per case; exits 1 when any check failed.
"""

import json
import os
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "scripts", "lib"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import foreign_bmps  # noqa: E402
import make_samples  # noqa: E402

BIN, WORK = sys.argv[1], sys.argv[2]
BMPF = os.path.join(BIN, "bmpf")
CACHE = os.path.join(BIN, "loaders.cache")
# The build tree's shared-mime-info database (our magic) before the system's.
MIME_DIRS = ":".join([os.path.join(os.path.dirname(BIN), "share"),
                      os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"])


def bmpf(*args):
    return subprocess.run([BMPF, *args], capture_output=True, text=True)


def write(name, data):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def os2v2_short_header():
    """An OS/2 2.x bitmap whose header stops after the bit count (16 bytes)."""
    w, h = 11, 6
    pixels = make_samples.stored_rows(24, w, h, lambda x, y: (x * 23, y * 40, 200 - x * 9))
    header = struct.pack("<IIIHH", 16, w, h, 1, 24)
    return make_samples.windows_bmp(header, b"", pixels)


def os2_short_palette():
    """An OS/2 1.x 8-bit bitmap with 5 palette entries: the pixel data start
    right after them."""
    w, h = 9, 5
    palette = [(250, 0, 0), (0, 250, 0), (0, 0, 250), (200, 200, 0), (20, 20, 20)]
    pixels = make_samples.stored_rows(8, w, h, lambda x, y: (x + y) % 5)
    header = struct.pack("<IHHHH", 12, w, h, 1, 8)
    return make_samples.windows_bmp(header, make_samples.triples(palette), pixels)


def one_bit_colour_icon():
    """A 1-bit icon page whose two colours are not black and white."""
    size = 16
    palette = [(200, 30, 40), (20, 60, 220)]
    colour = make_samples.stored_rows(1, size, size, lambda x, y: (x // 4 + y // 4) % 2)
    mask = make_samples.stored_rows(1, size, size, lambda x, y: 1 if x < 2 else 0)
    body = (make_samples.info_header(size, 2 * size, 1, image_size=len(colour) + len(mask),
                                     ppm=(0, 0))
            + make_samples.quads(palette) + colour + mask)
    entry = struct.pack("<BBBBHHII", size, size, 2, 0, 1, 1, len(body), 22)
    return struct.pack("<HHH", 0, 1, 1) + entry + body


def sources():
    """Pictures with soft alpha at the icon sizes."""
    for n in (16, 32, 48, 256):
        im = Image.new("RGBA", (n, n))
        im.putdata([(x * 255 // n, y * 255 // n, 90 + (x * y) % 120, (x + 2 * y) * 255 // (3 * n))
                    for y in range(n) for x in range(n)])
        im.save(os.path.join(WORK, f"s{n}.png"))


def icon(name, pages, *options):
    """An icon or cursor made by bmpf, page by page."""
    path = os.path.join(WORK, name)
    for n in pages:
        made = bmpf("add-page", path, os.path.join(WORK, f"s{n}.png"), *options)
        if made.returncode != 0:
            sys.exit(f"bmpf add-page {name}: {made.stderr}")
    return path


def cases():
    """(name, file, page of a whole load, {requested size: page}) for each
    variant; the page is the largest, deepest one, and a size is served by
    the smallest page that covers it."""
    sources()
    table = [
        ("Windows 24-bit", os.path.join(ROOT, "samples", "windows24.bmp"), 1, {}),
        ("Windows RLE8", os.path.join(ROOT, "samples", "windows_rle8.bmp"), 1, {}),
        ("OS/2 1.x", os.path.join(ROOT, "samples", "os2_core.bmp"), 1, {}),
        ("OS/2 2.x, 64-byte header", os.path.join(ROOT, "samples", "os2_v2.bmp"), 1, {}),
        ("OS/2 bitmap array", os.path.join(ROOT, "samples", "os2_array.bmp"), 1, {}),
        ("OS/2 2.x, 16-byte header", write("os2v2_16.bmp", os2v2_short_header()), 1, {}),
        ("OS/2 1.x, short palette", write("os2_short.bmp", os2_short_palette()), 1, {}),
        ("5-6-5 bit fields", write("rgb565.bmp", foreign_bmps.bitfield_bmp(
            16, (0xF800, 0x07E0, 0x001F, 0), 40)[0]), 1, {}),
    ]
    for name, label in (("argb1555", "1-5-5-5 alpha"), ("argb4444", "4-4-4-4 alpha"),
                        ("rgb10a2", "10-10-10-2"), ("rgba_bytes", "RGBA byte masks"),
                        ("alpha_bitfields", "compression 6"), ("two_bit", "2-bit palette"),
                        ("png_stream", "PNG stream in a bitmap"),
                        ("jpeg_stream", "JPEG stream in a bitmap")):
        table.append((label, write(f"{name}.bmp", foreign_bmps.CASES[name]()[0]), 1, {}))
    table += [
        ("icon, bitmap pages", os.path.join(ROOT, "samples", "badge.ico"), 4, {16: 2}),
        ("cursor", os.path.join(ROOT, "samples", "pointer.cur"), 1, {}),
        ("1-bit icon, colour palette", write("mono.ico", one_bit_colour_icon()), 1, {}),
        ("icon of PNG pages", icon("png.ico", (16, 32, 48, 256), "--png"), 4, {32: 2, 40: 3}),
        ("cursor of PNG pages", icon("png.cur", (32, 48), "--png"), 2, {32: 1}),
        ("bitmap page before a PNG", icon("mixed.ico", (32, 256)), 2, {32: 1}),
    ]
    return table


def reason(message):
    """A message without the name of the file in front ("x.bmp, page 2: ")."""
    return message.strip().split(": ", 2)[-1]


def expected(path, page):
    """bmpf's decode of the page, or its reason (a str) when it refuses it:
    then our loader must refuse the file with that reason."""
    out = os.path.join(WORK, f"{os.path.basename(path)}.{page}.png")
    made = bmpf("convert", path, out, "--page", str(page))
    if made.returncode != 0:
        return reason(made.stderr)
    return np.asarray(Image.open(out).convert("RGBA"))


def read_all(jobs, ours):
    """Runs the reader in a process of its own (the cache is read once per
    process): {job key: RGBA array or the error message}."""
    env = dict(os.environ)
    env.pop("GDK_PIXBUF_MODULE_FILE", None)
    if ours:
        env["GDK_PIXBUF_MODULE_FILE"] = CACHE
        env["XDG_DATA_DIRS"] = MIME_DIRS
    out = os.path.join(WORK, "ours" if ours else "stock")
    os.makedirs(out, exist_ok=True)
    done = subprocess.run([sys.executable, os.path.join(HERE, "pixbuf_read.py"), out],
                          input=json.dumps(jobs), capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.exit(f"the reader failed ({'ours' if ours else 'stock'}): {done.stderr}")
    results = {}
    for key, result in json.loads(done.stdout).items():
        results[key] = np.load(result["pixels"]) if "pixels" in result else result["error"]
    return results


def difference(got, want):
    """None when the arrays are the same (or both refuse for the library's
    reason), else how they differ."""
    if isinstance(want, str):
        if isinstance(got, str) and got.endswith(want):
            return None
        return f"not refused with \"{want}\"" + (f": {got}" if isinstance(got, str) else "")
    if isinstance(got, str):
        return f"refused: {got}"
    if got.shape != want.shape:
        return f"{got.shape[1]}x{got.shape[0]}, not {want.shape[1]}x{want.shape[0]}"
    worst = int(np.abs(got.astype(int) - want.astype(int)).max(initial=0))
    return None if worst == 0 else f"differs by up to {worst}"


def refusals():
    """Files the library refuses, and its reason for each (after the name)."""
    whole = open(os.path.join(ROOT, "samples", "windows24.bmp"), "rb").read()
    files = {
        "truncated.bmp": whole[:80],
        "not-a-bitmap.bmp": b"BM" + b"\x07" * 60,
        "empty-icon.ico": struct.pack("<HHH", 0, 1, 1) + bytes(16),
        # A picture 0 rows high, which gdk-pixbuf's size callback cannot be told.
        "no-rows.bmp": open(os.path.join(ROOT, "fuzz", "regressions", "pixbuf",
                                         "empty-rle-os2.bmp"), "rb").read(),
    }
    table = []
    for name, data in files.items():
        path = write(name, data)
        said = bmpf("convert", path, os.path.join(WORK, "refused.png")).stderr
        table.append((name, path, reason(said)))
    return table


def thumbnail(path, size, ours):
    """gdk-pixbuf-thumbnailer's thumbnail of the file as RGBA, or its error."""
    env = dict(os.environ)
    env.pop("GDK_PIXBUF_MODULE_FILE", None)
    if ours:
        env["GDK_PIXBUF_MODULE_FILE"] = CACHE
    out = os.path.join(WORK, f"thumbnail-{'ours' if ours else 'stock'}.png")
    if os.path.exists(out):
        os.unlink(out)
    done = subprocess.run(["gdk-pixbuf-thumbnailer", "-s", str(size), path, out],
                          capture_output=True, text=True, env=env)
    if done.returncode != 0 or not os.path.exists(out):
        return done.stderr.strip() or f"exit {done.returncode}"
    return np.asarray(Image.open(out).convert("RGBA"))


def main():
    failures = 0
    table = cases()
    jobs, wants = {}, {}
    for name, path, page, sizes in table:
        for how in ("whole", "pieces", "content"):
            jobs[f"{name}|{how}"] = {"path": path, "how": how}
            wants[f"{name}|{how}"] = expected(path, page)
        for size, sized_page in sizes.items():
            key = f"{name}|at {size}"
            jobs[key] = {"path": path, "how": "size", "size": size}
            want = expected(path, sized_page)
            # The page is scaled to the size asked for when it is larger.
            wants[key] = want if isinstance(want, str) or want.shape[0] == size else (size, size)
    refused = refusals()
    for name, path, _ in refused:
        for how in ("whole", "pieces"):
            jobs[f"{name}|{how}"] = {"path": path, "how": how}
    stock, ours = read_all(jobs, ours=False), read_all(jobs, ours=True)

    print(f"{'case':44} {'stock gdk-pixbuf':40} ours")
    for key, want in wants.items():
        if isinstance(want, tuple):
            got = ours[key]
            problem = (f"refused: {got}" if isinstance(got, str) else
                       None if got.shape[:2] == want else f"{got.shape[1]}x{got.shape[0]}")
            theirs = stock[key] if isinstance(stock[key], str) else "read"
        else:
            problem, theirs = difference(ours[key], want), difference(stock[key], want)
            if theirs is None and problem is not None:
                print(f"FAIL: {key}: the stock loader reads it right and ours does not")
        print(f"{key:44} {str(theirs or 'right')[:40]:40} {problem or 'right'}")
        if problem:
            failures += 1
            print(f"FAIL: {key}: {problem}")
    # Thumbnailers ask for a size, served by the page of that size.
    for name, path, _, sizes in table:
        for size, page in sizes.items():
            want = expected(path, page)
            if isinstance(want, str) or want.shape[0] != size:
                continue
            key = f"{name}|thumbnail {size}"
            problem = difference(thumbnail(path, size, True), want)
            theirs = difference(thumbnail(path, size, False), want)
            print(f"{key:44} {str(theirs or 'right')[:40]:40} {problem or 'right'}")
            if problem:
                failures += 1
                print(f"FAIL: {key}: {problem}")
    for name, _, reason in refused:
        for how in ("whole", "pieces"):
            got = ours[f"{name}|{how}"]
            if isinstance(got, str) and got.endswith(reason):
                print(f"{name}|{how}: refused: {got}")
                continue
            failures += 1
            print(f"FAIL: {name}|{how}: {'read' if not isinstance(got, str) else got}, "
                  f"not refused with \"{reason}\"")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
