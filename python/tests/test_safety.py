"""The module under a hostile caller and a changing file: one version of the
file per call, buffers that are never read or written past their ends, sizes
that are refused rather than cut, threads that end with the interpreter, and
the Pillow plug-in holding the file it opened."""

import io
import os
import shutil
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import bmpfilter
from conftest import picture


def write_versions(folder):
    """Files of one name's versions that differ in size, channels and pixels:
    bitmaps without alpha and an icon page with it."""
    versions = []
    for k, (shape, format) in enumerate([((30, 3, 3), "bmp"), ((5, 40, 3), "bmp"),
                                         ((16, 16, 4), "ico"), ((24, 24, 4), "ico")]):
        path = folder / f"v{k}.{format}"
        pixels = picture(*shape[:2], 12, alpha=shape[2] == 4, seed=k)
        bmpfilter.save(path, pixels, format=format, bpp=8 if format == "bmp" else 32)
        versions.append((path, bmpfilter.load(path)[0]))
    return versions


class Replacer:
    """Renames the versions over one name in turn, as a writer's transaction
    does, until stopped."""

    def __init__(self, target, sources):
        self.stop = False
        self.failure = None
        self.thread = threading.Thread(target=self.run, args=(target, sources), daemon=True)

    def run(self, target, sources):
        try:
            for round in range(10 ** 9):
                if self.stop:
                    return
                following = f"{target}.next"
                os.link(sources[round % len(sources)], following)
                os.replace(following, target)
        except OSError as failure:
            self.failure = failure

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop = True
        self.thread.join()
        assert self.failure is None


def test_a_load_reads_one_version_of_a_file_renamed_over(tmp_path):
    versions = write_versions(tmp_path)
    target = tmp_path / "picture"
    shutil.copyfile(versions[0][0], target)
    mixed, reads = [], 0
    end = time.monotonic() + 2
    with Replacer(target, [path for path, _ in versions]):
        while reads < 1500 and time.monotonic() < end:
            # The channels chosen, the pixels and the record: one version.
            pixels, record = bmpfilter.load(target)
            reads += 1
            same = any(p.shape == pixels.shape and (p == pixels).all() for _, p in versions)
            if not same or (record["height"], record["width"]) != pixels.shape[:2]:
                mixed.append((pixels.shape, record["width"], record["height"]))
    assert reads > 0
    assert mixed == []


def test_a_load_opens_and_reads_the_file_once(samples):
    """Counted by strace: one open of the file for load('badge.ico', 3),
    where the page's record, the channels and the decode were read through
    opens of their own, and its bytes read once, not each time a part of the
    call looks at the headers."""
    icon = samples / "badge.ico"
    script = "import bmpfilter; bmpfilter.load(%r, 3)" % str(icon)
    try:
        done = subprocess.run(["strace", "-e", "trace=open,openat,read,pread64,close",
                               "-o", "/dev/stdout",
                               sys.executable, "-c", script], capture_output=True, text=True,
                              timeout=60)
    except FileNotFoundError:
        pytest.skip("strace is not installed")
    if done.returncode != 0 and "ptrace" in done.stderr + done.stdout:
        pytest.skip("strace cannot trace here")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    opens = [k for k, line in enumerate(lines) if "badge.ico" in line]
    assert len(opens) == 1, [lines[k] for k in opens]
    fd = lines[opens[0]].rsplit("=", 1)[1].strip()
    read = 0
    for line in lines[opens[0] + 1:]:
        if f"close({fd})" in line:
            break
        if f"read({fd}," in line or f"pread64({fd}," in line:
            read += int(line.rsplit("=", 1)[1])
    assert read == icon.stat().st_size


# --- buffers of the caller's ------------------------------------------------------

def test_a_source_buffer_must_be_one_piece_in_order(samples):
    data = (samples / "windows24.bmp").read_bytes()
    expected = bmpfilter.load(data)[0]
    # A reversed view of reversed bytes holds the file in order, but its
    # memory runs the other way: it is refused, not read past its end.
    reversed_view = memoryview(np.frombuffer(data[::-1], dtype=np.uint8)[::-1])
    strided = memoryview(np.frombuffer(data * 2, dtype=np.uint8)[::2])
    for hostile in (reversed_view, strided):
        with pytest.raises(TypeError, match="contiguous"):
            bmpfilter.load(hostile)
        with pytest.raises(TypeError, match="contiguous"):
            bmpfilter.info(hostile)
    assert (bmpfilter.load(memoryview(data))[0] == expected).all()
    assert (bmpfilter.load(bytearray(data))[0] == expected).all()


def run_python(code, timeout=60):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout, env=os.environ)


def test_a_bytearray_resized_during_a_load_is_not_freed_under_it(samples):
    """Another thread grows and shrinks the buffer while loads read it: the
    buffer is held for each load, so the resizes are refused while one runs
    (BufferError) and every load reads the bytes whole."""
    done = run_python(f"""
        import threading, time
        import bmpfilter
        data = bytearray(open({str(samples / "badge.ico")!r}, "rb").read())
        expected = bmpfilter.load(bytes(data), 4)[0]
        stop = False
        refused = 0
        def resize():
            global refused
            while not stop:
                try:
                    data.extend(bytes(1 << 20))
                    del data[-(1 << 20):]
                except BufferError:
                    refused += 1
        thread = threading.Thread(target=resize)
        thread.start()
        end = time.monotonic() + 2
        loads = 0
        while loads < 400 and time.monotonic() < end:
            assert (bmpfilter.load(data, 4)[0] == expected).all()
            loads += 1
        stop = True
        thread.join()
        print(loads, refused)
        """)
    assert done.returncode == 0, done.stderr
    loads, refused = map(int, done.stdout.split())
    assert loads > 0


def test_sides_beyond_32_bits_are_refused_not_cut(tmp_path):
    tall = np.lib.stride_tricks.as_strided(np.zeros(3, np.uint8), shape=(2 ** 32 + 1, 1, 3),
                                           strides=(0, 3, 1))
    wide = np.memmap(tmp_path / "wide.raw", dtype=np.uint8, mode="w+", shape=(1, 2 ** 32 + 1, 3))
    for array in (tall, wide):
        out = tmp_path / "out.bmp"
        with pytest.raises(bmpfilter.Error, match="4294967297"):
            bmpfilter.save(out, array)
        assert not out.exists()


def test_an_image_without_pixels_is_refused_as_every_face_refuses_it(tmp_path):
    # numpy gives an array without pixels zero strides: it is an empty image,
    # not pixels that are not packed.
    out = tmp_path / "empty.bmp"
    for shape in ((0, 8, 4), (8, 0, 3)):
        with pytest.raises(bmpfilter.FormatError) as empty:
            bmpfilter.save(out, np.zeros(shape, np.uint8))
        assert empty.value.code_name == "EmptyImage"
        assert str(empty.value) == f"{out}: the image has no pixels: its width or height is 0"
        assert not out.exists()


def test_daemon_threads_inside_save_end_with_the_interpreter(tmp_path):
    """The interpreter exits while daemon threads are inside saves: each
    thread ends as Python ends it, and the process exits 0 (not 134)."""
    script = f"""
        import threading, time
        import numpy as np
        import bmpfilter
        pixels = np.random.default_rng(1).integers(0, 256, (192, 192, 3), dtype=np.uint8)
        def saving(k):
            while True:
                bmpfilter.save({str(tmp_path)!r} + f"/t{{k}}.bmp", pixels, format="bmp-rle")
        for k in range(8):
            threading.Thread(target=saving, args=(k,), daemon=True).start()
        time.sleep(0.15)
        """
    codes = [run_python(script).returncode for _ in range(6)]
    assert codes == [0] * 6


def test_load_into_a_callers_array(samples):
    source = samples / "badge.ico"
    pages = bmpfilter.info(source)
    number = max(pages, key=lambda p: p["width"])["pageNumber"]
    expected, record = bmpfilter.load(source, number)
    height, width, channels = expected.shape
    # Rows further apart than a row's pixels: the bytes between stay.
    wider = np.full((height, width + 3, channels), 7, np.uint8)
    into = wider[:, :width, :]
    got, got_record = bmpfilter.load(source, number, out=into)
    assert got is into and got_record == record
    assert (into == expected).all() and (wider[:, width:, :] == 7).all()
    rgb = np.zeros((height, width, 3), np.uint8)
    assert (bmpfilter.load(source, number, out=rgb)[0] == expected[:, :, :3]).all()

    # Arrays that do not hold the page, or whose memory runs otherwise than
    # rows of packed pixels in order, are refused before a pixel is written.
    hostile = {
        "reversed rows": np.zeros((height, width, channels), np.uint8)[::-1],
        "reversed pixels": np.zeros((height, width, channels), np.uint8)[:, ::-1],
        "one row for all": np.broadcast_to(np.zeros((1, width, channels), np.uint8),
                                           (height, width, channels)),
        "read only": np.zeros((height, width, channels), np.uint8),
        "16-bit": np.zeros((height, width, channels), np.uint16),
        "flat": np.zeros(height * width * channels, np.uint8),
        "channels apart": np.zeros((channels, height, width), np.uint8).transpose(1, 2, 0),
    }
    hostile["read only"].flags.writeable = False
    for name, array in hostile.items():
        before = np.array(array, copy=True)
        with pytest.raises((ValueError, TypeError, BufferError)):
            bmpfilter.load(source, number, out=array)
        assert (np.asarray(array) == before).all(), name
    small = np.full((height - 1, width, channels), 9, np.uint8)
    with pytest.raises(bmpfilter.Error, match="buffer"):
        bmpfilter.load(source, number, out=small)
    assert (small == 9).all()
    with pytest.raises(ValueError, match="channels"):
        bmpfilter.load(source, number, channels=3, out=np.zeros_like(expected))


def test_pick_page_and_version_are_the_librarys(bmpf, samples):
    source = samples / "badge.ico"
    pages = bmpfilter.info(source)
    for page in pages:
        picked = bmpfilter.pick_page(source, page["width"], page["height"])
        assert pages[picked - 1]["width"] == page["width"]
    assert bmpfilter.pick_page((samples / "badge.ico").read_bytes(), 1, 1) in range(1, 5)
    assert bmpf("--version").stdout.split()[1] == bmpfilter.__version__


# --- the Pillow plug-in ------------------------------------------------------------

def test_pillow_loads_the_file_it_opened(tmp_path):
    from PIL import Image
    import bmpfilter.pillow
    bmpfilter.pillow.register()
    old, new = picture(16, 16, 9, seed=1), picture(48, 48, 9, seed=2)
    target = tmp_path / "picture.bmp"
    bmpfilter.save(target, old, format="bmp", bpp=24)
    bmpfilter.save(tmp_path / "new.bmp", new, format="bmp", bpp=24)
    with Image.open(target) as image:
        os.replace(tmp_path / "new.bmp", target)
        image.load()
        assert image.size == (16, 16)
        assert (np.asarray(image.convert("RGB")) == old).all()


# --- memory and streams -----------------------------------------------------------

def test_encode_gives_the_bytes_save_writes(tmp_path):
    pixels = picture(13, 21, 40, alpha=True)
    for format in bmpfilter.TARGETS:
        path = tmp_path / f"out.{format}"
        bmpfilter.save(path, pixels, format=format)
        assert bmpfilter.encode(pixels, format) == path.read_bytes(), format
        written = io.BytesIO()
        bmpfilter.save(written, pixels, format=format)
        assert written.getvalue() == path.read_bytes(), format
    # Reversed rows and pixels are copied in order, so they encode as the
    # picture they show.
    assert bmpfilter.encode(pixels[::-1, ::-1].copy(), "bmp") == \
        bmpfilter.encode(pixels[::-1, ::-1], "bmp")


def test_a_pipe_is_read_to_its_end_and_decoded(samples):
    data = (samples / "badge.ico").read_bytes()
    read_end, write_end = os.pipe()

    def feed():
        with os.fdopen(write_end, "wb") as out:
            for at in range(0, len(data), 500):
                out.write(data[at:at + 500])
                out.flush()

    feeder = threading.Thread(target=feed)
    feeder.start()
    with os.fdopen(read_end, "rb") as stream:
        pixels, record = bmpfilter.load(stream, 4)
    feeder.join()
    expected, _ = bmpfilter.load(data, 4)
    assert (pixels == expected).all() and record["pageNumber"] == 4
