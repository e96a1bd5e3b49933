"""Quality of the pages `bmpf icon` makes, against Pillow and ImageMagick.

Usage: /usr/bin/python3 bench/icon_quality.py BIN_DIR [--filters] [--libraries]

Two 1024 x 1024 sources, a photo-like picture (ImageMagick's plasma fractal,
opaque) and a graphic of hard edges and soft alpha (sharp shapes, an
anti-aliased ring, a soft glow fading to transparent), are downscaled to every
size of the Windows set by each contender:

- bmpf: `bmpf icon --sizes N --png-pages all --resample F`, every filter with
  --filters, else the default;
- with --libraries, the candidate libraries as bmpf_resample_candidates runs
  them on the same linear premultiplied pixels: stb_image_resize's filters and
  pixman's separable convolution (box, cubic, Lanczos 3);
- Pillow: Image.resize(..., LANCZOS) on RGBA;
- ImageMagick: `convert SRC -resize NxN` (its default filter).

Each result is scored against a reference made by exact area averaging in
linear light with premultiplied alpha (each output pixel the coverage-weighted
mean of the source area it covers; at the integer factors 1024/16, /32, /64,
/128, /256 a plain block mean), as PSNR (dB) and SSIM (7 x 7 Gaussian window,
sigma 1.5) over the four premultiplied 8-bit RGBA channels. The fringe is the
mean red of the partly transparent pixels of a red disc on transparency, each
contender's at every size: 255 is no fringe.

Enlarging: each source reduced to 48 x 48 by the reference's area averaging
(8-bit), then enlarged by each contender to 64, 96, 128 and 256 and scored
against the reference made from the 1024-pixel source: how much of the
detail the enlargement recovers.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]
SOURCE = 1024


def srgb_to_linear(v):
    v = v / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(v):
    v = np.clip(v, 0, 1)
    return 255.0 * np.where(v <= 0.0031308, v * 12.92, 1.055 * v ** (1 / 2.4) - 0.055)


def area_matrix(n_in, n_out):
    """Rows: output pixels; columns: the share of each input pixel."""
    m = np.zeros((n_out, n_in))
    scale = n_in / n_out
    for o in range(n_out):
        lo, hi = o * scale, (o + 1) * scale
        for i in range(int(np.floor(lo)), int(np.ceil(hi))):
            m[o, i] = min(hi, i + 1) - max(lo, i)
    return m / scale


def reference(rgba, n):
    """Exact area average in linear light, premultiplied, as 8-bit straight RGBA."""
    a = rgba[..., 3] / 255.0
    premul = np.dstack([srgb_to_linear(rgba[..., c]) * a for c in range(3)] + [a])
    m = area_matrix(rgba.shape[0], n)
    rows = np.tensordot(m, premul, axes=(1, 0))  # (n, width, 4)
    out = np.tensordot(rows, m, axes=(1, 1)).transpose(0, 2, 1)  # (n, n, 4)
    alpha = out[..., 3]
    colour = np.where(alpha[..., None] > 0, out[..., :3] / np.maximum(alpha[..., None], 1e-12), 0)
    return np.dstack([linear_to_srgb(colour), alpha * 255.0])


def premultiplied(rgba):
    rgba = rgba.astype(np.float64)
    return np.dstack([rgba[..., c] * rgba[..., 3] / 255.0 for c in range(3)] + [rgba[..., 3]])


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def gaussian_blur(x, sigma=1.5, radius=3):
    t = np.arange(-radius, radius + 1)
    k = np.exp(-(t ** 2) / (2 * sigma ** 2))
    k /= k.sum()
    pad = np.pad(x, radius, mode="reflect")
    rows = sum(k[i] * pad[i:i + x.shape[0], :] for i in range(len(k)))
    return sum(k[i] * rows[:, i:i + x.shape[1]] for i in range(len(k)))


def ssim(a, b):
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    scores = []
    for c in range(a.shape[2]):
        x, y = a[..., c], b[..., c]
        mx, my = gaussian_blur(x), gaussian_blur(y)
        sxx = gaussian_blur(x * x) - mx * mx
        syy = gaussian_blur(y * y) - my * my
        sxy = gaussian_blur(x * y) - mx * my
        s = ((2 * mx * my + c1) * (2 * sxy + c2)) / ((mx * mx + my * my + c1) * (sxx + syy + c2))
        scores.append(s.mean())
    return float(np.mean(scores))


def make_sources(tmp):
    photo = f"{tmp}/photo.png"
    subprocess.run(["convert", "-seed", "11", "-size", f"{SOURCE}x{SOURCE}", "plasma:",
                    "-blur", "0x1", "-attenuate", "0.4", "+noise", "Gaussian",
                    f"PNG32:{photo}"], check=True)
    y, x = np.mgrid[0:SOURCE, 0:SOURCE] + 0.5
    c = SOURCE / 2
    r = np.hypot(x - c, y - c)
    img = np.zeros((SOURCE, SOURCE, 4))
    glow = np.clip(1 - r / (0.48 * SOURCE), 0, 1) ** 2
    img[..., :3] = [255, 200, 40]
    img[..., 3] = 255 * glow
    box = (abs(x - c) < 0.22 * SOURCE) & (abs(y - c) < 0.12 * SOURCE)
    img[box] = [30, 60, 200, 255]
    stripes = (abs(y - 0.25 * SOURCE) < 0.03 * SOURCE) & (((x // 37) % 2) == 0)
    img[stripes] = [250, 250, 250, 255]
    ring = np.clip(1 - abs(r - 0.4 * SOURCE) / 6, 0, 1)
    img[..., :3] = img[..., :3] * (1 - ring[..., None]) + np.array([200, 20, 20]) * ring[..., None]
    img[..., 3] = np.maximum(img[..., 3], 255 * ring)
    graphic = f"{tmp}/graphic.png"
    Image.fromarray(np.round(img).astype(np.uint8), "RGBA").save(graphic)
    disc = np.zeros((SOURCE, SOURCE, 4), np.uint8)
    disc[r < 0.42 * SOURCE] = [255, 0, 0, 255]
    disc_path = f"{tmp}/disc.png"
    Image.fromarray(disc, "RGBA").save(disc_path)
    return {"photo": photo, "graphic": graphic, "disc": disc_path}


def load(path):
    return np.asarray(Image.open(path).convert("RGBA")).astype(np.float64)


def ours(bmpf, tmp, src, n, filt):
    ico = f"{tmp}/o.ico"
    args = [bmpf, "icon", ico, src, "--sizes", str(n), "--png-pages", "all", "--quiet"]
    if filt:
        args += ["--resample", filt]
    subprocess.run(args, check=True)
    out = f"{tmp}/o.png"
    subprocess.run([bmpf, "convert", ico, out], check=True, capture_output=True)
    return load(out)


def pillow(tmp, src, n):
    return np.asarray(Image.open(src).convert("RGBA").resize((n, n), Image.LANCZOS)).astype(np.float64)


def magick(tmp, src, n):
    out = f"{tmp}/m.png"
    subprocess.run(["convert", src, "-resize", f"{n}x{n}!", f"PNG32:{out}"], check=True)
    return load(out)


def library_candidates(program, tmp, sources):
    """The candidates' pages of every source, made once, as contenders."""
    names = None
    for key, src in sources.items():
        out = f"{tmp}/lib-{key}"
        os.makedirs(out)
        timing = subprocess.run([program, src, out], check=True, capture_output=True, text=True).stdout
        print(f"{key}: {timing.strip()}")
        names = sorted({f.rsplit("-", 1)[0] for f in os.listdir(out)})
    folder = {src: f"{tmp}/lib-{key}" for key, src in sources.items()}
    return [(name, lambda s, n, name=name: load(f"{folder[s]}/{name}-{n}.png")) for name in names]


def fringe(img):
    a = img[..., 3]
    partial = (a > 0) & (a < 255)
    return img[partial][:, 0].mean() if partial.any() else float("nan")


def main():
    bmpf = os.path.join(sys.argv[1], "bmpf")
    filters = ["box", "triangle", "bspline", "catmull-rom", "mitchell"] if "--filters" in sys.argv else [None]
    with tempfile.TemporaryDirectory() as tmp:
        sources = make_sources(tmp)
        contenders = [(f"bmpf {f or 'default'}", lambda s, n, f=f: ours(bmpf, tmp, s, n, f)) for f in filters]
        if "--libraries" in sys.argv:
            contenders += library_candidates(os.path.join(sys.argv[1], "bmpf_resample_candidates"), tmp, sources)
        contenders += [("Pillow LANCZOS", lambda s, n: pillow(tmp, s, n)),
                       ("ImageMagick", lambda s, n: magick(tmp, s, n))]
        for name in ("photo", "graphic"):
            src = sources[name]
            rgba = load(src)
            print(f"\n{name}: PSNR dB / SSIM against exact area averaging in linear light")
            print(f"{'size':>5} " + " ".join(f"{c[0]:>20}" for c in contenders))
            for n in SIZES:
                ref = premultiplied(reference(rgba, n))
                cells = []
                for _, run in contenders:
                    got = premultiplied(run(src, n))
                    cells.append(f"{psnr(got, ref):6.2f} / {ssim(got, ref):.4f}")
                print(f"{n:>5} " + " ".join(f"{c:>20}" for c in cells))
        print("\nenlarging from 48: PSNR dB / SSIM against exact area averaging of the 1024 source")
        print(f"{'size':>5} " + " ".join(f"{c[0]:>20}" for c in contenders))
        for name in ("photo", "graphic"):
            rgba = load(sources[name])
            small = f"{tmp}/{name}48.png"
            Image.fromarray(np.clip(np.round(reference(rgba, 48)), 0, 255).astype(np.uint8),
                            "RGBA").save(small)
            print(name)
            for n in (64, 96, 128, 256):
                ref = premultiplied(reference(rgba, n))
                cells = []
                for cname, run in contenders:
                    if cname.startswith(("pixman", "stb")):
                        cells.append("-")  # the candidates' files are made from 1024 only
                        continue
                    got = premultiplied(run(small, n))
                    cells.append(f"{psnr(got, ref):6.2f} / {ssim(got, ref):.4f}")
                print(f"{n:>5} " + " ".join(f"{c:>20}" for c in cells))
        print("\nred disc: mean red of the partly transparent pixels (255: no fringe)")
        print(f"{'size':>5} " + " ".join(f"{c[0]:>20}" for c in contenders))
        for n in SIZES:
            print(f"{n:>5} " + " ".join(f"{fringe(run(sources['disc'], n)):>20.1f}" for _, run in contenders))


if __name__ == "__main__":
    main()
