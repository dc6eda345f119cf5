#!/usr/bin/env python3
"""Pearson correlation of two grey pictures of equal size (raw bytes).

Usage: similarity.py A.raw B.raw  -> prints the correlation, -1..1.
"""
import math
import sys


def correlation(a: bytes, b: bytes) -> float:
    if len(a) != len(b) or not a:
        raise SystemExit(f"sizes differ or empty: {len(a)} and {len(b)} bytes")
    n = len(a)
    ma = sum(a) / n
    mb = sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    if saa == 0 or sbb == 0:
        return 0.0
    return sab / math.sqrt(saa * sbb)


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as fa, open(sys.argv[2], "rb") as fb:
        print(f"{correlation(fa.read(), fb.read()):.4f}")
