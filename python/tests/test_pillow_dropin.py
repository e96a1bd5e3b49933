"""The plug-in as a drop-in: every sample and fixture opened by plain Pillow
and by Pillow with the plug-in registered. Where Pillow reads a file right,
both give the same mode, size, frames, info and pixels (a palette image the
same indices and palette); where Pillow refuses or misreads it, the plug-in
gives the pixels the file holds. The README's Pillow table lists the cases
of the second kind."""

import io
import random
import shutil
import subprocess
import struct
import sys
import warnings

import numpy as np
import pytest
from PIL import BmpImagePlugin, IcoImagePlugin, Image, ImageFile

import bmpfilter
import bmpfilter.pillow
from conftest import ROOT, SAMPLES, picture
from test_pillow import rle4_bitmap

sys.path.insert(0, str(ROOT / "tests/scripts/lib"))
import foreign_bmps  # noqa: E402 - the bitmap fixtures of the peer checks


def pillow_open(source):
    """Plain Pillow: the plug-in taken out of the readers for this open."""
    registered = bmpfilter.pillow.ID in Image.ID
    if registered:
        Image.ID.remove(bmpfilter.pillow.ID)
    try:
        im = Image.open(source)
        im.load()
        return im
    finally:
        if registered:
            Image.ID.insert(0, bmpfilter.pillow.ID)


def plugin_open(source):
    bmpfilter.pillow.register()
    im = Image.open(source)
    assert isinstance(im, bmpfilter.pillow.BmpfilterImageFile)
    im.load()
    return im


# --- fixtures ----------------------------------------------------------------

def greys():
    """Every grey once: the library's palette of them is (i, i, i), which
    Pillow opens as L."""
    values = np.arange(256, dtype=np.uint8).reshape(16, 16)
    return np.repeat(values[:, :, None], 3, axis=2)


def os2v2_bitmap(header_bytes, bits, used=0, width=7, height=3):
    """An OS/2 2.x bitmap of palette indices with a header of header_bytes
    (16 or 64) and `used` palette entries (0: 2^bits). Returns (file, RGB)."""
    count = used or 1 << bits
    palette = [((i * 37) % 256, (i * 91) % 256, (255 - i * 13) % 256) for i in range(count)]
    indices = [[(x + 2 * y) % count for x in range(width)] for y in range(height)]
    row_bytes = (width * bits + 31) // 32 * 4
    data = b""
    for row in reversed(indices):
        packed = bytes(row) if bits == 8 else bytes(
            (row[i] << 4) | (row[i + 1] if i + 1 < width else 0) for i in range(0, width, 2))
        data += packed + b"\0" * (row_bytes - len(packed))
    header = struct.pack("<IiiHHIIiiII", header_bytes, width, height, 1, bits, 0, len(data),
                         3780, 3780, used, 0)
    header = (header + bytes(64))[:header_bytes]
    entries = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + header_bytes + len(entries)
    file = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + entries + data
    return file, np.array([[palette[i] for i in row] for row in indices], dtype=np.uint8)


def rle4_odd_width():
    """An RLE4 bitmap of width 5 as other writers store it. Returns (file, RGB)."""
    palette = [(i * 16, 255 - i * 16, (i * 40) % 256) for i in range(16)]
    rows = [[1, 2, 3, 4, 5], [6, 7, 8, 9, 10], [11, 12, 13, 14, 15]]
    return rle4_bitmap(rows, palette), np.array([[palette[i] for i in row] for row in rows],
                                                dtype=np.uint8)


def saved(tmp, name, pixels, **options):
    path = tmp / name
    bmpfilter.save(path, pixels, **options)
    return path


@pytest.fixture(scope="module")
def fixtures(tmp_path_factory):
    """name -> path of every file Pillow reads right, samples and fixtures."""
    tmp = tmp_path_factory.mktemp("dropin")
    files = {p.name: p for p in sorted(SAMPLES.iterdir())
             if p.suffix in (".bmp", ".ico", ".cur") and p.name not in PILLOW_WRONG_SAMPLES}
    colours = {1: 2, 4: 12, 8: 40, 16: 200, 24: 200, 32: 200}
    for bits, count in colours.items():
        files[f"bmp{bits}"] = saved(tmp, f"bmp{bits}.bmp", picture(9, 11, count), format="bmp",
                                    bpp=bits)
    files["bmp32-alpha"] = saved(tmp, "a32.bmp", picture(9, 11, 30, alpha=True), format="bmp",
                                 bpp=32)
    files["rle8"] = saved(tmp, "rle8.bmp", picture(9, 12, 30), format="bmp-rle", bpp=8)
    files["rle4-even"] = saved(tmp, "rle4.bmp", picture(9, 12, 10), format="bmp-rle", bpp=4)
    for target in ("os2", "os2v2"):
        for bits in (1, 4, 8, 24):
            files[f"{target}-{bits}"] = saved(tmp, f"{target}{bits}.bmp",
                                              picture(7, 9, colours[bits]), format=target,
                                              bpp=bits)
    files["grey8"] = saved(tmp, "grey8.bmp", greys(), format="bmp", bpp=8)
    black_white = np.where(picture(6, 9, 2)[:, :, :1] == picture(6, 9, 2)[0, 0, 0], 0, 255)
    files["black-white"] = saved(tmp, "bw.bmp", black_white.astype(np.uint8).repeat(3, axis=2),
                                 format="bmp", bpp=1)
    icon = tmp / "sizes.ico"
    for side, bits in ((16, 8), (48, 4), (48, 32), (32, 24)):
        bmpfilter.add_page(icon, picture(side, side, 12, alpha=True, seed=side), bpp=bits)
    files["sizes.ico"] = icon
    return files


# Samples Pillow misreads or refuses; PILLOW_WRONG checks them.
PILLOW_WRONG_SAMPLES = {"os2_array.bmp", "pointer.cur"}

# 5-5-5 pixels: Pillow widens a 5-bit v to v * 255 // 31, up to one level
# below the nearest, which the plug-in gives (v * 255 / 31 rounded).
WIDENED = {"bmp16"}


def icon_pages(path):
    return len(bmpfilter.info(path)) if path.suffix in (".ico", ".cur") else 1


def test_every_file_pillow_reads_right_opens_the_same(fixtures):
    differences = []
    for name, path in fixtures.items():
        ours, pillows = plugin_open(path), pillow_open(path)
        frames = getattr(pillows, "n_frames", 1)
        if pillows.format == "ICO":
            # Pillow reads one page of an icon, the plug-in each as a frame;
            # both open at the same page.
            frames = icon_pages(path)
        facts = lambda im, n: (im.format, im.mode, im.size, n, im.info)  # noqa: E731
        if facts(ours, ours.n_frames) != facts(pillows, frames):
            differences.append(f"{name}: {facts(ours, ours.n_frames)} != {facts(pillows, frames)}")
            continue
        if pillows.mode == "P" and ours.getpalette() != pillows.getpalette():
            differences.append(f"{name}: palette differs")
        mine, theirs = np.asarray(ours).astype(int), np.asarray(pillows).astype(int)
        limit = 1 if name in WIDENED else 0
        if np.abs(mine - theirs).max() > limit:
            differences.append(f"{name}: pixels differ by {np.abs(mine - theirs).max()}")
    assert not differences, "\n".join(differences)


def test_headerless_dib_files_stay_pillows():
    """Pillow's DIB format (a bitmap without its file header, as the clipboard
    holds it) is not the plug-in's: it opens and saves as before."""
    bmpfilter.pillow.register()
    stream = io.BytesIO()
    Image.fromarray(picture(4, 5, 9)).save(stream, format="DIB")
    im = Image.open(io.BytesIO(stream.getvalue()))
    assert im.format == "DIB" and not isinstance(im, bmpfilter.pillow.BmpfilterImageFile)
    assert np.array_equal(np.asarray(im), picture(4, 5, 9))


def os2_array_expected(tmp_path, bmpf):
    bmpf("convert", SAMPLES / "os2_array.bmp", tmp_path / "array.png")
    with Image.open(tmp_path / "array.png") as png:
        return np.asarray(png.convert("RGB"))


def foreign_case(name):
    data, rgba = foreign_bmps.CASES[name]()
    expected = np.array(rgba, dtype=np.uint8).reshape(foreign_bmps.HEIGHT, foreign_bmps.WIDTH, 4)
    return data, expected


# What Pillow does wrong with a file, and the pixels the file holds.
PILLOW_WRONG = {
    "RLE4 of odd width": lambda tmp, bmpf: rle4_odd_width(),
    "OS/2 2.x, 16-byte header, 8 bits": lambda tmp, bmpf: os2v2_bitmap(16, 8),
    "OS/2 2.x, 16-byte header, 4 bits": lambda tmp, bmpf: os2v2_bitmap(16, 4),
    "OS/2 bitmap array": lambda tmp, bmpf: ((SAMPLES / "os2_array.bmp").read_bytes(),
                                            os2_array_expected(tmp, bmpf)),
    **{f"bit fields {name}": (lambda name: lambda tmp, bmpf: foreign_case(name))(name)
       for name in ("argb4444", "argb1555", "rgba_bytes", "rgb10a2", "odd_places",
                    "alpha_bitfields")},
    "2 bits per pixel": lambda tmp, bmpf: foreign_case("two_bit"),
    "PNG stream in a bitmap": lambda tmp, bmpf: foreign_case("png_stream"),
}


def read_by_pillow(data, bands):
    try:
        return np.asarray(pillow_open(io.BytesIO(data)).convert(bands))
    except OSError:
        return None


@pytest.mark.parametrize("case", PILLOW_WRONG)
def test_files_pillow_misreads_open_with_the_pixels_they_hold(case, tmp_path, bmpf):
    data, expected = PILLOW_WRONG[case](tmp_path, bmpf)
    bands = "RGBA" if expected.shape[2] == 4 else "RGB"
    theirs = read_by_pillow(data, bands)
    assert theirs is None or not np.array_equal(theirs, expected), "Pillow reads it right now"
    assert np.array_equal(np.asarray(plugin_open(io.BytesIO(data)).convert(bands)), expected)


def test_cursor_masks_are_alpha_where_pillow_drops_them():
    ours, pillows = plugin_open(SAMPLES / "pointer.cur"), pillow_open(SAMPLES / "pointer.cur")
    mine, theirs = np.asarray(ours), np.asarray(pillows.convert("RGBA"))
    transparent = mine[:, :, 3] == 0
    assert ours.mode == "RGBA" and transparent.any() and (theirs[:, :, 3] == 255).all()
    assert np.array_equal(mine[~transparent], theirs[~transparent])


def test_short_os2v2_palette_opens_as_pillow_reads_it():
    data, expected = os2v2_bitmap(64, 8, used=16)
    theirs, ours = pillow_open(io.BytesIO(data)), plugin_open(io.BytesIO(data))
    assert np.array_equal(np.asarray(theirs.convert("RGB")), expected)
    assert ours.mode == theirs.mode == "P"
    assert np.array_equal(np.asarray(ours), np.asarray(theirs))
    assert ours.getpalette()[:48] == theirs.getpalette()


def test_short_os2v2_palette_has_the_entries_the_file_stores():
    data, _ = os2v2_bitmap(64, 8, used=16)
    assert len(plugin_open(io.BytesIO(data)).getpalette()) == 3 * 16


# --- icons: the page Pillow opens, size selection, warnings ------------------

def test_icon_opens_at_pillows_page_and_size_chooses_another(fixtures):
    path = fixtures["sizes.ico"]
    im = Image.open(path)
    assert im.size == (48, 48) and im.info["sizes"] == {(16, 16), (32, 32), (48, 48)}
    assert im.tell() == 2  # the 32-bit page of 48, not the 4-bit one before it
    im.size = (32, 32)
    im.load()
    assert im.size == (32, 32) and im.tell() == 3
    assert np.array_equal(np.asarray(im), bmpfilter.load(path, 4, channels=4)[0])
    with pytest.raises(ValueError):
        im.size = (24, 24)
    with pytest.raises(AttributeError):
        Image.open(SAMPLES / "windows24.bmp").size = (40, 30)


def test_icon_page_of_another_size_than_listed_warns(fixtures):
    data = bytearray(fixtures["sizes.ico"].read_bytes())
    data[6 + 16 * 3:6 + 16 * 3 + 2] = bytes([40, 40])  # the 32 page's entry says 40
    im = Image.open(io.BytesIO(bytes(data)))
    assert im.info["sizes"] == {(16, 16), (40, 40), (48, 48)}
    im.size = (40, 40)
    with pytest.warns(UserWarning, match="not the expected size"):
        im.load()
    assert im.size == (32, 32)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        Image.open(fixtures["sizes.ico"]).load()


# --- broken and truncated files ----------------------------------------------

@pytest.fixture
def truncated_images(request):
    """ImageFile.LOAD_TRUNCATED_IMAGES set to the test's parameter, and put back."""
    before = ImageFile.LOAD_TRUNCATED_IMAGES
    ImageFile.LOAD_TRUNCATED_IMAGES = request.param
    yield request.param
    ImageFile.LOAD_TRUNCATED_IMAGES = before


def opened_or_failure(open_, data):
    try:
        return open_(io.BytesIO(data))
    except Exception as failure:  # noqa: BLE001 - the failure is the result
        return failure


# (fixture, bytes cut off its end): cuts in the last row, in the middle of
# the pixel data and in the palette, of raw and run-length data.
CUTS = [(name, cut) for name in ("bmp24", "bmp8", "bmp4", "bmp32-alpha", "os2-4")
        for cut in ("last row", "half", "palette")] + \
       [(name, cut) for name in ("rle8", "rle4-even") for cut in ("last row", "half")]


def cut_bytes(data, cut):
    return data[:{"last row": len(data) - 5, "half": len(data) // 2, "palette": 60}[cut]]


@pytest.mark.parametrize("truncated_images", [False, True], indirect=True)
def test_truncated_files_raise_unless_pillow_would_load_them(fixtures, truncated_images):
    """Without LOAD_TRUNCATED_IMAGES both raise at load(), the plug-in an
    OSError that is a ValueError too (Pillow raises OSError for raw data,
    ValueError for RLE). With it, where Pillow loads the file the plug-in
    does, every row Pillow got right right too; it also loads RLE, which
    Pillow 9.4 refuses whatever the setting."""
    problems = []
    for name, cut in CUTS:
        whole = fixtures[name].read_bytes()
        data = cut_bytes(whole, cut)
        theirs, ours = opened_or_failure(pillow_open, data), opened_or_failure(plugin_open, data)
        case = f"{name}, cut in the {cut}"
        if not truncated_images:
            if not isinstance(theirs, Exception):
                problems.append(f"{case}: Pillow loads it")
            if not (isinstance(ours, OSError) and isinstance(ours, ValueError)):
                problems.append(f"{case}: the plug-in gives {ours!r}")
            continue
        if isinstance(ours, Exception):
            problems.append(f"{case}: the plug-in raises {ours!r}")
            continue
        rows_right = lambda im: (np.asarray(im.convert("RGBA")) ==  # noqa: E731
                                 np.asarray(plugin_open(fixtures[name]).convert("RGBA"))
                                 ).all(axis=(1, 2))
        if not isinstance(theirs, Exception) and (rows_right(theirs) & ~rows_right(ours)).any():
            problems.append(f"{case}: rows Pillow reads right the plug-in does not")
    assert not problems, "\n".join(problems)


def test_load_failures_are_oserrors_and_format_errors(fixtures):
    data = fixtures["bmp24"].read_bytes()
    im = Image.open(io.BytesIO(data[:len(data) // 2]))
    assert isinstance(im, bmpfilter.pillow.BmpfilterImageFile)
    with pytest.raises(OSError) as raised:
        im.load()
    assert isinstance(raised.value, bmpfilter.FormatError)
    assert raised.value.code_name == "ShortData"


# --- saves ---------------------------------------------------------------------

def pillows_bmp(im, **options):
    """The bitmap Pillow's own writer makes of im."""
    stream = io.BytesIO()
    im.encoderinfo = options
    BmpImagePlugin._save(im, stream, "x.bmp")
    return stream.getvalue()


@pytest.mark.parametrize("options", [{}, {"compression": "rle8"}, {"os2": 2}, {"bits": 4}])
def test_dpi_is_stored_as_pillows_writer_stores_it(options):
    """A file read back gives save() its info["dpi"] again (Pillow's floats),
    and a save without dpi stores Pillow's 96."""
    bmpfilter.pillow.register()
    im = Image.fromarray(picture(5, 6, 10))
    for dpi in ((72.00896, 299.99924), (96, 96), None):
        given = {} if dpi is None else {"dpi": dpi}
        ours = io.BytesIO()
        im.save(ours, format="BMP", **options, **given)
        stored = bmpfilter.info(ours.getvalue())[0]["pixelsPerMetre"]
        assert stored == bmpfilter.info(pillows_bmp(im, **given))[0]["pixelsPerMetre"], dpi
        reread = Image.open(io.BytesIO(ours.getvalue()))
        assert reread.info["dpi"] == pillow_open(io.BytesIO(pillows_bmp(im, **given))).info["dpi"]


def test_save_failures_name_the_file_asked_for(tmp_path):
    """A bitmap is made in memory, icon pages in a working file of the
    plug-in's: a refusal names the file save() was given (or the stream),
    as the library names it."""
    bmpfilter.pillow.register()
    for im, options, suffix in (
            (Image.fromarray(picture(300, 300, 4, alpha=True)), {"bits": 8}, "ico"),
            (Image.fromarray(picture(70000, 2, 4)), {"os2": 1}, "bmp")):
        for target, name in ((tmp_path / f"big.{suffix}", str(tmp_path / f"big.{suffix}")),
                             (io.BytesIO(), "the stream")):
            with pytest.raises(bmpfilter.FormatError) as raised:
                im.save(target, format=suffix.upper(), **options)
            message = str(raised.value)
            assert message.startswith(f"{name}: too large") and "bmpfilter-" not in message


def test_every_failure_on_broken_files_is_an_oserror(fixtures):
    """Bytes of the headers changed and files cut anywhere: whatever the
    plug-in raises at open(), load() or seek() is an OSError, as Pillow's
    readers raise (Pillow's own DecompressionBombError for a header claiming
    a huge picture aside)."""
    bmpfilter.pillow.register()
    rng = random.Random(5)
    escaped = []
    for name in ("bmp1", "bmp8", "bmp32-alpha", "rle4-even", "rle8", "os2v2-8", "sizes.ico",
                 "pointer.cur" if "pointer.cur" in fixtures else "badge.ico"):
        data = fixtures[name].read_bytes()
        for _ in range(40):
            broken = bytearray(data)
            if rng.random() < 0.3:
                broken = broken[:rng.randrange(len(broken))]
            else:
                for _ in range(rng.randint(1, 3)):
                    broken[rng.randrange(min(len(broken), 140))] = rng.randrange(256)
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    im = Image.open(io.BytesIO(bytes(broken)))
                    for frame in range(getattr(im, "n_frames", 1)):
                        im.seek(frame)
                        im.load()
            except (OSError, Image.DecompressionBombError):
                pass
            except Exception as failure:  # noqa: BLE001 - what escapes is the finding
                escaped.append(f"{name}: {failure!r}")
    assert not escaped, "\n".join(escaped)


class CountingWrites(io.BytesIO):
    """A stream that counts the writes it takes."""

    def __init__(self):
        super().__init__()
        self.writes = 0

    def write(self, data):
        self.writes += 1
        return super().write(data)


def same_visible_pixels(a, b):
    """Equal alpha, and equal colours where a pixel is not wholly transparent
    (an icon page stores those as 0)."""
    a, b = np.asarray(a.convert("RGBA")), np.asarray(b.convert("RGBA"))
    return np.array_equal(a[:, :, 3], b[:, :, 3]) and np.array_equal(a[a[:, :, 3] > 0],
                                                                      b[a[:, :, 3] > 0])


def icon_page_sizes(data):
    return sorted((p["width"], p["height"]) for p in bmpfilter.info(data))


@pytest.mark.parametrize("options", [{}, {"sizes": [(16, 16), (48, 48), (64, 64), (300, 300)]},
                                     {"sizes": [(32, 32)], "bitmap_format": "bmp"},
                                     {"bits": 32}])  # an option Pillow's writer passes over
def test_icon_saves_make_pillows_sizes_through_the_library_in_one_write(options):
    """Pillow's sizes (its default, or sizes= without those above the image or
    256) as bitmap pages every reader takes, the file written at once."""
    bmpfilter.pillow.register()
    im = Image.fromarray(picture(64, 64, 30, alpha=True))
    pillows = io.BytesIO()
    im.encoderinfo = dict(options)
    IcoImagePlugin._save(im, pillows, "x.ico")
    ours = CountingWrites()
    im.save(ours, format="ICO", **options)
    assert ours.writes == 1
    assert icon_page_sizes(ours.getvalue()) == icon_page_sizes(pillows.getvalue())
    pages = bmpfilter.info(ours.getvalue())
    assert all(p["storage"] == "bitmap" for p in pages)
    largest = Image.open(io.BytesIO(ours.getvalue()))
    if largest.size == im.size:  # copied, not resampled
        assert same_visible_pixels(largest, im)


def test_icon_save_png_pages_and_appended_images(tmp_path):
    """bitmap_format="png" makes every page a PNG stream; each appended image
    is a page of its own size with its own pixels, the others made from the
    image."""
    bmpfilter.pillow.register()
    im = Image.fromarray(picture(48, 48, 30, alpha=True))
    small = Image.fromarray(picture(20, 20, 8, alpha=True, seed=3))
    im.save(tmp_path / "a.ico", sizes=[(16, 16), (48, 48)], append_images=[small],
            bitmap_format="png")
    pages = bmpfilter.info(tmp_path / "a.ico")
    assert sorted(p["width"] for p in pages) == [16, 20, 48]
    assert all(p["storage"] == "png" for p in pages)
    twenty = Image.open(tmp_path / "a.ico")
    twenty.size = (20, 20)
    assert same_visible_pixels(twenty, small)
    with pytest.raises(ValueError):
        im.save(tmp_path / "b.ico", bitmap_format="gif")


def test_cursor_saves_scale_the_hot_spot_to_every_size(tmp_path):
    bmpfilter.pillow.register()
    im = Image.fromarray(picture(64, 64, 30, alpha=True))
    im.save(tmp_path / "a.cur", sizes=[(32, 32), (64, 64)], hotspot=(20, 40))
    assert sorted((p["width"], p["hotSpot"]) for p in bmpfilter.info(tmp_path / "a.cur")) == \
        [(32, (10, 20)), (64, (20, 40))]


def test_icons_the_plug_in_writes_are_read_by_every_reader(tmp_path):
    """Every page of Pillow's default sizes, the 256 one a PNG stream, as
    icotool lists and extracts them and ImageMagick and Pillow read them,
    and gdk-pixbuf reads its bitmap pages."""
    icotool, identify = shutil.which("icotool"), shutil.which("identify")
    if not (icotool and identify):
        pytest.skip("icotool (icoutils) or ImageMagick's identify is not installed")
    bmpfilter.pillow.register()
    Image.fromarray(picture(256, 256, 30, alpha=True)).save(tmp_path / "a.ico")
    assert len(bmpfilter.info(tmp_path / "a.ico")) == 7
    listed = subprocess.run([icotool, "-l", str(tmp_path / "a.ico")], capture_output=True,
                            text=True, check=True).stdout.splitlines()
    assert len(listed) == 7
    subprocess.run([icotool, "-x", "-o", str(tmp_path), str(tmp_path / "a.ico")], check=True)
    assert len(list(tmp_path.glob("a_*.png"))) == 7
    read = subprocess.run([identify, str(tmp_path / "a.ico")], capture_output=True, text=True,
                          check=True).stdout.splitlines()
    assert sorted(int(line.split()[2].split("x")[0]) for line in read) == \
        [16, 24, 32, 48, 64, 128, 256]
    # gdk-pixbuf 2.42 passes over a PNG page: it shows the largest bitmap
    # page, and the 256 one of an icon saved with bitmap_format="bmp".
    gdk = pytest.importorskip("gi.repository.GdkPixbuf")
    assert gdk.Pixbuf.new_from_file(str(tmp_path / "a.ico")).get_width() == 128
    Image.fromarray(picture(256, 256, 30, alpha=True)).save(tmp_path / "b.ico",
                                                            bitmap_format="bmp")
    assert gdk.Pixbuf.new_from_file(str(tmp_path / "b.ico")).get_width() == 256
    for size in pillow_open(tmp_path / "a.ico").info["sizes"]:  # and plain Pillow
        Image.ID.remove(bmpfilter.pillow.ID)
        try:
            im = Image.open(tmp_path / "a.ico")
            im.size = size
            im.load()
        finally:
            Image.ID.insert(0, bmpfilter.pillow.ID)
        assert im.size == size and im.mode == "RGBA"
