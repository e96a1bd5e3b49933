"""pixbuf_read.py OUT < JOBS

Reads files through gdk-pixbuf with whatever loaders cache the environment
names. JOBS (JSON on standard input) maps a key to {"path", "how", "size"}:
"whole" is gdk_pixbuf_new_from_file, "pieces" a loader asked for the file's
MIME type (as Gio guesses it from the name and the bytes) fed 7 bytes at a
time, "content" a loader that recognises the bytes alone, fed alike, "size"
gdk_pixbuf_new_from_file_at_size(size, size). Writes each
result's RGBA pixels (a pixbuf without alpha taken as opaque) to OUT/N.npy and
prints {key: {"pixels": file} or {"error": message}}.
"""

import json
import os
import sys

import gi
import numpy as np

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402


def rgba(pixbuf):
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    w, h = pixbuf.get_width(), pixbuf.get_height()
    raw = np.frombuffer(pixbuf.get_pixels(), np.uint8)
    rows = np.stack([raw[y * stride:y * stride + w * channels].reshape(w, channels)
                     for y in range(h)])
    if channels == 3:
        rows = np.concatenate([rows, np.full((h, w, 1), 255, np.uint8)], axis=2)
    return rows


def in_pieces(path, by_type):
    """A loader asked for the MIME type Gio guesses from the name and the
    bytes, or (not by_type) one that recognises the bytes alone."""
    data = open(path, "rb").read()
    if by_type:
        mime = Gio.content_type_get_mime_type(Gio.content_type_guess(path, data)[0])
        loader = GdkPixbuf.PixbufLoader.new_with_mime_type(mime)
    else:
        loader = GdkPixbuf.PixbufLoader()
    try:
        for at in range(0, len(data), 7):
            loader.write(data[at:at + 7])
    finally:
        loader.close()
    return loader.get_pixbuf()


def read(job):
    if job["how"] == "whole":
        return GdkPixbuf.Pixbuf.new_from_file(job["path"])
    if job["how"] in ("pieces", "content"):
        return in_pieces(job["path"], job["how"] == "pieces")
    return GdkPixbuf.Pixbuf.new_from_file_at_size(job["path"], job["size"], job["size"])


def main():
    out, results = sys.argv[1], {}
    for number, (key, job) in enumerate(json.load(sys.stdin).items()):
        try:
            pixbuf = read(job)
            if pixbuf is None:
                raise GLib.Error("no picture")
            path = os.path.join(out, f"{number}.npy")
            np.save(path, rgba(pixbuf))
            results[key] = {"pixels": path}
        except GLib.Error as error:
            results[key] = {"error": error.message}
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
