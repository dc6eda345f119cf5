"""nebrix-render's 16-bit frames and .npy dumps, read with NumPy alone and
compared with the module's own view of the same simulation."""
import struct
import zlib

import numpy as np

import nebrix


def read_png(path):
    """A non-interlaced PNG as an array (height, width, channels), decoded
    here with zlib, independently of the library that wrote it."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    assert interlace == 0
    channels = {0: 1, 4: 2, 2: 3, 6: 4}[colour]
    step = channels * depth // 8
    stride = width * step
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - step] if x >= step else 0
            b = previous[x]
            c = previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    dtype = ">u2" if depth == 16 else "u1"
    return np.frombuffer(b"".join(rows), dtype=dtype).reshape(height, width, channels)


def test_png16_frames_hold_the_clamped_density_of_the_module(tmp_path, examples, render):
    # N x N pixels for an N x N grid put every pixel centre on a cell centre.
    scene = examples / "blob-to-ring-64.cfg"
    render("--config", scene, "--steps", 12, "--every", 12, "--size", "64x64", "--out", tmp_path,
           "--format", "png16", "--alpha", "--name", "smoke.####.png", "--start-number", 1001, "--quiet")
    png = read_png(tmp_path / "smoke.1002.png")
    assert png.shape == (64, 64, 2)
    sim = nebrix.Simulation.from_scene(scene)
    sim.step(12)
    expected = np.floor(np.clip(sim.interior(), 0, 1) * 65535 + 0.5)
    assert np.array_equal(png[:, :, 1], expected)
    assert (png[:, :, 0] == 65535).all()


def test_npy_dump_loads_with_numpy(tmp_path, examples, render):
    render("--config", examples / "square-to-star-64.cfg", "--steps", 5, "--dump-density", tmp_path / "d.npy",
           "--quiet")
    dump = np.load(tmp_path / "d.npy")
    render("--config", examples / "square-to-star-64.cfg", "--steps", 5, "--dump-density", tmp_path / "d.bin",
           "--quiet")
    whole = np.fromfile(tmp_path / "d.bin", dtype="<f8").reshape(66, 66)
    assert dump.shape == (64, 64) and dump.flags.c_contiguous
    assert np.array_equal(dump, whole[64:0:-1, 1:65])  # top row first, ring left out
