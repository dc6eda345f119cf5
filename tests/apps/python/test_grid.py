"""Simulations on W x H grids: the views' shapes, arrays in proportion,
pictures laid as fit says, the renderer's bits, pickles and frames."""
import copy
import pickle
import struct

import numpy as np
import pytest

import nebrix


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def wide_picture(path):
    """A 160 x 90 PGM: a disc left of centre and a bar right of it."""
    y, x = np.mgrid[0:90, 0:160]
    lit = ((x - 50) ** 2 + (y - 45) ** 2 < 400) | ((x > 90) & (x < 140) & (y > 38) & (y < 52))
    path.write_bytes(b"P5\n160 90\n255\n" + np.where(lit, 230, 0).astype(np.uint8).tobytes())
    return path


def test_views_have_the_grids_shape(tmp_path):
    target = np.zeros((18, 32))
    target[5:12, 4:10] = 200.0
    source = np.zeros((18, 32))
    source[6:12, 14:20] = 200.0
    sim = nebrix.Simulation(width=32, height=18, source=source, target=target)
    assert (sim.width, sim.height) == (32, 18)
    assert sim.density.shape == (20, 34)
    assert sim.target.shape == (20, 34)
    assert sim.u.shape == (20, 35)
    assert sim.v.shape == (21, 34)
    # interior() is the picture upright: the target's block where it was put.
    sim_target = nebrix.Simulation(width=32, height=18, source=target, target=target)
    inside = sim_target.interior()
    assert inside.shape == (18, 32)
    assert inside[5:12, 4:10].min() > 0 and inside[:5].max() == 0
    sim.step(3)
    assert "width=32, height=18" in repr(sim)


def test_bad_grids_are_refused():
    a = np.zeros((18, 32))
    for kwargs, message in [
        (dict(width=32), "width and height go together"),
        (dict(width=32, height=18, N=32), "N and width, height cannot both be given"),
        (dict(width=0, height=18), "width and height must be 1 to 8192"),
        (dict(width=32, height=18, fit="fill"), "fit must be"),
    ]:
        with pytest.raises(ValueError, match=message):
            nebrix.Simulation(source=a, target=a, **kwargs)
    with pytest.raises(ValueError, match=r"shape \(H, W\) = \(18, 32\)"):
        nebrix.Simulation(width=32, height=18, source=np.zeros((32, 18)), target=a)


def test_pictures_follow_the_fit_and_match_the_renderer(tmp_path, render):
    picture = wide_picture(tmp_path / "wide.pgm")
    contained = nebrix.Simulation(N=24, width=None, height=None, source=picture, target=picture, fit="contain")
    stretched = nebrix.Simulation(N=24, source=picture, target=picture)
    rows = lambda sim: int((sim.interior().max(axis=1) > 0).sum())
    assert rows(contained) < rows(stretched)
    # The renderer's bits on a wide grid with the default fit.
    sim = nebrix.Simulation(width=32, height=18, vf=1, vd=0.5, sigma=1.5, dt=0.002, source=picture, target=picture)
    sim.step(5)
    dump = tmp_path / "d.bin"
    render("--grid", "32x18", "--vf", 1, "--vd", 0.5, "--sigma", 1.5, "--dt", 0.002, "--source", picture,
           "--target", picture, "--steps", 5, "-q", "--dump-density", dump)
    assert np.array_equal(np.fromfile(dump, dtype="<f8").reshape(20, 34), sim.density)


def test_pickles_and_frames_keep_the_grid(tmp_path):
    a = np.zeros((18, 32))
    a[4:14, 8:24] = 150.0
    sim = nebrix.Simulation(width=32, height=18, source=a, target=np.flipud(a))
    sim.step(4)
    back = pickle.loads(pickle.dumps(sim))
    same = copy.deepcopy(sim)
    for other in (back, same):
        assert (other.width, other.height) == (32, 18)
        other.step(3)
    sim.step(3)
    assert np.array_equal(back.density, sim.density)
    sim.save_frame(tmp_path / "f.png")
    assert png_size(tmp_path / "f.png") == (512, 288)
    sim.save_frame(tmp_path / "g.png", size="x90")
    assert png_size(tmp_path / "g.png") == (160, 90)
    with pytest.raises(ValueError, match="not the grid's proportion"):
        sim.save_frame(tmp_path / "h.png", size=(100, 100))
    sim.render(out=tmp_path / "frames", steps=2, every=1)
    assert png_size(tmp_path / "frames" / "frame_000000.png") == (512, 288)


def test_a_scene_with_a_grid_and_its_overrides(tmp_path):
    picture = wide_picture(tmp_path / "wide.pgm")
    (tmp_path / "s.toml").write_text('grid = [32, 18]\n[source]\npicture = "wide.pgm"\n[[targets]]\npicture = "wide.pgm"\n')
    sim = nebrix.Simulation.from_scene(tmp_path / "s.toml")
    assert (sim.width, sim.height) == (32, 18)
    other = nebrix.Simulation.from_scene(tmp_path / "s.toml", width=16, height=9)
    assert other.density.shape == (11, 18)
    square = nebrix.Simulation.from_scene(tmp_path / "s.toml", N=20)
    assert square.density.shape == (22, 22)
    assert picture.exists()
