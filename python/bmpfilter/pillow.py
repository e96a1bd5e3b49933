"""A Pillow plug-in on bmpfilter: after ``bmpfilter.pillow.register()``,
``Image.open`` reads BMP files (Windows and OS/2, OS/2 bitmap arrays, RLE4 and
RLE8 of any width), icons and cursors through bmpfilter as Pillow's own
readers present them: the same modes (1, L, P with the file's palette, RGB,
RGBA), an icon at its largest page with ``im.size = (w, h)`` choosing another
before ``load()``, ``info["compression"]`` and ``info["dpi"]`` as Pillow gives
them, and load failures as OSError (DecodeError, a bmpfilter.FormatError as
well). Every page of an icon or cursor is also a frame (``seek``,
``n_frames``). ``Image.save`` writes what Pillow's own writers lack:

- ``im.save("a.bmp", compression="rle8")`` or ``"rle4"`` (and any ``.rle``
  file): run-length encoded bitmaps;
- ``im.save("a.bmp", os2=1)`` or ``os2=2``: OS/2 1.x and 2.x bitmaps;
- ``im.save("a.bmp", bits=4)``: a Windows bitmap of 1, 4, 8, 16, 24 or 32 bits;
- ``im.save("a.cur", hotspot=(x, y))``: cursors, with ``append_images`` for
  more pages (each an image, or ``(image, (x, y))``);
- ``im.save("a.ico", bits=4)``: icon pages of a depth Pillow does not write.

Any other save goes to Pillow's own writer, unchanged. Nothing is registered
on import."""

import io
import mmap
import os
import tempfile
import warnings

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


# Pillow's codes in info["compression"] for the stored compression: 0 none,
# 1 RLE8, 2 RLE4, 3 bit fields. A header without the field (OS/2 1.x) is 0.
def _compression_code(page):
    return max(page["compressionCode"], 0)


def _palette_mode(palette):
    """Pillow's mode of a bitmap of palette indices: "1" for the palette black
    and white, "L" when entry i is the grey (i, i, i) throughout, else "P".
    palette: bytes of red, green, blue, 255 entries."""
    colours = [tuple(palette[i:i + 3]) for i in range(0, len(palette), 4)]
    if colours == [(0, 0, 0), (255, 255, 255)]:
        return "1"
    if all(colour == (i, i, i) for i, colour in enumerate(colours)):
        return "L"
    return "P"


# Pillow's raw modes of palette indices, by bits per pixel, for an image of
# mode "P" (and "L"), and for one of mode "1".
_INDEX_RAW_MODE = {1: "P;1", 4: "P;4", 8: "P"}
_BILEVEL_RAW_MODE = {1: "1", 4: "1;8", 8: "1;8"}


def _indexed_image(bits, rows, palette, size):
    """Pillow's image of palette indices as stored, rows top first: 8-bit rows
    are mapped as they are, packed ones unpacked by Pillow into its own
    memory."""
    mode = _palette_mode(palette)
    stride = rows.shape[1] if rows.ndim == 2 else 0
    if mode == "1":
        if bits == 4:  # two entries in a 4-bit page: unpack to bytes first
            rows = Image.frombuffer("P", size, rows, "raw", "P;4", stride, 1)
            return rows.point(lambda v: 255 if v else 0).convert("1")
        return Image.frombuffer("1", size, rows, "raw", _BILEVEL_RAW_MODE[bits], stride, 1)
    im = Image.frombuffer("P", size, rows, "raw", _INDEX_RAW_MODE[bits], stride, 1)
    if mode == "L":
        return im.convert("L") if bits != 8 else \
            Image.frombuffer("L", size, rows, "raw", "L", stride, 1)
    colours = b"".join(palette[i:i + 3] for i in range(0, len(palette), 4))
    im.putpalette(colours, "RGB")
    return im


def _image_sharing(pixels, mode, size):
    """Pillow's image of RGBA pixels (opaque ones for mode RGB), sharing their
    memory until the image is changed: Pillow keeps an RGB pixel in four bytes
    too, the fourth 255."""
    try:
        return Image.core.map_buffer(pixels, size, "raw", 0, (mode, 0, 1))
    except (AttributeError, TypeError, ValueError):
        # A Pillow that maps no RGB buffer: its own conversion, a copy.
        return Image.frombuffer("RGBA", size, pixels, "raw", "RGBA", 0, 1).convert(mode).im


class DecodeError(bmpfilter.FormatError, OSError):
    """A file the plug-in opened and then could not load: a bmpfilter.FormatError
    (a ValueError) and an OSError, which Pillow's readers raise for broken
    files, so that code catching either still catches it."""


# Codes of a file that ends before its pixel data do, which the library
# refuses when it sees it before decoding.
_ENDS_EARLY = ("FileRead", "ShortData")
# Bytes of the largest palette (256 entries of 4) and bit-field masks (4 of 4).
_MOST_HEADER_BYTES = 256 * 4 + 16


def _load_failure(error):
    if isinstance(error, bmpfilter.FormatError):
        return DecodeError(error.code, error.message)
    return error


# Inches per metre as Pillow divides pixels per metre by it for info["dpi"].
_INCHES_PER_METRE = 39.3701


def _dpi(page):
    """Pillow's info["dpi"] of a bitmap header's pixels per metre: floats, (0.0,
    0.0) for a header that stores 0; None for a header without the fields."""
    if page.get("pixelsPerMetre") is None:
        return None
    return tuple(ppm / _INCHES_PER_METRE for ppm in page["pixelsPerMetre"])


def _listed_size(page):
    """The size an icon or cursor's directory gives the page, which Pillow's
    icon reader lists in info["sizes"] and reports until the page is loaded."""
    return page["entrySize"] or (page["width"], page["height"])


def _largest(pages):
    """The frame Pillow opens an icon or cursor at: the page listed the
    largest, the deepest of those."""
    def area(i):
        width, height = _listed_size(pages[i])
        return width * height, pages[i]["bitsPerPixel"]
    return max(range(len(pages)), key=area)


def _bytes_of(fp):
    """The bytes of the file Pillow opened: the file mapped, as Pillow maps
    the files it reads as they are stored (pages are read when a decode
    reaches them, nothing is copied first), or read whole where it cannot be
    mapped (a stream, an empty file)."""
    try:
        return memoryview(mmap.mmap(fp.fileno(), 0, access=mmap.ACCESS_READ))
    except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
        fp.seek(0)
        return fp.read()


class BmpfilterImageFile(ImageFile.ImageFile):
    format = "BMP"
    format_description = "BMP family image (bmpfilter)"

    def _open(self):
        # Every frame is decoded from the file Pillow opened, now: a file
        # renamed over the path before load() does not change the image, as
        # with Pillow's own readers.
        self._source = _bytes_of(self.fp)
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
        if self._has_sizes():
            self.info["sizes"] = {_listed_size(p) for p in self._pages}
        self._frame = -1
        self._loaded_frame = -1
        self.tile = []
        self._select(_largest(self._pages) if self._has_sizes() else 0)

    def _has_sizes(self):
        return self.format in ("ICO", "CUR")

    @property
    def size(self):
        return self._size

    @size.setter
    def size(self, value):
        """An icon or cursor: the page of that size (of info["sizes"]) is the
        one load() reads, as Pillow's icon reader takes it."""
        if not self._has_sizes():
            raise AttributeError(f"the size of a {self.format} image cannot be set")
        value = tuple(value)
        if value not in self.info["sizes"]:
            raise ValueError("This is not one of the allowed sizes of this image")
        same = [i for i, p in enumerate(self._pages) if _listed_size(p) == value]
        self._select(max(same, key=lambda i: self._pages[i]["bitsPerPixel"]))

    def _select(self, frame):
        page = self._pages[frame]
        self._frame = frame
        self._size = _listed_size(page) if self._has_sizes() else (page["width"], page["height"])
        self.mode = self._mode_of(page)
        # Pillow's icon reader gives neither; its cursor reader gives the
        # bitmap header's, as its bitmap reader does.
        dpi = _dpi(page)
        for key, value in (("compression", _compression_code(page)), ("dpi", dpi)):
            if self.format == "ICO" or value is None:
                self.info.pop(key, None)
            else:
                self.info[key] = value
        if page["hotSpot"] is not None:
            self.info["hotspot"] = page["hotSpot"]
        else:
            self.info.pop("hotspot", None)

    def _mode_of(self, page):
        """Pillow's mode of the page: an icon or cursor page RGBA (its mask or
        its alpha); a bitmap of palette indices 1, L or P as its palette says;
        32 bits with an alpha mask RGBA; the rest RGB. A page of palette
        indices is decoded here for its palette, and load() takes that."""
        if bmpfilter._has_alpha(page):
            return "RGBA"
        if page["bitsPerPixel"] <= 8 and page["reader"] == "filter":
            native = self._native(page)
            return "P" if isinstance(native, Exception) else _palette_mode(native[2])
        return "RGB"

    def _native(self, page):
        """The page at its stored depth, decoded once, with the palette the
        file stores (the decoded one has every entry the depth holds); the
        failure, to be raised by load(), when it does not load."""
        if getattr(self, "_native_page", (None,))[0] != page["pageNumber"]:
            try:
                bits, rows, palette, alpha, record = self._loaded(bmpfilter._load_native, page)
                if 0 < page["paletteSize"] < len(palette) // 4:
                    palette = palette[:4 * page["paletteSize"]]
                native = (bits, rows, palette, alpha, record)
            except DecodeError as failure:
                native = failure
            self._native_page = (page["pageNumber"], native)
        return self._native_page[1]

    def _loaded(self, load, page, *options):
        """load(source, page, *options) through the library, as Pillow loads:
        a file that ends before its pixel data raises DecodeError unless
        ImageFile.LOAD_TRUNCATED_IMAGES, with which the bytes missing read
        as 0 (black, or palette entry 0)."""
        try:
            *loaded, record = load(self._source, page["pageNumber"], *options)
        except bmpfilter.FormatError as failure:
            if not ImageFile.LOAD_TRUNCATED_IMAGES or failure.code_name not in _ENDS_EARLY:
                raise _load_failure(failure) from None
            try:
                *loaded, record = load(self._with_zeros(page), page["pageNumber"], *options)
            except bmpfilter.Error as again:
                raise _load_failure(again) from None
        if record["truncated"] and not ImageFile.LOAD_TRUNCATED_IMAGES:
            raise DecodeError(bmpfilter._errors.CODES["FileRead"],
                              f"{record['file']}: image file is truncated (the pixel data end "
                              "early; ImageFile.LOAD_TRUNCATED_IMAGES loads what they hold)")
        return (*loaded, record)

    def _with_zeros(self, page):
        """The file's bytes and as many zeros as a palette and the page's pixel
        data take uncompressed, so that what the file lacks reads as 0."""
        missing = _MOST_HEADER_BYTES + (page["imageSize"] or 4 * page["width"] * page["height"])
        return bytes(self._source) + bytes(missing)

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._select(frame)

    def tell(self):
        return self._frame

    def load(self):
        if self._loaded_frame != self._frame:
            page = self._pages[self._frame]
            self.im = self._decode(page).im
            if self.im.size != self._size:
                # The directory listed another size than the page has.
                warnings.warn("Image was not the expected size")
                self._size = self.im.size
            self.readonly = 1
            self._native_page = (None,)
            self._loaded_frame = self._frame
        # Every frame is read from the bytes held since open(): the file
        # Pillow opened for the image is closed once one is loaded, as Pillow
        # closes a single frame's.
        if getattr(self, "_exclusive_fp", False) and self.fp:
            self.fp.close()
            self.fp = None
        return Image.Image.load(self)

    def _decode(self, page):
        size = (page["width"], page["height"])
        if self.mode in ("1", "L", "P"):
            native = self._native(page)
            if isinstance(native, Exception):
                raise native
            bits, rows, palette, _, _ = native
            return _indexed_image(bits, rows, palette, size)
        pixels, _ = self._loaded(bmpfilter.load, page, 4)
        return Image.Image()._new(_image_sharing(pixels, self.mode, size))


# --- animated cursors --------------------------------------------------------

ANIMATION_ID = "BMPFILTER_ANI"


def _accept_animation(prefix):
    """A RIFF form of type ACON."""
    return prefix[:4] == b"RIFF" and prefix[8:12] == b"ACON"


class AnimatedCursorImageFile(ImageFile.ImageFile):
    """An animated cursor (.ani): a Pillow frame a step, in the order the
    steps play, each the largest page of the step's cursor as RGBA, with
    info["duration"] in milliseconds (and info["hotspot"] of that page), as
    Pillow gives the frames of an animation. Pillow itself reads no .ani."""
    format = "ANI"
    format_description = "Windows animated cursor"

    def _open(self):
        self._source = _bytes_of(self.fp)
        try:
            self._animation = bmpfilter.animation(self._source)
        except bmpfilter.FormatError as refused:
            raise SyntaxError(str(refused)) from None
        self.n_frames = len(self._animation["steps"])
        self.is_animated = self.n_frames > 1
        self.info["loop"] = 0
        self._loaded_step = -1
        self.tile = []
        self._select(0)

    def _select(self, step):
        self._step = step
        entry = self._animation["steps"][step]
        self._frame_data = self._animation["frames"][entry["frame"]]["data"]
        pages = [p for p in self._animation["frames"][entry["frame"]]["pages"] if p["loadable"]]
        if not pages:
            raise DecodeError(bmpfilter._errors.CODES["FileFormat"],
                              f"step {step + 1}: no page of its frame loads")
        self._page = pages[_largest(pages)]
        self._size = (self._page["width"], self._page["height"])
        self.mode = "RGBA"
        self.info["duration"] = entry["duration"]
        if self._page["hotSpot"] is not None:
            self.info["hotspot"] = self._page["hotSpot"]
        else:
            self.info.pop("hotspot", None)

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._select(frame)

    def tell(self):
        return self._step

    def load(self):
        if self._loaded_step != self._step:
            try:
                pixels, _ = bmpfilter.load(self._frame_data, self._page["pageNumber"], 4)
            except bmpfilter.FormatError as failure:
                raise _load_failure(failure) from None
            self.im = Image.Image()._new(_image_sharing(pixels, "RGBA", self._size)).im
            self.readonly = 1
            self._loaded_step = self._step
        if getattr(self, "_exclusive_fp", False) and self.fp:
            self.fp.close()
            self.fp = None
        return Image.Image.load(self)


# --- saving ------------------------------------------------------------------

def _pixels_of(im):
    """The image as an RGB or RGBA array, as the codec takes it."""
    has_alpha = im.mode in ("RGBA", "LA", "PA") or "transparency" in im.info
    return np.asarray(im.convert("RGBA" if has_alpha else "RGB"))


def _write_through(fp, filename, save):
    """Runs save(path) on a working file of its own and writes what it made
    into fp at once, so that streams and files Pillow opened get the same
    bytes. A failure names the file Pillow was asked to write, not the
    working file."""
    with tempfile.TemporaryDirectory(prefix="bmpfilter-") as folder:
        path = os.path.join(folder, "image")
        try:
            save(path)
        except bmpfilter.Error as failure:
            raise _renamed(failure, path, filename) from None
        with open(path, "rb") as written:
            fp.write(written.read())


def _renamed(failure, written, filename):
    """The failure of a save to `written` (the working file, or "memory"), as
    the save to filename (or to a stream) says it: messages begin with the
    name of what was written."""
    name = os.fsdecode(filename) if filename else "the stream"
    message = failure.message
    if message.startswith(written):
        message = name + message[len(written):]
    return bmpfilter._errors.error_of(failure.code, message, name if filename else None)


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
        # Pillow's writer stores 96 dots per inch when save() is given none.
        dpi = im.encoderinfo.get("dpi", (96, 96))
        try:
            encoded = bmpfilter.encode(pixels, format=format, bpp=bits, dpi=dpi)
        except bmpfilter.Error as failure:
            raise _renamed(failure, "memory", filename) from None
        fp.write(encoded)
    return save


# Pillow's icon sizes when save() is given none.
_PILLOW_ICON_SIZES = [(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (128, 128), (256, 256)]
# bitmap_format: which pages are PNG streams. Without it the library's own
# choice (pages of 256 pixels), which every reader of icons takes.
_PNG_PAGES = {"bmp": "none", "png": "all", None: "large"}


def _appended(im):
    """(image, hot spot) of each of append_images: an image, or (image, (x, y))."""
    return [extra if isinstance(extra, tuple) else (extra, None)
            for extra in im.encoderinfo.get("append_images", [])]


def _icon_sides(im, appended):
    """The sides of the pages: those of sizes= (Pillow's default without it)
    that are neither larger than the image nor than 256, as Pillow keeps
    them, and that of each appended image; a size (w, h) is the side
    max(w, h)."""
    width, height = im.size
    sizes = [tuple(size) for size in im.encoderinfo.get("sizes", _PILLOW_ICON_SIZES)]
    kept = [size for size in sizes if size[0] <= min(width, 256) and size[1] <= min(height, 256)]
    sides = {max(size) for size in kept} | {max(extra.size) for extra, _ in appended}
    return sorted(sides) or [min(max(width, height), 256)]


def _page_images(im, sides, appended):
    """The image of each page: an appended image of that side as it is, else
    the image made smaller as Pillow's icon writer makes it (thumbnail,
    Lanczos)."""
    given = {max(extra.size): extra for extra, _ in appended}
    pages = []
    for side in sides:
        page = given.get(side)
        if page is None:
            page = im.copy()
            page.thumbnail((side, side), Image.Resampling.LANCZOS, reducing_gap=None)
        pages.append(page)
    return pages


def _scaled(hotspot, source, page):
    """A cursor's hot spot on the source, where it falls on a smaller page."""
    if hotspot is None:
        return None
    return tuple(min(round(v * p / s), p - 1) for v, s, p in zip(hotspot, source.size, page.size))


def _save_icon(im, fp, filename, kind):
    """Pillow's icon save: a page for each size, an appended image of that
    size as it is, else the image made smaller; a cursor's hot spot scaled to
    each. bits= below 32, and a cursor without sizes=, write the pages as
    given instead. The pages are made in a working file, and the file
    written at once."""
    options = im.encoderinfo
    appended = _appended(im)
    if options.get("bits", 32) != 32 or (kind == "cur" and "sizes" not in options):
        return _save_pages(im, fp, filename, kind, appended)
    bitmap_format = options.get("bitmap_format")
    if bitmap_format not in _PNG_PAGES:
        raise ValueError(f"bitmap_format is 'bmp' or 'png', not {bitmap_format!r}")
    pages = _page_images(im, _icon_sides(im, appended), appended)
    hotspot, png_pages = options.get("hotspot"), _PNG_PAGES[bitmap_format]

    def save(path):
        first, *others = pages
        bmpfilter.save(path, _pixels_of(first), format=kind, png_pages=png_pages,
                       hotspot=_scaled(hotspot, im, first))
        for page in others:
            bmpfilter.add_page(path, _pixels_of(page), png_pages=png_pages,
                               hotspot=_scaled(hotspot, im, page))
    _write_through(fp, filename, save)


def _save_pages(im, fp, filename, kind, appended):
    """The image and each appended image one page as it is, at the depth of
    bits= (each cursor page with its own hot spot)."""
    bits = im.encoderinfo.get("bits")

    def save(path):
        bmpfilter.save(path, _pixels_of(im), format=kind, bpp=bits,
                       hotspot=im.encoderinfo.get("hotspot"))
        for page, hotspot in appended:
            bmpfilter.add_page(path, _pixels_of(page), bpp=bits, hotspot=hotspot)
    _write_through(fp, filename, save)


def _save_ico(im, fp, filename):
    _save_icon(im, fp, filename, "ico")


def _save_cursor(im, fp, filename):
    _save_icon(im, fp, filename, "cur")


def register():
    """Makes Image.open read BMP, OS/2, icon and cursor files through bmpfilter
    and Image.save write the targets above. Safe to call more than once."""
    Image.init()
    if ID not in Image.OPEN:
        Image.register_open(ID, BmpfilterImageFile, _accept)
        Image.register_mime(ID, "image/bmp")
        if "BMP" in Image.SAVE:
            Image.register_save("BMP", _make_bmp_save(Image.SAVE["BMP"]))
        Image.register_save("ICO", _save_ico)
        Image.register_save("CUR", _save_cursor)
        Image.register_extension("BMP", ".rle")
        Image.register_extension("CUR", ".cur")
    if ANIMATION_ID not in Image.OPEN:
        Image.register_open(ANIMATION_ID, AnimatedCursorImageFile, _accept_animation)
        Image.register_extension(ANIMATION_ID, ".ani")
        Image.register_mime(ANIMATION_ID, "application/x-navi-animation")
    # Ahead of Pillow's own readers, which Image.init registered first.
    if ID in Image.ID:
        Image.ID.remove(ID)
    Image.ID.insert(0, ID)
