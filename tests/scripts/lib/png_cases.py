"""png_cases.py DIR: writes PNG files of every colour type and bit depth, each
plain and interlaced (Adam7), some with a transparent colour (tRNS) and some
with a gamma chunk, made by hand so that every combination is there. Beside
them, DIR/cases.json lists each file with the 8-bit RGBA pixels it holds (16-bit
samples have equal high and low bytes, so that every reduction to 8 bits gives
the same value) and whether Pillow is known to read that kind right.

png_cases.py --check DIR NAME OUT.png: exit 0 when OUT.png (as Pillow reads it)
holds the pixels listed for NAME, and, where Pillow reads NAME right, when
Pillow's reading of NAME agrees with the list too.
"""

import json
import random
import struct
import sys
import zlib

from PIL import Image

WIDTH, HEIGHT = 13, 11
# Adam7: first column, first row, column step, row step of each pass.
PASSES = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
          (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def packed_row(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in samples)
    if depth == 8:
        return bytes(samples)
    per_byte = 8 // depth
    out = bytearray()
    for i in range(0, len(samples), per_byte):
        byte = 0
        for k, v in enumerate(samples[i:i + per_byte]):
            byte |= v << (8 - depth * (k + 1))
        out.append(byte)
    return bytes(out)


def raw_data(pixels, depth, interlaced):
    """pixels[y][x] is a tuple of samples; each row gets filter byte 0."""
    if not interlaced:
        return b"".join(b"\0" + packed_row([s for p in row for s in p], depth) for row in pixels)
    out = b""
    for x0, y0, dx, dy in PASSES:
        xs, ys = range(x0, WIDTH, dx), range(y0, HEIGHT, dy)
        if not xs or not ys:
            continue
        for y in ys:
            out += b"\0" + packed_row([s for x in xs for s in pixels[y][x]], depth)
    return out


def png_file(colour, depth, pixels, interlaced, palette=None, trns=None, gamma=None):
    head = struct.pack(">IIBBBBB", WIDTH, HEIGHT, depth, colour, 0, 0, 1 if interlaced else 0)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head)
    if gamma:
        out += chunk(b"gAMA", struct.pack(">I", gamma))
    if palette:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    out += chunk(b"IDAT", zlib.compress(raw_data(pixels, depth, interlaced)))
    return out + chunk(b"IEND", b"")


def eight_bits(v, depth):
    """A sample as 8 bits: low depths widened (v * 255 / max), 16 bits halved."""
    return v >> 8 if depth == 16 else v * 255 // ((1 << depth) - 1)


def random_sample(rng, depth):
    if depth == 16:
        return rng.randrange(256) * 257  # equal high and low bytes
    return rng.randrange(1 << depth)


def make_case(rng, colour, depth, interlaced, transparent, gamma):
    channels = CHANNELS[colour]
    palette = trns = None
    if colour == 3:
        count = min(1 << depth, 200)
        palette = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(count)]
        pixels = [[(rng.randrange(count),) for _ in range(WIDTH)] for _ in range(HEIGHT)]
        if transparent:  # alpha for the first entries only, as tRNS may give
            alphas = [rng.randrange(256) for _ in range(max(1, count // 2))]
            trns = bytes(alphas)
    else:
        pixels = [[tuple(random_sample(rng, depth) for _ in range(channels)) for _ in range(WIDTH)]
                  for _ in range(HEIGHT)]
        if transparent:  # the colour of the top-left pixel is the transparent one
            key = pixels[0][0]
            trns = b"".join(struct.pack(">H", v) for v in key)
    expected = []
    for row in pixels:
        for p in row:
            if colour == 3:
                r, g, b = palette[p[0]]
                a = trns[p[0]] if trns and p[0] < len(trns) else 255
            elif colour in (0, 4):
                r = g = b = eight_bits(p[0], depth)
                a = eight_bits(p[1], depth) if colour == 4 else 255
            else:
                r, g, b = (eight_bits(v, depth) for v in p[:3])
                a = eight_bits(p[3], depth) if colour == 6 else 255
            if trns is not None and colour != 3 and p == pixels[0][0]:
                a = 0
            expected.append([r, g, b, a])
    data = png_file(colour, depth, pixels, interlaced, palette, trns, gamma)
    return data, expected


def cases():
    # colour type, bit depths, whether a transparent colour is given too
    kinds = [(0, (1, 2, 4, 8, 16), True), (2, (8, 16), True), (3, (1, 2, 4, 8), True),
             (4, (8, 16), False), (6, (8, 16), False)]
    for colour, depths, with_trns in kinds:
        for depth in depths:
            for interlaced in (False, True):
                for transparent in (False, True) if with_trns else (False,):
                    yield colour, depth, interlaced, transparent


def write_all(folder):
    rng = random.Random(19)
    listed = {}
    for n, (colour, depth, interlaced, transparent) in enumerate(cases()):
        # Every other file has a gamma chunk (1.0 or 1/2.2), which must change nothing.
        gamma = (100000, 45455)[n % 4 // 2] if n % 2 else None
        data, expected = make_case(rng, colour, depth, interlaced, transparent, gamma)
        name = f"c{colour}-d{depth}{'-i' if interlaced else ''}{'-t' if transparent else ''}.png"
        with open(f"{folder}/{name}", "wb") as f:
            f.write(data)
        # Pillow compares a transparent colour with samples it has already
        # changed: 16-bit ones halved, grey below 8 bits widened (a 2-bit key
        # of 1 against a pixel of 85), and so finds none of that colour.
        listed[name] = {"pixels": expected, "pillow": not (transparent and depth != 8)}
    with open(f"{folder}/cases.json", "w") as f:
        json.dump(listed, f)


def pillow_rgba(path):
    image = Image.open(path)
    image.load()
    if image.mode in ("I", "I;16"):  # 16-bit grey, with its transparent value at 16 bits
        key = image.info.get("transparency")
        return [[v >> 8] * 3 + [0 if v == key else 255] for v in image.getdata()]
    return [list(p) for p in image.convert("RGBA").getdata()]


def first_difference(got, want):
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            return f"pixel {i % WIDTH},{i // WIDTH}: {g}, not {w}"
    return None if len(got) == len(want) else f"{len(got)} pixels, not {len(want)}"


def check(folder, name, out):
    case = json.load(open(f"{folder}/cases.json"))[name]
    problems = []
    if case["pillow"]:
        wrong = first_difference(pillow_rgba(f"{folder}/{name}"), case["pixels"])
        if wrong:
            problems.append(f"Pillow reads {name} otherwise than it was made: {wrong}")
    wrong = first_difference(pillow_rgba(out), case["pixels"])
    if wrong:
        problems.append(f"bmpf's reading of {name}: {wrong}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    if sys.argv[1] == "--check":
        sys.exit(check(*sys.argv[2:5]))
    write_all(sys.argv[1])
