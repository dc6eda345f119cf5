#!/usr/bin/env python3
"""Draws the bundled example pictures as raw files (one byte per pixel, N*N
bytes, top row first) and writes the example scenes (.cfg) that use them;
the 16:9 pictures of logo-1080p.toml are binary PGM files.

Run from anywhere: python3 examples/make_examples.py
The shapes are drawn analytically with 4x4 supersampling, so edges are soft
and the output is the same on every machine.
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "images")

# 5 x 7 glyphs for the letters used by the examples.
GLYPHS = {
    "N": ["X...X", "XX..X", "X.X.X", "X.X.X", "X..XX", "X...X", "X...X"],
    "S": [".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX."],
    "X": ["X...X", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", "X...X"],
}


def blob(x, y):
    d2 = (x - 0.5) ** 2 + (y - 0.5) ** 2
    return math.exp(-d2 / (2 * 0.13 ** 2))


def ring(x, y):
    r = math.hypot(x - 0.5, y - 0.5)
    return 1.0 if 0.22 <= r <= 0.34 else 0.0


def star(x, y):
    dx, dy = x - 0.5, y - 0.5
    r = math.hypot(dx, dy)
    a = math.atan2(dy, dx)
    edge = 0.18 + 0.16 * (0.5 + 0.5 * math.cos(5 * a + math.pi / 2))
    return 1.0 if r <= edge else 0.0


def square(x, y):
    return 1.0 if 0.3 <= x <= 0.7 and 0.3 <= y <= 0.7 else 0.0


def letter(ch):
    rows = GLYPHS[ch]

    def shape(x, y):
        # The glyph fills the middle 60% of the picture; y grows downwards.
        gx = (x - 0.2) / 0.6 * 5
        gy = (y - 0.15) / 0.7 * 7
        if 0 <= gx < 5 and 0 <= gy < 7:
            return 1.0 if rows[int(gy)][int(gx)] == "X" else 0.0
        return 0.0

    return shape


def two_blobs(x, y):
    d1 = (x - 0.3) ** 2 + (y - 0.5) ** 2
    d2 = (x - 0.7) ** 2 + (y - 0.5) ** 2
    return math.exp(-d1 / (2 * 0.08 ** 2)) + math.exp(-d2 / (2 * 0.08 ** 2))


def hash_sign(x, y):
    """Thin strokes: a # of four lines 0.03 wide (2 cells at N = 64)."""
    w = 0.015
    lines = (abs(x - 0.4) <= w or abs(x - 0.6) <= w) and 0.2 <= y <= 0.8
    lines = lines or ((abs(y - 0.4) <= w or abs(y - 0.6) <= w) and 0.2 <= x <= 0.8)
    return 1.0 if lines else 0.0


def holes(x, y):
    """A disc with five round holes."""
    if math.hypot(x - 0.5, y - 0.5) > 0.36:
        return 0.0
    centres = [(0.5, 0.5)] + [(0.5 + 0.2 * math.cos(a), 0.5 + 0.2 * math.sin(a))
                              for a in (0.25 * math.pi, 0.75 * math.pi, 1.25 * math.pi, 1.75 * math.pi)]
    for cx, cy in centres:
        if math.hypot(x - cx, y - cy) < 0.075:
            return 0.0
    return 1.0


def big_square(x, y):
    return 1.0 if 0.1 <= x <= 0.9 and 0.1 <= y <= 0.9 else 0.0


def small_disc(x, y):
    return 1.0 if math.hypot(x - 0.5, y - 0.5) <= 0.12 else 0.0


def corner_disc(x, y):
    """A small disc near the lower left corner (y grows downwards)."""
    return 1.0 if math.hypot(x - 0.2, y - 0.8) <= 0.1 else 0.0


def far_letter(x, y):
    """The letter N in the upper right quarter, far from corner_disc."""
    rows = GLYPHS["N"]
    gx = (x - 0.58) / 0.3 * 5
    gy = (y - 0.1) / 0.36 * 7
    if 0 <= gx < 5 and 0 <= gy < 7:
        return 1.0 if rows[int(gy)][int(gx)] == "X" else 0.0
    return 0.0


SHAPES = {
    "blob": (blob, 1.0),
    "ring": (ring, 0.8),
    "star": (star, 0.8),
    "square": (square, 0.8),
    "letter-n": (letter("N"), 0.8),
    "letter-s": (letter("S"), 0.8),
    "two-blobs": (two_blobs, 1.0),
    "hash": (hash_sign, 0.8),
    "holes": (holes, 0.8),
    "big-square": (big_square, 0.8),
    "small-disc": (small_disc, 0.8),
    "corner-disc": (corner_disc, 0.8),
    "far-letter": (far_letter, 0.8),
}

# Pictures of the quality table (scripts/quality), at N = 64 and 128.
QUALITY_PICTURES = ["blob", "letter-s", "ring", "star", "square", "two-blobs", "hash", "holes",
                    "big-square", "small-disc", "corner-disc", "far-letter", "letter-n"]


def render(shape, peak, n, samples=4):
    """n*n bytes, file row 0 at the top of the picture."""
    out = bytearray()
    for r in range(n):
        for m in range(n):
            acc = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (m + (sx + 0.5) / samples) / n
                    y = (r + (sy + 0.5) / samples) / n
                    acc += shape(x, y)
            out.append(min(255, int(round(255 * peak * acc / samples ** 2))))
    return bytes(out)


def render_pgm(shape, peak, width, height, samples=4):
    """A binary PGM of width x height pixels; shape takes x across and y
    down in picture heights (x runs to width / height), so shapes stay round."""
    out = bytearray(b"P5\n%d %d\n255\n" % (width, height))
    for r in range(height):
        for m in range(width):
            acc = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    acc += shape((m + (sx + 0.5) / samples) / height, (r + (sy + 0.5) / samples) / height)
            out.append(min(255, int(round(255 * peak * acc / samples ** 2))))
    return bytes(out)


def wide_logo(x, y):
    """A made-up wide logo on a 16:9 picture: a ring, a bar and a dot."""
    ring_r = math.hypot(x - 0.45, y - 0.5)
    if 0.17 <= ring_r <= 0.27:
        return 1.0
    if 0.85 <= x <= 1.45 and 0.44 <= y <= 0.56:
        return 1.0
    return 1.0 if math.hypot(x - 1.45, y - 0.27) <= 0.07 else 0.0


def wide_blob(x, y):
    d2 = (x - 8 / 9) ** 2 + (y - 0.5) ** 2
    return math.exp(-d2 / (2 * 0.16 ** 2))


# name, width, height, shape, peak: the 16:9 pictures of logo-1080p.toml
WIDE_PICTURES = [("logo-wide", 480, 270, wide_logo, 0.9), ("blob-wide", 480, 270, wide_blob, 0.9)]

# name, N, vf, vd, vg, sigma, dt, source, target
SCENES = [
    ("blob-to-letter-n-64", 64, 3, 0.8, 0, 1.5, 0.001, "blob", "letter-n"),
    ("blob-to-ring-64", 64, 3, 0.8, 0, 1.5, 0.001, "blob", "ring"),
    ("square-to-star-64", 64, 2, 0.6, 0, 1.5, 0.001, "square", "star"),
    ("blob-to-letter-s-128", 128, 4, 1.0, 0, 1.5, 0.0005, "blob", "letter-s"),
    ("ring-to-star-128", 128, 3, 0.8, 0, 2.0, 0.0005, "ring", "star"),
]


def fmt(value):
    return "%g" % value


def main():
    os.makedirs(IMAGES, exist_ok=True)
    needed = {(src, n) for _, n, *_rest, src, _tgt in SCENES}
    needed |= {(tgt, n) for _, n, *_rest, _src, tgt in SCENES}
    needed |= {(name, n) for name in QUALITY_PICTURES for n in (64, 128)}
    for name, n in sorted(needed):
        shape, peak = SHAPES[name]
        with open(os.path.join(IMAGES, "%s-%d.raw" % (name, n)), "wb") as f:
            f.write(render(shape, peak, n))
    for name, width, height, shape, peak in WIDE_PICTURES:
        with open(os.path.join(IMAGES, name + ".pgm"), "wb") as f:
            f.write(render_pgm(shape, peak, width, height))
    for name, n, vf, vd, vg, sigma, dt, src, tgt in SCENES:
        lines = [str(n), fmt(vf), fmt(vd), fmt(vg), fmt(sigma), fmt(dt),
                 "images/%s-%d.raw" % (src, n), "images/%s-%d.raw" % (tgt, n)]
        with open(os.path.join(HERE, name + ".cfg"), "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
