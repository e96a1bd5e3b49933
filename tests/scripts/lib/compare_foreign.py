"""Compares the readings of the bitmaps foreign_bmps.py made with what they
must give. bmpf's PNG of each (NAME.png) must hold the expected pixels
exactly. Peers read the bitmaps too, where they read them at all:
ImageMagick and GraphicsMagick (NAME.magick.rgba, NAME.gm.rgba, raw RGBA)
and gdk-pixbuf and Pillow (read here). Those peers widen a narrow channel by
shifting its bits up, some repeating its top bits below (a 4-bit 15 becomes
240 in ImageMagick, a 5-bit 24 198 where 24 * 255 / 31 is 197.4), so each
channel of theirs may differ from the exact scaling by up to one step of the
channel's own width (256 >> bits); a peer that gives no alpha is compared on
colour.
Prints one line a failure; exits 1 when any.

    compare_foreign.py FOLDER
"""
import json
import os
import sys

from PIL import Image

# Bits of the narrowest colour channel and of alpha, where a peer may
# truncate; 8 where nothing is narrower than a byte.
NARROWEST = {"argb4444": (4, 4), "argb1555": (5, 1), "rgba_bytes": (8, 8), "rgb10a2": (8, 2),
             "odd_places": (3, 8), "alpha_bitfields": (8, 8)}


def gdk_pixels(path):
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    out = []
    for y in range(pixbuf.get_height()):
        for x in range(pixbuf.get_width()):
            p = data[y * stride + x * channels: y * stride + x * channels + channels]
            out.append(tuple(p) if channels == 4 else tuple(p) + (None,))
    return out


def raw_pixels(path):
    data = open(path, "rb").read()
    return [tuple(data[i:i + 4]) for i in range(0, len(data), 4)]


def pillow_pixels(path):
    im = Image.open(path)
    has_alpha = "A" in im.getbands()
    return [p if has_alpha else p[:3] + (None,) for p in im.convert("RGBA").getdata()]


def within_truncation(got, want, colour_bits, alpha_bits):
    for k, (g, w) in enumerate(zip(got, want)):
        if g is None:  # the peer gives no alpha
            continue
        step = 256 >> (alpha_bits if k == 3 else colour_bits)
        if abs(w - g) > step:
            return False
    return True


def main():
    folder = sys.argv[1]
    expected = json.load(open(f"{folder}/expected.json"))
    failures = 0
    compared = 0
    for name, e in expected.items():
        want = [tuple(p) for p in e["rgba"]]
        got = list(Image.open(f"{folder}/{name}.png").convert("RGBA").getdata())
        if got != want:
            print(f"bmpf {name}: {got[:3]} ... want {want[:3]} ...")
            failures += 1
        if name not in NARROWEST:
            continue
        peers = {"pillow": lambda: pillow_pixels(f"{folder}/{name}.bmp"),
                 "gdk-pixbuf": lambda: gdk_pixels(f"{folder}/{name}.bmp")}
        for peer in ("magick", "gm"):
            raw = f"{folder}/{name}.{peer}.rgba"
            if os.path.exists(raw):
                peers[peer] = lambda raw=raw: raw_pixels(raw)
        for peer, read in peers.items():
            try:
                theirs = read()
            except Exception:  # this peer does not read the layout
                continue
            compared += 1
            if len(theirs) != len(want) or not all(
                    within_truncation(g, w, *NARROWEST[name]) for g, w in zip(theirs, want)):
                bad = next(i for i, (g, w) in enumerate(zip(theirs, want))
                           if not within_truncation(g, w, *NARROWEST[name]))
                print(f"{peer} {name}: pixel {bad} is {theirs[bad]}, bmpf gives {want[bad]}")
                failures += 1
    if compared == 0:
        print("no peer read any of the bit-field files")
        failures += 1
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
