"""A Pillow plug-in on bmpfilter: after ``bmpfilter.pillow.register()``,
``Image.open`` reads BMP files (Windows and OS/2, OS/2 bitmap arrays, RLE4 and
RLE8 of any width), icons and cursors through bmpfilter, every page of an icon
or cursor a frame (``seek``, ``n_frames``), and ``Image.save`` writes what
Pillow's own writers lack:

- ``im.save("a.bmp", compression="rle8")`` or ``"rle4"`` (and any ``.rle``
  file): run-length encoded bitmaps;
- ``im.save("a.bmp", os2=1)`` or ``os2=2``: OS/2 1.x and 2.x bitmaps;
- ``im.save("a.bmp", bits=4)``: a Windows bitmap of 1, 4, 8, 16, 24 or 32 bits;
- ``im.save("a.cur", hotspot=(x, y))``: cursors, with ``append_images`` for
  more pages (each an image, or ``(image, (x, y))``);
- ``im.save("a.ico", bits=4)``: icon pages of a depth Pillow does not write.

Any other save goes to Pillow's own writer, unchanged. Nothing is registered
on import."""

import os
import tempfile

import numpy as np
from PIL import Image, ImageFile

import bmpfilter

# The name under which the plug-in is registered with Pillow; the images it
# opens report the format of their file ("BMP", "ICO", "CUR").
ID = "BMPFILTER"
_FORMAT_OF_KIND = {"bmp": "BMP", "os2": "BMP", "os2v2": "BMP", "ico": "ICO", "cur": "CUR"}
_DESCRIPTION = {"BMP": "Windows or OS/2 bitmap", "ICO": "Windows icon",
                "CUR": "Windows cursor"}


def _accept(prefix):
    """A bitmap ("BM"), an OS/2 bitmap array ("BA"), an icon or a cursor."""
    return prefix[:2] in (b"BM", b"BA") or prefix[:4] in (b"\0\0\1\0", b"\0\0\2\0")


def _image_sharing(pixels, mode, size):
    """Pillow's image of RGBA pixels (opaque ones for mode RGB), sharing their
    memory until the image is changed: Pillow keeps an RGB pixel in four bytes
    too, the fourth 255."""
    try:
        return Image.core.map_buffer(pixels, size, "raw", 0, (mode, 0, 1))
    except (AttributeError, TypeError, ValueError):
        # A Pillow that maps no RGB buffer: its own conversion, a copy.
        return Image.frombuffer("RGBA", size, pixels, "raw", "RGBA", 0, 1).convert(mode).im


class BmpfilterImageFile(ImageFile.ImageFile):
    format = "BMP"
    format_description = "BMP family image (bmpfilter)"

    def _open(self):
        # A named file is read by the codec itself; an open stream is read
        # whole and decoded from memory.
        if isinstance(self.filename, (str, bytes, os.PathLike)) and self.filename and \
                os.path.isfile(self.filename):
            self._source = os.fsdecode(self.filename)
        else:
            self.fp.seek(0)
            self._source = self.fp.read()
        try:
            pages = bmpfilter.info(self._source)
        except bmpfilter.FormatError as refused:
            raise SyntaxError(str(refused)) from None
        self._pages = [p for p in pages if p["loadable"]]
        if not self._pages:
            raise SyntaxError(pages[0]["problem"] if pages else "no page to load")
        self.format = _FORMAT_OF_KIND.get(self._pages[0]["kind"], "BMP")
        self.format_description = _DESCRIPTION[self.format]
        self.n_frames = len(self._pages)
        self.is_animated = self.n_frames > 1
        self.info["sizes"] = {(p["width"], p["height"]) for p in self._pages}
        self._frame = -1
        self._loaded_frame = -1
        self.tile = []
        self._select(0)

    def _select(self, frame):
        page = self._pages[frame]
        self._frame = frame
        self._size = (page["width"], page["height"])
        self.mode = "RGBA" if bmpfilter._has_alpha(page) else "RGB"
        self.info["compression"] = page["compressionName"]
        self.info["bits"] = page["bitsPerPixel"]
        if page["xResolution"] and page["yResolution"]:
            self.info["dpi"] = (page["xResolution"], page["yResolution"])
        else:
            self.info.pop("dpi", None)
        if page["hotSpot"] is not None:
            self.info["hotspot"] = page["hotSpot"]
        else:
            self.info.pop("hotspot", None)

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._select(frame)

    def tell(self):
        return self._frame

    def load(self):
        if self._loaded_frame != self._frame:
            page = self._pages[self._frame]
            pixels, _ = bmpfilter.load(self._source, page["pageNumber"], channels=4)
            self.im = _image_sharing(pixels, self.mode, self.size)
            self.readonly = 1
            self._loaded_frame = self._frame
        return Image.Image.load(self)

    def _close_exclusive_fp_after_loading(self):
        return False


# --- saving ------------------------------------------------------------------

def _pixels_of(im):
    """The image as an RGB or RGBA array, as the codec takes it."""
    has_alpha = im.mode in ("RGBA", "LA", "PA") or "transparency" in im.info
    return np.asarray(im.convert("RGBA" if has_alpha else "RGB"))


def _write_through(fp, save):
    """Runs save(path) on a working file and copies what it wrote into fp, so
    that streams and files Pillow opened get the same bytes."""
    with tempfile.TemporaryDirectory(prefix="bmpfilter-") as folder:
        path = os.path.join(folder, "image")
        save(path)
        with open(path, "rb") as written:
            fp.write(written.read())


def _bmp_target(im, filename):
    """The target and depth asked of a bitmap save, or None for Pillow's own."""
    options = im.encoderinfo
    compression = options.get("compression")
    is_rle = isinstance(filename, (str, os.PathLike)) and \
        os.fspath(filename).lower().endswith(".rle")
    if compression in ("rle8", "rle4") or (is_rle and compression is None):
        return "bmp-rle", options.get("bits", 4 if compression == "rle4" else 8)
    if compression not in (None, "none", "raw"):
        raise ValueError(f"compression is rle8, rle4 or none, not {compression!r}")
    os2 = options.get("os2")
    if os2 in (1, 2, "1", "2", "1.x", "2.x"):
        return ("os2" if str(os2).startswith("1") else "os2v2"), options.get("bits")
    if os2 is not None:
        raise ValueError(f"os2 is 1 or 2, not {os2!r}")
    if "bits" in options:
        return "bmp", options["bits"]
    return None


def _make_bmp_save(pillows):
    def save(im, fp, filename):
        target = _bmp_target(im, filename)
        if target is None:
            return pillows(im, fp, filename)
        format, bits = target
        pixels = _pixels_of(im)
        _write_through(fp, lambda path: bmpfilter.save(path, pixels, format=format, bpp=bits))
    return save


def _icon_pages(im):
    """(image, hot spot) of the first page and of append_images."""
    pages = [(im, im.encoderinfo.get("hotspot"))]
    for extra in im.encoderinfo.get("append_images", []):
        pages.append(extra if isinstance(extra, tuple) else (extra, None))
    return pages


def _save_icon(im, fp, kind):
    bits = im.encoderinfo.get("bits")

    def save(path):
        first, *others = _icon_pages(im)
        bmpfilter.save(path, _pixels_of(first[0]), format=kind, bpp=bits, hotspot=first[1])
        for page, hotspot in others:
            bmpfilter.add_page(path, _pixels_of(page), bpp=bits, hotspot=hotspot)
    _write_through(fp, save)


def _make_ico_save(pillows):
    def save(im, fp, filename):
        if "bits" not in im.encoderinfo and "hotspot" not in im.encoderinfo:
            return pillows(im, fp, filename)
        _save_icon(im, fp, "ico")
    return save


def _save_cursor(im, fp, filename):
    _save_icon(im, fp, "cur")


def register():
    """Makes Image.open read BMP, OS/2, icon and cursor files through bmpfilter
    and Image.save write the targets above. Safe to call more than once."""
    Image.init()
    if ID not in Image.OPEN:
        Image.register_open(ID, BmpfilterImageFile, _accept)
        Image.register_mime(ID, "image/bmp")
        if "BMP" in Image.SAVE:
            Image.register_save("BMP", _make_bmp_save(Image.SAVE["BMP"]))
        if "ICO" in Image.SAVE:
            Image.register_save("ICO", _make_ico_save(Image.SAVE["ICO"]))
        Image.register_save("CUR", _save_cursor)
        Image.register_extension("BMP", ".rle")
        Image.register_extension("CUR", ".cur")
    # Ahead of Pillow's own readers, which Image.init registered first.
    if ID in Image.ID:
        Image.ID.remove(ID)
    Image.ID.insert(0, ID)
