"""The Pillow plug-in: what Pillow misreads or cannot read opens as bmpfilter
reads it, icons are frames, and the saves Pillow lacks write the module's
files; other saves stay Pillow's."""

import io
import struct
import subprocess
import sys

import numpy as np
import pytest
from PIL import BmpImagePlugin, Image

import bmpfilter
import bmpfilter.pillow
from conftest import picture


@pytest.fixture(scope="module", autouse=True)
def registered():
    bmpfilter.pillow.register()


def rle4_bitmap(rows, palette):
    """A bottom-up RLE4 bitmap whose rows are each one absolute run, as other
    writers store odd widths: the run's last byte holds one pixel."""
    width = len(rows[0])
    data = b""
    for row in reversed(rows):
        packed = bytes((row[i] << 4) | (row[i + 1] if i + 1 < width else 0)
                       for i in range(0, width, 2))
        data += bytes([0, width]) + packed + b"\0" * (len(packed) % 2) + b"\0\0"
    data += b"\0\1"
    colours = b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
    header = struct.pack("<IiiHHIIiiII", 40, width, len(rows), 1, 4, 2, len(data), 0, 0,
                         len(palette), 0)
    offset = 14 + len(header) + len(colours)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + colours + data


def test_odd_width_rle4_opens_with_every_pixel():
    palette = [(i * 16, 255 - i * 16, (i * 40) % 256) for i in range(16)]
    rows = [[1, 2, 3, 4, 5], [6, 7, 8, 9, 10], [11, 12, 13, 14, 15]]
    im = Image.open(io.BytesIO(rle4_bitmap(rows, palette)))
    assert isinstance(im, bmpfilter.pillow.BmpfilterImageFile) and im.format == "BMP"
    assert im.info["compression"] == 2 and im.mode == "P"
    assert np.array_equal(np.asarray(im), np.array(rows, dtype=np.uint8))
    expected = np.array([[palette[i] for i in row] for row in rows], dtype=np.uint8)
    assert np.array_equal(np.asarray(im.convert("RGB")), expected)


def test_os2_bitmap_array_opens_as_the_tool_converts_it(tmp_path, bmpf, samples):
    bmpf("convert", samples / "os2_array.bmp", tmp_path / "array.png")
    im = Image.open(samples / "os2_array.bmp")
    assert im.format == "BMP" and im.mode == "P"
    with Image.open(tmp_path / "array.png") as png:
        assert np.array_equal(np.asarray(im.convert("RGB")), np.asarray(png.convert("RGB")))


def test_icon_pages_are_frames_and_masks_are_alpha(samples):
    im = Image.open(samples / "badge.ico")
    assert im.format == "ICO" and im.n_frames == 4 and im.is_animated
    for frame in range(im.n_frames):
        im.seek(frame)
        assert im.tell() == frame
        expected, record = bmpfilter.load(samples / "badge.ico", frame + 1, channels=4)
        assert im.size == (record["width"], record["height"]) and im.mode == "RGBA"
        assert np.array_equal(np.asarray(im), expected)
    with pytest.raises(EOFError):
        im.seek(4)
    cursor = Image.open(samples / "pointer.cur")
    assert cursor.format == "CUR" and cursor.info["hotspot"] == (2, 3)
    alpha = np.asarray(cursor)[:, :, 3]
    assert set(np.unique(alpha)) == {0, 255}  # the AND mask, not an opaque square
    assert np.array_equal(np.asarray(cursor), bmpfilter.load(samples / "pointer.cur")[0])


# (save options, the module's save of the same pixels)
SAVES = [
    ({"compression": "rle8"}, {"format": "bmp-rle", "bpp": 8}),
    ({"compression": "rle4"}, {"format": "bmp-rle", "bpp": 4}),
    ({"os2": 1}, {"format": "os2"}),
    ({"os2": 2, "bits": 8}, {"format": "os2v2", "bpp": 8}),
    ({"bits": 4}, {"format": "bmp", "bpp": 4}),
]


@pytest.mark.parametrize("options,module", SAVES)
def test_saves_pillow_lacks_write_the_modules_files(tmp_path, options, module):
    pixels = picture(9, 11, 12)
    Image.fromarray(pixels).save(tmp_path / "pillow.bmp", **options)
    # with the 96 dots per inch that Pillow stores when save() is given none
    bmpfilter.save(tmp_path / "module.bmp", pixels, dpi=(96, 96), **module)
    assert (tmp_path / "pillow.bmp").read_bytes() == (tmp_path / "module.bmp").read_bytes()
    assert np.array_equal(np.asarray(Image.open(tmp_path / "pillow.bmp").convert("RGB")), pixels)
    stream = io.BytesIO()
    Image.fromarray(pixels).save(stream, format="BMP", **options)
    assert stream.getvalue() == (tmp_path / "module.bmp").read_bytes()


def test_rle_extension_writes_rle8(tmp_path):
    Image.fromarray(picture(4, 5, 3)).save(tmp_path / "a.rle")
    page = bmpfilter.info(tmp_path / "a.rle")[0]
    assert (page["compressionCode"], page["compressionName"]) == (1, "Run Length")


def test_cursors_and_icon_depths_pillow_lacks(tmp_path):
    large, small = picture(32, 32, 15, alpha=True), picture(16, 16, 15, alpha=True, seed=2)
    Image.fromarray(large).save(tmp_path / "arrow.cur", hotspot=(5, 6),
                                append_images=[(Image.fromarray(small), (1, 2))])
    pages = bmpfilter.info(tmp_path / "arrow.cur")
    assert [(p["width"], p["hotSpot"]) for p in pages] == [(32, (5, 6)), (16, (1, 2))]
    cursor = Image.open(tmp_path / "arrow.cur")
    cursor.seek(1)
    assert np.array_equal(np.asarray(cursor), bmpfilter.load(tmp_path / "arrow.cur", 2)[0])

    Image.fromarray(large).save(tmp_path / "deep.ico", bits=4)
    bmpfilter.save(tmp_path / "module.ico", large, bpp=4)
    assert (tmp_path / "deep.ico").read_bytes() == (tmp_path / "module.ico").read_bytes()
    assert bmpfilter.info(tmp_path / "deep.ico")[0]["bitsPerPixel"] == 4


def test_other_saves_stay_pillows():
    im = Image.fromarray(picture(6, 7, 40))
    ours = io.BytesIO()
    im.save(ours, format="BMP")
    pillows = io.BytesIO()
    im.encoderinfo = {}
    BmpImagePlugin._save(im, pillows, "x.bmp")
    assert ours.getvalue() == pillows.getvalue()


def test_nothing_is_registered_on_import():
    script = ("import bmpfilter.pillow; from PIL import Image; Image.init(); "
              "print(bmpfilter.pillow.ID in Image.OPEN)")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          check=True)
    assert done.stdout.strip() == "False"


def test_animated_cursor_steps_are_frames_with_their_durations(tmp_path, bmpf, samples):
    """An .ani opens as a Pillow animation: a frame a step in play order, each the largest
    page of the step's cursor as RGBA with its duration and hot spot; a broken one is not
    taken for an image."""
    from PIL import ImageSequence, UnidentifiedImageError
    ani = tmp_path / "spin.ani"
    bmpf("icon", ani, samples / "pointer.cur", samples / "badge.ico:4", "--sequence", "1,0,1",
         "--rate", "100,250,50", "--sizes", "32", "--quiet")
    read = bmpfilter.animation(ani)
    im = Image.open(ani)
    assert (im.format, im.n_frames, im.is_animated) == ("ANI", 3, True)
    seen = []
    for k, frame in enumerate(ImageSequence.Iterator(im)):
        step = read["steps"][k]
        want, _ = bmpfilter.load(read["frames"][step["frame"]]["data"], channels=4)
        assert frame.mode == "RGBA" and frame.size == (32, 32)
        assert np.array_equal(np.asarray(frame), want), k
        seen.append((frame.info["duration"], frame.info.get("hotspot")))
    assert seen == [(100, (0, 0)), (250, (2, 3)), (50, (0, 0))]
    broken = tmp_path / "broken.ani"
    broken.write_bytes(ani.read_bytes()[:-64])
    with pytest.raises(UnidentifiedImageError):
        Image.open(broken)
