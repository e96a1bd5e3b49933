"""pixbuf_animation.py ANI STEPS PNG...

Plays the animated cursor ANI through gdk-pixbuf's animation API, as GTK programs do, and
checks that it shows STEPS steps (a comma list of milliseconds, one a step) and that step k
shows the RGBA pixels of the k-th PNG (bmpf's decode of that step's frame) exactly, fully
transparent pixels matching whatever their colour. Prints what differs; exits 1 when anything
does.
"""

import sys
import warnings

import gi
import numpy as np
from PIL import Image
from pixbuf_same import disagreement, with_alpha

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402


def pixels(pixbuf):
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    w, h = pixbuf.get_width(), pixbuf.get_height()
    raw = np.frombuffer(pixbuf.get_pixels(), np.uint8)
    rows = [raw[y * stride:y * stride + w * channels].reshape(w, channels) for y in range(h)]
    return with_alpha(np.stack(rows))


def main():
    path, delays, pngs = sys.argv[1], [int(v) for v in sys.argv[2].split(",")], sys.argv[3:]
    animation = GdkPixbuf.PixbufAnimation.new_from_file(path)
    if animation.is_static_image():
        print(f"{path}: gdk-pixbuf takes it for a still picture")
        return 1
    # GLib.TimeVal is the clock the animation API takes, deprecated or not.
    warnings.simplefilter("ignore", DeprecationWarning)
    now = GLib.TimeVal()
    iterator = animation.get_iter(now)
    problems = []
    for step, (delay, png) in enumerate(zip(delays, pngs), 1):
        got = iterator.get_delay_time()
        if got != delay:
            problems.append(f"step {step} shows for {got} ms, not {delay}")
        problem = disagreement(pixels(iterator.get_pixbuf()),
                               np.asarray(Image.open(png).convert("RGBA")), 0)
        if problem:
            problems.append(f"step {step}: {problem}")
        now.add(delay * 1000)
        iterator.advance(now)
    for problem in problems:
        print(f"{path} played by gdk-pixbuf: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
