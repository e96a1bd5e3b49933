"""Read and write BMP, OS/2 bitmaps, icons and cursors as NumPy arrays.

>>> import bmpfilter
>>> pixels, page = bmpfilter.load("photo.bmp")      # (height, width, 3) uint8
>>> bmpfilter.save("photo-rle.bmp", pixels, format="bmp-rle", bpp=8)

Every function takes a path (str or os.PathLike); those that read also take
bytes (or any buffer) holding a file. Failures raise bmpfilter.Error, which is
also a ValueError, a MemoryError or an OSError as fits. Loads and saves release
the GIL, so threads convert files in parallel.
"""

import os as _os

import numpy as _np

from . import _bmpfilter as _native
from ._errors import CODES, Error, FormatError, OutOfMemoryError, SystemFailure, error_of

__all__ = ["info", "animation", "load", "load_raw", "save", "add_page", "delete_page", "extract",
           "pick_page", "encode", "icon", "sheet", "ICON_SIZES", "RESAMPLE_FILTERS", "Error",
           "FormatError", "OutOfMemoryError", "SystemFailure", "TARGETS", "CODES", "__version__"]

# The version of the library the module is built on.
__version__ = _native.version

# What save writes, and the depths each target takes, from the library's one
# table (a PNG file takes no depth).
TARGETS = {name: tuple(_native.target_depths(name))
           for name in ("bmp", "bmp-rle", "os2", "os2v2", "ico", "cur", "png")}
_EXTENSIONS = {".bmp": "bmp", ".dib": "bmp", ".rle": "bmp-rle", ".ico": "ico", ".cur": "cur",
               ".png": "png"}


def _source(source):
    """A path as str, or a buffer of the file's bytes, and the name messages use."""
    if isinstance(source, (str, _os.PathLike)):
        path = _os.fsdecode(_os.fspath(source))
        return path, path
    if isinstance(source, (bytes, bytearray, memoryview)):
        return source, "memory"
    if hasattr(source, "read"):
        # A file object, a pipe or a socket's file: read to its end once, and
        # decoded from those bytes.
        name = getattr(source, "name", None)
        return source.read(), name if isinstance(name, str) else "stream"
    raise TypeError("expected a path (str or os.PathLike) or bytes, not "
                    + type(source).__name__)


def _call(function, path, *args):
    try:
        return function(*args)
    except _native.Failure as failure:
        code, message = failure.args
        raise error_of(code, message, path if isinstance(path, str) else None) from None


def _record(record, name):
    record = dict(record)
    record["file"] = name
    return record


def info(source):
    """The pages of a file, as a list of dicts, one a page, with every key
    and value of ``bmpf info --json`` (the one describer behind both): file,
    pageNumber, totalPages, format (the filter's code), formatName, reader,
    fileBytes, hasAlpha, paletteSize, width, height, bitsPerPixel,
    embeddedPng, pngFile; a bitmap's header, headerBytes, compressionCode,
    bitFieldMasks (when it has them), bitmapArray, imageSize,
    compressionName, viewPerspective, viewPerspectiveName, order, orderName,
    xResolution and yResolution; a PNG stream's pngBitDepth, pngColourType,
    convertsAsBitsPerPixel and convertsWithTransparency. Besides:
    compressionCodeName (the stored code's name, "" for none), kind ("bmp",
    "os2", "os2v2", "ico", "cur", "png"), storage ("bitmap" or "png"),
    topDown, hotSpot ((x, y) of a cursor page, else None), loadable and
    problem (why a page does not load, else None). A page that does not load
    is listed with its problem and does not hide the others."""
    data, name = _source(source)
    return [_record(r, name) for r in _call(_native.pages, data, data, name)]


def animation(source):
    """An animated cursor (.ani), as ``bmpf info --json`` describes one: a dict of
    ``frames`` (a list, each a dict of ``data``, the bytes of the frame's cursor or
    icon file, which ``info`` and ``load`` take as a source, and ``pages``, its page
    records as ``info`` gives them), ``steps`` (each a dict of ``frame``, counted
    from 0, ``jiffies`` of 1/60 s and ``duration`` in milliseconds), ``defaultJiffies``,
    ``title`` and ``author``. A file that is no animated cursor, or a broken one,
    raises FormatError with the reason."""
    data, name = _source(source)
    read = _call(_native.animation, data, data, name)
    frames = [{"data": frame, "pages": [_record(r, f"{name} frame {k + 1}") for r in records]}
              for k, (frame, records) in enumerate(read["frames"])]
    steps = [{"frame": f, "jiffies": j, "duration": ms} for f, j, ms in read["steps"]]
    return {"frames": frames, "steps": steps, "defaultJiffies": read["defaultJiffies"],
            "title": read["title"], "author": read["author"]}


def _has_alpha(record):
    # An icon or cursor page has its AND mask even without alpha of its own.
    return _native.channels_for(record["hasAlpha"], record["kind"]) == 4


def load(source, page=None, channels=None, out=None):
    """Loads a page (from 1) as a (height, width, channels) uint8 array, top
    row first, and returns it with the page's record (as info gives it). The
    file is read once, in one version, whatever replaces it meanwhile.

    page: None reads the largest page, the deepest among equals (the
    library's rule, as bmpf convert, Pillow and GTK take an icon).

    channels: 4 for RGBA, 3 for RGB; None picks 4 for a page whose pixels
    carry alpha (the record's hasAlpha) and for icon and cursor pages (their
    mask), and 3 for the rest.
    out: an array of the caller's to load into, (height, width, 3 or 4) uint8
    with the page's size, its pixels packed (any row stride); it is returned
    in place of a new array, and its channels say which unless channels is
    given too."""
    data, name = _source(source)
    if channels not in (None, 3, 4):
        raise ValueError("channels must be 3 or 4")
    if out is not None and not isinstance(out, _np.ndarray):
        raise TypeError("out must be a numpy.ndarray, not " + type(out).__name__)
    number = 0 if page is None else int(page)
    pixels, record = _call(_native.load, data, data, name, number, channels or 0, out)
    return pixels, _record(record, name)


def _load_native(source, page=1):
    """A page at its stored depth, for the Pillow plug-in: (bits per pixel,
    rows as a (height, stride) array, palette bytes of red, green, blue, 255,
    transparency as a (height, width) array or None, record). The arrays
    share the decoded image's memory."""
    data, name = _source(source)
    bits, rows, palette, alpha, record = _call(_native.load_native, data, data, name, int(page))
    return bits, rows, palette, alpha, _record(record, name)


def pick_page(source, width, height):
    """The page (from 1) that best serves a picture of width x height, by the
    library's one rule (bmpfilter::pickPage), or None when no page loads."""
    data, name = _source(source)
    number = _call(_native.pick_page, data, data, name, int(width), int(height))
    return number or None


def _palette_entries(palette):
    """A palette as the codec takes it: entries of blue, green, red, 0. An
    (N, 3) array or a sequence of (red, green, blue) is turned round; bytes
    are taken as the entries themselves, as a palette file holds them."""
    if palette is None:
        return b""
    if isinstance(palette, (bytes, bytearray, memoryview)):
        entries = bytes(palette)
        if len(entries) % 4 or not 4 <= len(entries) <= 1024:
            raise ValueError("a palette of bytes holds 1 to 256 entries of 4 bytes "
                             "(blue, green, red, 0)")
        return entries
    colours = _np.asarray(palette, dtype=_np.uint8)
    if colours.ndim != 2 or colours.shape[1] != 3 or not 1 <= len(colours) <= 256:
        raise ValueError("a palette holds 1 to 256 colours of (red, green, blue)")
    entries = _np.zeros((len(colours), 4), dtype=_np.uint8)
    entries[:, :3] = colours[:, ::-1]
    return entries.tobytes()


def load_raw(source, width, height, bpp=8, offset=0, compression="none", masks=None,
             palette=None, top_down=False, channels=3):
    """Loads headerless pixel data that start `offset` bytes into a file (path
    or bytes), laid out as a bitmap's rows: `bpp` 1, 4, 8, 16, 24 or 32,
    rows padded to 4 bytes, bottom row first unless top_down. compression:
    "none", "rle4", "rle8" or "bitfields" (with masks = (red, green, blue)).
    palette: (red, green, blue) colours, or bytes of blue, green, red, 0
    entries; None gives 8-bit data 256 greys and 1 and 4 bits the default
    palette. Returns a (height, width, channels) uint8 array, top row first."""
    data, name = _source(source)
    if channels not in (3, 4):
        raise ValueError("channels must be 3 or 4")
    masks = (0, 0, 0) if masks is None else tuple(int(m) for m in masks)
    if len(masks) != 3:
        raise ValueError("masks are three: red, green, blue")
    return _call(_native.load_raw, data, data, name, int(width), int(height), int(bpp),
                 int(offset), compression, masks, _palette_entries(palette), bool(top_down),
                 channels)


def delete_page(path, page):
    """Deletes page `page` (from 1) of an icon or cursor, through a working
    file that replaces it only once complete; the only page is never
    deleted. Returns the pages left, as info lists them."""
    path = _os.fsdecode(_os.fspath(path))
    _call(_native.delete_page, path, path, int(page))
    return info(path)


def _target_of(path, format):
    if format is None:
        format = _EXTENSIONS.get(_os.path.splitext(path)[1].lower())
        if format is None:
            raise ValueError(f"{path}: give format= (the extension names none of "
                             + ", ".join(TARGETS) + ")")
    format = format.lower()
    if format not in TARGETS:
        raise ValueError(f"unknown format '{format}' ({', '.join(TARGETS)})")
    return format


def _pixels_of(array):
    array = _np.asarray(array)
    if array.dtype != _np.uint8:
        raise ValueError(f"the array must be uint8, not {array.dtype}")
    if array.ndim == 2:
        array = _np.repeat(array[:, :, None], 3, axis=2)
    if array.ndim != 3 or array.shape[2] not in (3, 4):
        raise ValueError("the array must be (height, width), (height, width, 3) or "
                         f"(height, width, 4), not {array.shape}")
    # Rows of packed pixels go to the codec as they are, at any row stride
    # (one too large for a file is refused there before a byte is read); any
    # other layout is copied.
    if array.strides[2] != 1 or array.strides[1] != array.shape[2] or array.strides[0] < 0:
        array = _np.ascontiguousarray(array)
    return array


def _depth(bpp):
    """The depth asked for; 0 lets the codec pick the target's default, as
    ``bmpf convert`` does. A depth the target does not take is refused by the
    codec, with the tool's words."""
    return 0 if bpp is None else int(bpp)


def save(path, array, format=None, bpp=None, hotspot=None, dither=False, masks=None,
         png_pages="large", dpi=None):
    """Saves a (height, width), (height, width, 3) or (height, width, 4) uint8
    array, top row first, as a new file (replacing any file at path only once
    the new one is complete), as ``bmpf convert`` writes it.

    format: "bmp", "bmp-rle", "os2", "os2v2", "ico", "cur" or "png"; None
    takes it from the extension (.bmp and .dib, .rle, .ico, .cur, .png).
    bpp: bits per pixel the target takes (TARGETS); None: 24, or 32 for a bmp,
    icon or cursor with transparency, 8 for bmp-rle. Colours are reduced when
    they do not fit, with error diffusion when dither is true. An icon or
    cursor page given a bpp below 32 keeps it, its mask from alpha below 128.
    masks: "565" for a 16-bit bmp of 5-6-5 bit fields (else 5-5-5).
    png_pages: which icon or cursor pages are PNG streams: "none", "large"
    (256 pixels on a side) or "all".
    hotspot: (x, y) of a cursor's page.
    dpi: (x, y) dots per inch the file stores (a bitmap header as the pixels
    per metre nearest the whole dots per inch nearest them); None: none.

    path may also be a binary file object (anything with write()): the file's
    bytes are written to it once complete (format= then names the target)."""
    if hasattr(path, "write"):
        path.write(encode(array, format or "bmp", bpp, hotspot, dither, masks, png_pages,
                          dpi))
        return
    path = _os.fsdecode(_os.fspath(path))
    format = _target_of(path, format)
    pixels = _pixels_of(array)
    _write(path, pixels, format, bpp, "new", -1, hotspot, dither, masks, png_pages, dpi)


def _dots_per_inch(dpi):
    if dpi is None:
        return 0, 0
    x, y = dpi
    return int(round(x)), int(round(y))


def encode(array, format="bmp", bpp=None, hotspot=None, dither=False, masks=None,
           png_pages="large", dpi=None):
    """The bytes of the file that save() writes of the array, made in memory
    (no file is left anywhere): the same options, the format named."""
    format = _target_of("", format)
    pixels = _pixels_of(array)
    return _write(None, pixels, format, bpp, "new", -1, hotspot, dither, masks, png_pages, dpi)


def _write(path, pixels, format, bpp, edit, page, hotspot, dither=False, masks=None,
           png_pages="large", dpi=None):
    if masks not in (None, "565", "555"):
        raise ValueError(f"masks is '565' or '555', not {masks!r}")
    if masks == "565" and (format != "bmp" or bpp not in (None, 16)):
        raise ValueError("masks='565' makes a 16-bit bmp")
    depth = 16 if masks == "565" else _depth(bpp)
    keep_depth = bpp is not None and bpp != 32
    return _call(_native.save, path, path, pixels, format, depth, edit, page, _hot_spot(hotspot),
                 bool(dither), masks == "565", png_pages, keep_depth, _dots_per_inch(dpi))


def _hot_spot(hotspot):
    if hotspot is None:
        return None
    x, y = hotspot
    return int(x), int(y)


def add_page(path, image, page=None, at=None, replace=None, bpp=None, hotspot=None,
             png_pages="large"):
    """Adds an image to the icon (.ico) or cursor (.cur) at path, creating the
    file when there is none. image is an array as save takes, or a file (path
    or bytes) whose page `page` is loaded (None: its largest page). at: the page it becomes (None:
    after the last); replace: the page it takes the place of. bpp and hotspot
    and png_pages as save takes them; a cursor page without a hot spot gets
    the source's or the replaced page's. Returns the file's pages as info
    lists them."""
    path = _os.fsdecode(_os.fspath(path))
    if at is not None and replace is not None:
        raise ValueError("give at= or replace=, not both")
    format = _icon_kind(path)
    if isinstance(image, (str, bytes, bytearray, memoryview, _os.PathLike)):
        image, record = load(image, page, channels=4)
        if hotspot is None and record["hotSpot"] is not None:
            hotspot = record["hotSpot"]
        # A bitmap page copied from an icon or cursor keeps its depth.
        if (bpp is None and record["kind"] in ("ico", "cur") and record["storage"] == "bitmap"
                and record["bitsPerPixel"] <= 24):
            bpp = record["bitsPerPixel"]
    pixels = _pixels_of(image)
    # One transaction: an insert into a file that is not there makes it, so
    # threads that add pages to a new file at once keep every page. A
    # replaced cursor page keeps its hot spot unless one is given.
    edit = "replace" if replace is not None else "insert"
    where = int(replace) if replace is not None else (-1 if at is None else int(at))
    _write(path, pixels, format, bpp, edit, where, hotspot, png_pages=png_pages)
    return info(path)


def _icon_kind(path):
    """The kind of the icon or cursor at path, or the one its extension
    names for a file that is not there yet (or is empty). A file of another
    kind is refused by the codec when the page is written."""
    try:
        if _os.path.getsize(path) > 0:
            kind = info(path)[0]["kind"]
            if kind in ("ico", "cur"):
                return kind
    except (OSError, Error):
        pass
    return "cur" if path.lower().endswith(".cur") else "ico"


# The named sets of icon sizes, and the filters icon() resamples with.
ICON_SIZES = _native.icon_size_sets()
RESAMPLE_FILTERS = tuple(_native.resample_filters())


def _icon_source(source):
    """(path or bytes, name, page) from a path, bytes, or (either, page)."""
    page = None
    if isinstance(source, tuple):
        source, page = source
        page = int(page)
    data, name = _source(source)
    return data, name, page


def icon(path, sources, sizes=None, format=None, png_pages="large", resample=None, crop=False,
         legacy=False, dither=False, hotspot=None):
    """Writes a whole icon (.ico) or cursor (.cur) of many sizes made from one
    picture or a few, in one transaction, as ``bmpf icon`` makes it, and
    returns its pages as info lists them.

    sources: one source or a list of them; each a path or bytes (every page of
    an icon or cursor, the one picture of another file) or (path or bytes,
    page). sizes: a list of sides of 1 to 256, or the name of a set of
    ICON_SIZES; None: "windows" for an icon, "cursor" for a cursor. Each size
    is copied from a square picture of that size, else resampled in linear
    light from the smallest larger one (resample: one of RESAMPLE_FILTERS;
    None: box to reduce, catmull-rom to enlarge), else from the largest.
    crop: a picture that is not square is cropped to its centre instead of
    padded. legacy: 8- and 4-bit pages beside those of 48 pixels or fewer.
    format: "ico" or "cur"; None: from the extension. hotspot: (x, y) of a
    cursor, in pixels of the largest picture; None: that picture's own."""
    path = _os.fsdecode(_os.fspath(path))
    format = _target_of(path, format)
    if format not in ("ico", "cur"):
        raise ValueError(f"{path}: icon() writes an icon (.ico) or a cursor (.cur)")
    if not isinstance(sources, list):
        sources = [sources]
    if isinstance(sizes, str):
        if sizes not in ICON_SIZES:
            raise ValueError(f"sizes is a list of sides or one of {', '.join(ICON_SIZES)}")
        sizes = ICON_SIZES[sizes]
    _call(_native.icon, path, path, [_icon_source(s) for s in sources], format == "cur",
          [int(side) for side in sizes or []], png_pages, resample or "", bool(crop), bool(legacy),
          bool(dither), _hot_spot(hotspot))
    return info(path)


def sheet(source, path):
    """Writes a contact sheet of an icon or cursor to path as a PNG, as ``bmpf
    sheet`` draws it: every page at its own size on a checkerboard, small
    pages magnified too, each labelled with its size, depth and storage, a
    cursor's hot spot marked. Returns the records of the pages left out
    because they cannot be described (an empty list when none was)."""
    data, name = _source(source)
    path = _os.fsdecode(_os.fspath(path))
    return [_record(r, name) for r in _call(_native.sheet, data, data, name, path)]


def extract(source, out_dir="."):
    """Writes every page of a file as a PNG in out_dir, named STEM-N-WxH.png,
    and returns the paths written."""
    data, name = _source(source)
    stem = _os.path.splitext(_os.path.basename(name))[0] if data is name else "memory"
    written = []
    for record in info(source):
        if not record["loadable"]:
            raise error_of(record.get("problemCode", -9), record["problem"])
        pixels, record = load(source, record["pageNumber"], channels=4)
        out = _os.path.join(_os.fsdecode(_os.fspath(out_dir)),
                            f"{stem}-{record['pageNumber']}-{record['width']}x{record['height']}.png")
        save(out, pixels, format="png")
        written.append(out)
    return written

