"""bmpfilter from Python: every target against the tool's own files, loads
against the tool's conversions, page edits, errors and threads."""

import concurrent.futures
import errno
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import bmpfilter
from conftest import picture

EXTENSION = {"bmp": ".bmp", "bmp-rle": ".bmp", "os2": ".bmp", "os2v2": ".bmp", "ico": ".ico",
             "cur": ".cur", "png": ".png"}

# (target, bits, colours, alpha, what survives: "all", "colour" (alpha 0
# pixels stored black, as icon masks want) or "lossy" (16 bits))
TARGETS = [
    ("bmp", 1, 2, False, "all"),
    ("bmp", 4, 16, False, "all"),
    ("bmp", 8, 200, False, "all"),
    ("bmp", 16, 50, False, "lossy"),
    ("bmp", 24, 300, False, "all"),
    ("bmp", 32, 300, True, "all"),
    ("bmp-rle", 4, 16, False, "all"),
    ("bmp-rle", 8, 100, False, "all"),
    ("os2", 1, 2, False, "all"),
    ("os2", 4, 16, False, "all"),
    ("os2", 8, 100, False, "all"),
    ("os2", 24, 100, False, "all"),
    ("os2v2", 8, 16, False, "all"),
    ("os2v2", 24, 50, False, "all"),
    ("ico", 32, 100, True, "colour"),
    ("ico", 8, 100, True, "colour"),
    ("ico", 24, 100, False, "all"),
    # Black takes a palette entry of its own in a page with a mask.
    ("cur", 4, 15, True, "colour"),
    ("cur", 32, 60, True, "colour"),
    ("png", None, 300, True, "all"),
]


def visible(pixels):
    """The pixels as a mask shows them: colour 0 where alpha is 0."""
    shown = pixels.copy()
    shown[pixels[:, :, 3] == 0, :3] = 0
    return shown


@pytest.mark.parametrize("target,bits,colours,alpha,kept", TARGETS)
def test_every_target_writes_the_tools_bytes_and_loads_back(tmp_path, bmpf, target, bits,
                                                            colours, alpha, kept):
    pixels = picture(7, 13, colours, alpha)
    source = tmp_path / "source.png"
    bmpfilter.save(source, pixels)
    ours = tmp_path / ("ours" + EXTENSION[target])
    tools = tmp_path / ("tools" + EXTENSION[target])
    bmpfilter.save(ours, pixels, format=target, bpp=bits)
    bmpf("convert", source, tools, "--to", target, *(["--bpp", bits] if bits else []))
    assert ours.read_bytes() == tools.read_bytes()

    back, record = bmpfilter.load(ours, channels=pixels.shape[2])
    assert back.shape == pixels.shape and back.dtype == np.uint8
    assert record["width"] == 13 and record["height"] == 7
    if kept == "all":
        assert np.array_equal(back, pixels)
    elif kept == "colour":
        assert np.array_equal(back[:, :, 3], pixels[:, :, 3])
        assert np.array_equal(visible(back), visible(pixels))
    else:  # 5 bits a channel: within half a step of 255 / 31
        assert np.abs(back.astype(int) - pixels).max() <= 4


def test_save_options_write_what_the_tools_options_write(tmp_path, bmpf):
    gradient = np.dstack([np.tile(np.arange(0, 256, 8, dtype=np.uint8), (9, 1))] * 3)
    # A bitmap source: the tool stores a PNG source's own bytes as a PNG page.
    source = tmp_path / "source.bmp"
    bmpfilter.save(source, gradient)
    cases = [
        ({"format": "bmp", "bpp": 1, "dither": True}, ["--to", "bmp", "--bpp", 1, "--dither"]),
        ({"format": "bmp", "masks": "565"}, ["--to", "bmp", "--masks", "565"]),
        ({"format": "ico", "png_pages": "all"}, ["--to", "ico", "--png-pages", "all"]),
        ({"format": "cur", "bpp": 8, "hotspot": (4, 5)}, ["--to", "cur", "--bpp", 8,
                                                          "--hotspot", "4,5"]),
    ]
    for options, arguments in cases:
        ours, tools = tmp_path / "ours.out", tmp_path / "tools.out"
        bmpfilter.save(ours, gradient, **options)
        bmpf("convert", source, tools, *arguments)
        assert ours.read_bytes() == tools.read_bytes(), options


SAMPLE_PAGES = [("windows24.bmp", 1), ("windows_rle8.bmp", 1), ("os2_core.bmp", 1),
                ("os2_v2.bmp", 1), ("os2_array.bmp", 1), ("badge.ico", 1), ("badge.ico", 3),
                ("pointer.cur", 1), ("logo-48.png", 1)]


@pytest.mark.parametrize("name,page", SAMPLE_PAGES)
def test_loads_match_the_tools_conversion(tmp_path, bmpf, samples, name, page):
    converted = tmp_path / "converted.png"
    bmpf("convert", samples / name, converted, "--page", page)
    expected, _ = bmpfilter.load(converted, channels=4)
    pixels, record = bmpfilter.load(samples / name, page=page, channels=4)
    assert np.array_equal(pixels, expected)
    assert record["pageNumber"] == page
    # From memory, the same pixels.
    from_memory, memory_record = bmpfilter.load((samples / name).read_bytes(), page=page,
                                                channels=4)
    assert np.array_equal(from_memory, pixels)
    assert memory_record["file"] == "memory"


def header_fixture(path, header_bytes, bits, compression, masks):
    """A 2 x 2 bitmap with a header of that size, compression and masks."""
    import struct
    row = (2 * bits + 31) // 32 * 4
    pixels = b"\x10" * row * 2
    header = struct.pack("<IiiHHIIiiII", header_bytes, 2, 2, 1, bits, compression, len(pixels),
                         0, 0, 0, 0)
    packed = struct.pack("<%dI" % len(masks), *masks)
    if header_bytes > 40:
        header, packed = header + (packed + bytes(header_bytes))[:header_bytes - 40], b""
    palette = bytes(4 << bits) if bits <= 8 else b""
    body = header + packed + palette + pixels
    offset = 14 + len(body) - len(pixels)
    path.write_bytes(struct.pack("<HIHHI", 0x4D42, 14 + len(body), 0, 0, offset) + body)


def test_info_agrees_with_the_tools_json_key_for_key(tmp_path, bmpf, samples):
    """One page describer: every key of `bmpf info --json` has the same value
    in bmpfilter.info, on every sample, the host's fuzz regressions, a file of
    every target and depth the module writes, and headers of every kind."""
    import json
    files = sorted(samples.iterdir())
    files += sorted((samples.parent / "fuzz" / "regressions" / "host").iterdir())
    for target, bits, colours, alpha, _ in TARGETS:
        path = tmp_path / f"{target}-{bits}{EXTENSION[target]}"
        bmpfilter.save(path, picture(5, 6, colours, alpha), format=target, bpp=bits)
        files.append(path)
    bmpfilter.save(tmp_path / "png-pages.ico", picture(16, 16, 20, True), png_pages="all")
    bmpfilter.save(tmp_path / "grey.png", np.repeat(picture(4, 4, 2)[:, :, :1], 3, axis=2))
    files += [tmp_path / "png-pages.ico", tmp_path / "grey.png"]
    headers = {"v3_444": (40, 16, 3, [0x0F00, 0x00F0, 0x000F]), "v3_jpeg": (40, 24, 4, []),
               "v5_png": (124, 24, 5, [0, 0, 0, 0]), "v4_argb": (108, 32, 3, [0xFF0000, 0xFF00,
                                                                              0xFF, 0xFF000000]),
               "os2v2_rle24": (64, 24, 4, []), "v3_rle8": (40, 8, 1, [])}
    for name, fields in headers.items():
        header_fixture(tmp_path / f"{name}.bmp", *fields)
        files.append(tmp_path / f"{name}.bmp")
    compared = set()
    for path in files:
        done = bmpf("info", "--json", path, check=False)
        if not done.stdout.strip():
            continue  # a file the tool refuses whole
        tool = json.loads(done.stdout)
        tool = {page["pageNumber"]: page for page in (tool if isinstance(tool, list) else [tool])}
        ours = {page["pageNumber"]: page for page in bmpfilter.info(path)}
        # The tool leaves out, with a line on stderr, the pages it cannot describe.
        assert set(tool) <= set(ours), path.name
        for number, theirs in tool.items():
            mine = dict(ours[number], file=str(path))
            if mine["hotSpot"] is not None:
                mine["hotSpot"] = dict(zip("xy", mine["hotSpot"]))
            differing = {key: (value, mine.get(key, "missing")) for key, value in theirs.items()
                         if mine.get(key, "missing") != value}
            assert not differing, (path.name, number, differing)
            compared.add(theirs["formatName"])
    # The comparison met every kind of record.
    assert {"PNG", "Windows icon", "Windows cursor", "OS/2 1.x bitmap", "OS/2 2.x bitmap",
            "OS/2 bitmap array, first bitmap: OS/2 1.x bitmap",
            "Windows bitmap, run-length encoded", "Windows bitmap, V4 header",
            "Windows bitmap, JPEG compression"} <= compared, compared


def test_default_channels_follow_the_pages_alpha(tmp_path, samples):
    assert bmpfilter.load(samples / "windows24.bmp")[0].shape[2] == 3
    # A PNG loads with alpha only when it has transparency.
    bmpfilter.save(tmp_path / "opaque.png", picture(4, 4, 8))
    bmpfilter.save(tmp_path / "clear.png", picture(4, 4, 8, alpha=True))
    assert bmpfilter.load(tmp_path / "opaque.png")[0].shape[2] == 3
    assert bmpfilter.load(tmp_path / "clear.png")[0].shape[2] == 4
    assert bmpfilter.load(samples / "badge.ico", page=2)[0].shape[2] == 4
    rgb, _ = bmpfilter.load(samples / "badge.ico", page=2, channels=3)
    rgba, _ = bmpfilter.load(samples / "badge.ico", page=2, channels=4)
    assert np.array_equal(rgb, rgba[:, :, :3])


def test_page_edits_build_the_icon_the_tool_builds(tmp_path, bmpf, samples):
    ours, tools = tmp_path / "ours.ico", tmp_path / "tools.ico"
    small = picture(16, 16, 16, alpha=True)
    bmpfilter.save(tmp_path / "small.png", small)
    bmpfilter.add_page(ours, small, bpp=4)
    bmpf("add-page", tools, tmp_path / "small.png", "--bpp", 4)
    pages = bmpfilter.add_page(ours, samples / "badge.ico", page=4, at=1)
    bmpf("add-page", tools, samples / "badge.ico", "--page", 4, "--at", 1)
    assert [(p["width"], p["bitsPerPixel"]) for p in pages] == [(32, 24), (16, 4)]
    bmpfilter.add_page(ours, samples / "windows24.bmp", replace=2, bpp=8)
    bmpf("add-page", tools, samples / "windows24.bmp", "--replace", 2, "--bpp", 8)
    assert ours.read_bytes() == tools.read_bytes()

    written = bmpfilter.extract(ours, out_dir=tmp_path)
    assert [pathlib.Path(p).name for p in written] == ["ours-1-32x32.png", "ours-2-40x30.png"]
    for number, path in enumerate(written, 1):
        assert np.array_equal(bmpfilter.load(path, channels=4)[0],
                              bmpfilter.load(ours, number, channels=4)[0])


# (the icon's name, icon()'s arguments, the tool's): every choice of the plan.
ICON_CASES = [
    ("default.ico", {}, []),
    ("favicon.ico", {"sizes": "favicon", "legacy": True}, ["--sizes", "favicon", "--legacy"]),
    ("some.ico", {"sizes": [48, 16, 20], "resample": "mitchell", "png_pages": "all"},
     ["--sizes", "16,20,48", "--resample", "mitchell", "--png-pages", "all"]),
    ("bar.cur", {"sizes": [32, 64], "crop": True, "hotspot": (40, 2), "dither": True},
     ["--sizes", "32,64", "--crop", "--hotspot", "40,2", "--dither"]),
]


@pytest.mark.parametrize("name,ours,tools", ICON_CASES)
def test_icon_and_sheet_make_the_tools_files(tmp_path, bmpf, samples, name, ours, tools):
    """bmpfilter.icon and bmpfilter.sheet are the library's icon maker and
    sheet, which bmpf icon and bmpf sheet call: the same bytes."""
    bar = tmp_path / "bar.png"
    bmpfilter.save(bar, picture(30, 80, 40, alpha=True))
    sources = [samples / "logo-256.png", (samples / "badge.ico", 3), bar.read_bytes()]
    tool_sources = [samples / "logo-256.png", f"{samples / 'badge.ico'}:3", bar]
    pages = bmpfilter.icon(tmp_path / name, sources, **ours)
    bmpf("icon", tmp_path / ("tool-" + name), *tool_sources, *tools, "--quiet")
    assert (tmp_path / name).read_bytes() == (tmp_path / ("tool-" + name)).read_bytes()
    assert pages == bmpfilter.info(tmp_path / name)
    assert bmpfilter.sheet(tmp_path / name, tmp_path / "ours.png") == []
    bmpf("sheet", tmp_path / name, tmp_path / "tools.png")
    assert (tmp_path / "ours.png").read_bytes() == (tmp_path / "tools.png").read_bytes()


def test_icon_refusals_leave_the_file_as_it_was(tmp_path, samples):
    kept = tmp_path / "kept.cur"
    bmpfilter.icon(kept, samples / "pointer.cur", sizes=[32])
    before = kept.read_bytes()
    for arguments, code, words in [
            ({"sizes": [16, 300]}, -13, "1 to 256 pixels on a side, not 300"),
            ({"resample": "lanczos"}, -13, "no resampling filter is called lanczos"),
            ({"hotspot": (32, 0)}, -1012, "pointer.cur: the hot spot 32, 0 lies outside the "
                                          "picture (32 x 32)"),
            ({"sources": (samples / "badge.ico", 9)}, -310, "the file has 4 pages")]:
        sources = arguments.pop("sources", samples / "pointer.cur")
        with pytest.raises(bmpfilter.Error) as refused:
            bmpfilter.icon(kept, sources, **arguments)
        assert refused.value.code == code and words in str(refused.value), refused.value
        assert kept.read_bytes() == before
    with pytest.raises(bmpfilter.Error, match="not an icon or cursor file"):
        bmpfilter.sheet(samples / "windows24.bmp", tmp_path / "no.png")
    assert not (tmp_path / "no.png").exists()


def test_cursor_pages_keep_their_hot_spots(tmp_path, samples):
    cursor = tmp_path / "arrow.cur"
    bmpfilter.add_page(cursor, samples / "pointer.cur")
    bmpfilter.add_page(cursor, picture(16, 16, 8, alpha=True), hotspot=(7, 9))
    bmpfilter.add_page(cursor, picture(24, 24, 8, alpha=True), replace=1)
    assert [p["hotSpot"] for p in bmpfilter.info(cursor)] == [(2, 3), (7, 9)]


def message_of(bmpf, *args):
    return bmpf(*args, check=False).stderr.strip().removeprefix("bmpf: ")


def test_failures_raise_the_exception_that_fits(tmp_path, bmpf, samples):
    text = tmp_path / "notes.txt"
    text.write_text("not a picture\n")
    with pytest.raises(bmpfilter.FormatError) as refused:
        bmpfilter.load(text)
    assert isinstance(refused.value, ValueError)
    assert refused.value.code == -9 and refused.value.code_name == "FileFormat"
    assert str(refused.value) == message_of(bmpf, "convert", text, tmp_path / "x.png")

    with pytest.raises(ValueError) as page:
        bmpfilter.load(samples / "badge.ico", page=9)
    assert page.value.code_name == "PageOutOfRange"
    assert str(page.value) == message_of(bmpf, "info", samples / "badge.ico", "--page", 9)
    assert str(page.value) == f"{samples / 'badge.ico'}: there is no page 9; the file has 4 pages"

    with pytest.raises(FileNotFoundError) as missing:
        bmpfilter.info(tmp_path / "missing.bmp")
    assert missing.value.errno == errno.ENOENT and isinstance(missing.value, bmpfilter.Error)
    assert str(missing.value).endswith(": cannot open the file for reading: " + os.strerror(errno.ENOENT))

    # A loop of symbolic links is refused with the reason, in the tool's words.
    os.symlink(tmp_path / "loop-b", tmp_path / "loop-a")
    os.symlink(tmp_path / "loop-a", tmp_path / "loop-b")
    with pytest.raises(bmpfilter.SystemFailure) as loop:
        bmpfilter.load(tmp_path / "loop-a")
    assert str(loop.value) == message_of(bmpf, "info", tmp_path / "loop-a")
    assert str(loop.value).endswith(": " + os.strerror(errno.ELOOP))

    with pytest.raises(OSError) as folder:
        bmpfilter.save(tmp_path / "no" / "such.bmp", picture(2, 2, 2))
    assert folder.value.errno == errno.ENOENT

    # Run-length data at 24 bits are refused, not written uncompressed.
    with pytest.raises(bmpfilter.FormatError) as depth:
        bmpfilter.save(tmp_path / "x.bmp", picture(2, 2, 2), format="bmp-rle", bpp=24)
    assert depth.value.code_name == "DepthUnsupported"
    assert str(depth.value).endswith("a run-length encoded Windows bitmap cannot hold 24 bits per "
                                     "pixel; it takes 4 or 8")
    assert not (tmp_path / "x.bmp").exists()
    with pytest.raises(ValueError, match="uint8"):
        bmpfilter.save(tmp_path / "x.bmp", np.zeros((2, 2, 3), dtype=np.float32))
    with pytest.raises(ValueError, match="hot spot"):
        bmpfilter.save(tmp_path / "x.cur", picture(4, 4, 2), hotspot=(9, 9))
    with pytest.raises(TypeError):
        bmpfilter.info(42)
    with pytest.raises(bmpfilter.FormatError):
        bmpfilter.load(b"BM" + bytes(10))


def test_the_codes_are_the_one_list_of_the_c_and_cpp_api():
    # Made from bmpfilter/codes.h: success is 0, every failure negative, and
    # the codes a call can return are named (a broken JPEG stream, a loop of
    # links) with the names the Python classes are chosen by.
    assert bmpfilter.CODES["Success"] == 0
    assert all(code < 0 for name, code in bmpfilter.CODES.items() if name != "Success")
    assert len(set(bmpfilter.CODES.values())) == len(bmpfilter.CODES)
    assert bmpfilter.CODES["JpegRead"] == -1030 and bmpfilter.CODES["LinkLoop"] == -1016
    assert bmpfilter.CODES["HeaderUnreadable"] == -2
    from bmpfilter import _errors
    assert _errors._SYSTEM <= set(bmpfilter.CODES) and set(_errors._DEFAULT_ERRNO) <= set(
        bmpfilter.CODES)
    assert bmpfilter.Error(-1030, "x").code_name == "JpegRead"


def test_targets_take_the_depths_of_the_librarys_one_table(tmp_path):
    # bmpfilter.TARGETS is the library's table, and a save keeps to it: a
    # depth the table lists is written, any other refused, never written as
    # another kind of file.
    assert bmpfilter.TARGETS["bmp-rle"] == (4, 8) and bmpfilter.TARGETS["png"] == ()
    pixels = picture(6, 5, 4)
    for format, depths in bmpfilter.TARGETS.items():
        for bpp in (1, 4, 8, 16, 24, 32):
            if format == "png":
                continue
            path = tmp_path / f"{format}-{bpp}{EXTENSION[format]}"
            if bpp in depths:
                bmpfilter.save(path, pixels, format=format, bpp=bpp)
                assert path.exists(), (format, bpp)
            else:
                with pytest.raises(bmpfilter.FormatError) as refused:
                    bmpfilter.save(path, pixels, format=format, bpp=bpp)
                assert refused.value.code_name == "DepthUnsupported", (format, bpp)
                assert not path.exists(), (format, bpp)


def test_page_edits_are_refused_as_the_tool_refuses_them(tmp_path, bmpf, samples):
    ours, tools = tmp_path / "ours.ico", tmp_path / "tools.ico"
    for copy in (ours, tools):
        copy.write_bytes((samples / "badge.ico").read_bytes())
    before = ours.read_bytes()
    for option, value, edit in (("--replace", 9, {"replace": 9}), ("--at", 7, {"at": 7})):
        with pytest.raises(bmpfilter.FormatError) as refused:
            bmpfilter.add_page(ours, samples / "windows24.bmp", **edit)
        assert refused.value.code_name == "PageOutOfRange"
        said = message_of(bmpf, "add-page", tools, samples / "windows24.bmp", option, value)
        assert str(refused.value) == said.replace(str(tools), str(ours))
    for page in (0, -3):
        with pytest.raises(bmpfilter.FormatError):
            bmpfilter.add_page(ours, samples / "windows24.bmp", replace=page)
    assert ours.read_bytes() == before

    bitmap = tmp_path / "picture.bmp"
    bitmap.write_bytes((samples / "windows24.bmp").read_bytes())
    for call, verb in ((lambda: bmpfilter.add_page(bitmap, picture(8, 8, 4)),
                        ("add-page", bitmap, samples / "badge.ico")),
                       (lambda: bmpfilter.delete_page(bitmap, 1), ("delete-page", bitmap, 1))):
        with pytest.raises(bmpfilter.FormatError) as refused:
            call()
        assert refused.value.code_name == "NotIconOrCursor"
        assert str(refused.value) == message_of(bmpf, *verb)
    missing = tmp_path / "missing.ico"
    with pytest.raises(FileNotFoundError) as gone:
        bmpfilter.delete_page(missing, 1)
    assert str(gone.value) == message_of(bmpf, "delete-page", missing, 1)
    assert not missing.exists()


def test_a_load_without_a_page_takes_the_largest_as_the_tool_does(tmp_path, bmpf, samples):
    pixels, record = bmpfilter.load(samples / "badge.ico", channels=4)
    assert (record["pageNumber"], record["width"], record["bitsPerPixel"]) == (4, 32, 24)
    bmpf("convert", samples / "badge.ico", tmp_path / "tool.png")
    assert np.array_equal(bmpfilter.load(tmp_path / "tool.png", channels=4)[0], pixels)
    assert bmpfilter.pick_page(samples / "badge.ico", 2**31 - 1, 2**31 - 1) == 4


def test_threads_adding_pages_to_a_new_file_keep_every_page(tmp_path):
    # Create-or-insert is one transaction: no thread's page is lost to
    # another thread's new file.
    for round in range(3):
        icon = tmp_path / f"new-{round}.ico"
        pages = [picture(8 + 2 * k, 8 + 2 * k, 4) for k in range(8)]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(lambda p: bmpfilter.add_page(icon, p), pages))
        assert sorted(p["width"] for p in bmpfilter.info(icon)) == [8 + 2 * k for k in range(8)]


def test_threads_load_and_save_what_one_thread_does(tmp_path, samples):
    names = ["windows24.bmp", "windows_rle8.bmp", "os2_core.bmp", "badge.ico", "logo-256.png"]
    alone = {name: bmpfilter.load(samples / name, channels=4)[0] for name in names}

    def convert(index):
        name = names[index % len(names)]
        pixels, _ = bmpfilter.load(samples / name, channels=4)
        out = tmp_path / f"{index}.bmp"
        bmpfilter.save(out, pixels, format="bmp", bpp=32)
        return name, pixels, bmpfilter.load(out, channels=4)[0]

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for name, pixels, saved in pool.map(convert, range(40)):
            assert np.array_equal(pixels, alone[name])
            assert np.array_equal(saved, alone[name])


# (layout, the tool's options): the tool reads the same bytes with the same
# layout.
RAW_LAYOUTS = [
    ({"width": 13, "height": 5, "bpp": 8}, []),
    ({"width": 13, "height": 5, "bpp": 8, "palette": [(255, 0, 0), (0, 0, 255)] * 128,
      "top_down": True}, ["--top-down"]),
    ({"width": 9, "height": 4, "bpp": 4, "offset": 3}, ["--offset", 3]),
    ({"width": 7, "height": 3, "bpp": 24}, []),
    ({"width": 6, "height": 4, "bpp": 16, "compression": "bitfields",
      "masks": (0xF800, 0x07E0, 0x001F)}, ["--compression", "bitfields",
                                           "--masks", "0xF800,0x07E0,0x001F"]),
]


@pytest.mark.parametrize("layout,options", RAW_LAYOUTS)
def test_raw_data_load_as_the_tool_reads_them(tmp_path, bmpf, layout, options):
    raw = tmp_path / "data.raw"
    raw.write_bytes(np.random.default_rng(3).integers(0, 256, 400, dtype=np.uint8).tobytes())
    arguments = ["--raw", "--width", layout["width"], "--height", layout["height"], "--bpp",
                 layout["bpp"], *options]
    if "palette" in layout:
        entries = bytes(b for r, g, b_ in layout["palette"] for b in (b_, g, r, 0))
        (tmp_path / "palette.bin").write_bytes(entries)
        arguments += ["--palette", tmp_path / "palette.bin"]
    bmpf("convert", raw, tmp_path / "tool.png", *arguments)
    expected, _ = bmpfilter.load(tmp_path / "tool.png", channels=3)
    pixels = bmpfilter.load_raw(raw, **layout)
    assert np.array_equal(pixels, expected)
    assert np.array_equal(bmpfilter.load_raw(raw.read_bytes(), **layout), expected)


def test_raw_data_refusals(tmp_path):
    raw = tmp_path / "short.raw"
    raw.write_bytes(bytes(10))
    with pytest.raises(bmpfilter.FormatError) as short:
        bmpfilter.load_raw(raw, width=40, height=40)
    assert short.value.code_name == "ShortData"
    with pytest.raises(ValueError, match="compression"):
        bmpfilter.load_raw(raw, width=2, height=2, compression="zip")
    with pytest.raises(ValueError, match="palette"):
        bmpfilter.load_raw(raw, width=2, height=2, palette=b"abc")


def test_delete_page_leaves_the_others_as_the_tool_does(tmp_path, bmpf, samples):
    ours, tools = tmp_path / "ours.ico", tmp_path / "tools.ico"
    ours.write_bytes((samples / "badge.ico").read_bytes())
    tools.write_bytes((samples / "badge.ico").read_bytes())
    left = bmpfilter.delete_page(ours, 2)
    bmpf("delete-page", tools, 2)
    assert ours.read_bytes() == tools.read_bytes()
    assert [p["bitsPerPixel"] for p in left] == [1, 8, 24]
    with pytest.raises(ValueError) as missing:
        bmpfilter.delete_page(ours, 9)
    assert missing.value.code_name == "PageOutOfRange"
    single = tmp_path / "single.ico"
    bmpfilter.save(single, picture(8, 8, 4))
    with pytest.raises(ValueError) as only:
        bmpfilter.delete_page(single, 1)
    assert only.value.code_name == "OnlyPage"


def test_arrays_free_large_pictures_as_the_codec_took_them(tmp_path):
    # Above 16 MiB the codec takes pages of their own for the pixels; the
    # array must give them back the same way when it is freed.
    large = tmp_path / "large.bmp"
    bmpfilter.save(large, np.full((2400, 2400, 3), 7, dtype=np.uint8))
    script = (f"import bmpfilter\n"
              f"for channels in (3, 4):\n"
              f"    pixels, _ = bmpfilter.load({str(large)!r}, channels=channels)\n"
              f"    assert int(pixels[1234, 2345, 0]) == 7\n"
              f"    del pixels\n"
              f"small, _ = bmpfilter.load({str(large)!r}, channels=3)\n"
              f"print('freed')\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0 and done.stdout.strip() == "freed", done.stderr


def test_pictures_of_other_formats_load_as_pillow_reads_them(tmp_path):
    """JPEG, WebP and GIF files are sources of the codec too: the kind and
    alpha that info gives, and the pixels Pillow decodes from them."""
    from PIL import Image

    rgba = picture(40, 60, 50, alpha=True)
    Image.fromarray(rgba).save(tmp_path / "a.webp", lossless=True)
    Image.fromarray(rgba[:, :, :3]).save(tmp_path / "a.jpg", quality=90)
    Image.fromarray(rgba).convert("RGB").quantize(16).save(tmp_path / "a.gif")
    for name, kind, channels in [("a.webp", "webp", 4), ("a.jpg", "jpeg", 3), ("a.gif", "gif", 3)]:
        (record,) = bmpfilter.info(tmp_path / name)
        assert (record["kind"], record["width"], record["height"]) == (kind, 60, 40)
        pixels, _ = bmpfilter.load(tmp_path / name)
        want = np.asarray(Image.open(tmp_path / name).convert("RGBA" if channels == 4 else "RGB"))
        assert pixels.shape[2] == channels, name
        np.testing.assert_array_equal(pixels, want, err_msg=name)


def test_animation_reads_what_the_tool_writes_and_says_what_the_tool_says(tmp_path, bmpf,
                                                                          samples):
    """An animated cursor through Python: the steps and frames of `bmpf info --json`, each
    frame's bytes loading as the cursor it was made from; a broken file raises FormatError
    with the tool's reason."""
    import json
    ani = tmp_path / "spin.ani"
    bmpf("icon", ani, samples / "pointer.cur", samples / "badge.ico:4", "--rate", "100,250",
         "--sequence", "0,1", "--title", "Spin", "--quiet")
    read = bmpfilter.animation(ani)
    tool = json.loads(bmpf("info", "--json", ani).stdout)
    assert [(s["frame"] + 1, s["jiffies"], s["duration"]) for s in read["steps"]] == \
        [(s["frame"], s["jiffies"], s["milliseconds"]) for s in tool["steps"]] == \
        [(1, 6, 100), (2, 15, 250)]
    assert read["title"] == tool["title"] == "Spin"
    assert [len(f["pages"]) for f in read["frames"]] == [len(f) for f in tool["frames"]]
    assert read["frames"][0]["data"] == (samples / "pointer.cur").read_bytes()
    assert np.array_equal(bmpfilter.load(read["frames"][0]["data"])[0],
                          bmpfilter.load(samples / "pointer.cur")[0])
    broken = tmp_path / "broken.ani"
    broken.write_bytes(ani.read_bytes()[:-64])
    done = bmpf("info", broken, check=False)
    with pytest.raises(bmpfilter.FormatError) as raised:
        bmpfilter.animation(broken)
    assert "runs past the end" in str(raised.value)
    assert "runs past the end" in done.stderr
    with pytest.raises(bmpfilter.FormatError, match="not an animated cursor"):
        bmpfilter.animation(samples / "pointer.cur")
