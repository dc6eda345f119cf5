"""The nebrix module against the solver's memory and against nebrix-render."""
import csv
import threading

import numpy as np
import pytest

import nebrix


def same_bits(a, b):
    a, b = np.ascontiguousarray(a), np.ascontiguousarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def test_fields_are_views_of_the_solver_that_a_step_changes(examples):
    sim = nebrix.Simulation.from_scene(examples / "blob-to-ring-64.cfg")
    density, interior, u, v = sim.density, sim.interior(), sim.u, sim.v
    assert density.shape == (66, 66) and interior.shape == (64, 64)
    assert u.shape == (66, 67) and v.shape == (67, 66)
    assert np.shares_memory(density, interior)
    assert not density.flags.writeable and not interior.flags.writeable
    with pytest.raises(ValueError):
        density[1, 1] = 0.0
    with pytest.raises(ValueError):
        density.setflags(write=True)

    kept, kept_u = density.copy(), u.copy()
    assert not u.any()
    sim.step()
    assert sim.steps == 1
    # The same arrays, now showing the new step.
    assert not np.array_equal(density, kept) and u.any() and not np.array_equal(u, kept_u)
    assert np.array_equal(interior, density[64:0:-1, 1:65])

    # A view keeps the simulation alive after the last name for it is gone.
    del sim
    assert np.array_equal(interior, density[64:0:-1, 1:65])
    assert density.sum() > 0


def test_bits_match_the_renderer_dumps(tmp_path, examples, render):
    scene = examples / "blob-to-letter-n-64.cfg"
    render("--config", scene, "--steps", 40, "--dump-density", tmp_path / "d.bin", "--quiet")
    render("--config", scene, "--steps", 40, "--dump-density", tmp_path / "d.npy", "--threads", 2, "--quiet")
    render("--config", scene, "--steps", 40, "--every", 20, "--metrics", tmp_path / "m.csv", "--quiet")
    sim = nebrix.Simulation.from_scene(scene)
    sim.step(15)
    sim.step(25)
    assert same_bits(np.fromfile(tmp_path / "d.bin", dtype="<f8").reshape(66, 66), sim.density)
    dump = np.load(tmp_path / "d.npy")
    assert dump.dtype == np.float64 and dump.shape == (64, 64)
    assert same_bits(dump, sim.interior())
    # The metrics of the last frame, printed as the table prints them.
    last = list(csv.DictReader(open(tmp_path / "m.csv")))[-1]
    m = sim.metrics()
    assert m["step"] == int(last["step"]) == 40
    for key in ("mass", "min", "max", "l1", "l2"):
        assert "%.9g" % m[key] == last[key], key


# The literal gathering grows without bound for vg > 0: vg 0 with it.
@pytest.mark.parametrize("vg, modes, options", [
    (0.05, dict(gathering="sharp"), ["--gathering", "sharp"]),
    (0.05, dict(gathering="sharp", gathering_reach=0.4, limiter="literal", pressure="converged"),
     ["--gathering", "sharp", "--gathering-reach", "0.4", "--limiter", "literal", "--pressure", "converged"]),
    (0.0, dict(gathering="literal", limiter="standard"), ["--limiter", "standard"]),
])
def test_modes_match_the_renderer_options(tmp_path, examples, render, vg, modes, options):
    scene = examples / "blob-to-letter-n-64.cfg"
    render("--config", scene, "--vg", vg, "--steps", 30, "--dump-density", tmp_path / "d.bin", "--quiet", *options)
    # The scene's numbers but vg.
    sim = nebrix.Simulation(N=64, vf=3.0, vd=0.8, vg=vg, sigma=1.5, dt=0.001,
                            source=examples / "images/blob-64.raw", target=examples / "images/letter-n-64.raw",
                            **modes)
    sim.step(30)
    assert same_bits(np.fromfile(tmp_path / "d.bin", dtype="<f8").reshape(66, 66), sim.density)
    assert sim.gathering == modes["gathering"]
    assert sim.limiter == modes.get("limiter", "standard" if modes["gathering"] == "sharp" else "literal")
    assert sim.pressure == modes.get("pressure", "literal")
    assert sim.gathering_reach == modes.get("gathering_reach", 1.0)


def test_literal_modes_by_name_are_the_default_step(examples):
    scene = examples / "blob-to-letter-n-64.cfg"
    plain = nebrix.Simulation.from_scene(scene)
    named = nebrix.Simulation.from_scene(scene, gathering="literal", pressure="literal", limiter="literal",
                                         gathering_reach=0.3)
    assert (plain.gathering, plain.pressure, plain.limiter) == ("literal", "literal", "literal")
    plain.step(20)
    named.step(20)
    assert same_bits(plain.density, named.density) and same_bits(plain.u, named.u)


def test_arrays_and_paths_give_the_same_simulation(tmp_path, examples, render):
    ring = nebrix.import_picture(examples / "images/ring-64.raw", 64)
    star = nebrix.import_picture(str(examples / "images/star-64.raw"), 64)
    assert ring.dtype == np.uint8 and ring.shape == (64, 64)
    from_paths = nebrix.Simulation(N=64, vf=2, vd=0.5, sigma=1.5, dt=0.001, source=examples / "images/ring-64.raw",
                                   target=examples / "images/star-64.raw")
    from_arrays = nebrix.Simulation(N=64, vf=2, vd=0.5, sigma=1.5, dt=0.001, source=ring,
                                    target=star.astype(np.float64))
    for sim in (from_paths, from_arrays):
        sim.step(10)
    assert same_bits(from_paths.density, from_arrays.density)
    assert from_paths.vf == 2 and from_paths.threads == 1 and "steps=10" in repr(from_paths)

    # Row 0 of the picture is the top of the grid: with source = target the
    # masses are already equal, and the interior is the picture / 256.
    picture = np.zeros((6, 6))
    picture[0, :3] = 255  # a bar at the top left
    picture[5, 5] = 40
    same = nebrix.Simulation(N=6, source=picture, target=picture)
    assert np.allclose(same.interior() * 256, picture, rtol=0, atol=1e-9)
    assert np.allclose(same.density[6, 1:4], 255 / 256) and np.allclose(same.density[1, 6], 40 / 256)


def test_import_picture_matches_the_import_command(tmp_path, examples, render):
    # A picture that must be resampled: a 3 x 2 PGM scaled to 5 x 5.
    (tmp_path / "p.pgm").write_bytes(b"P5 3 2 255\n" + bytes([0, 100, 200, 255, 50, 10]))
    render("import", tmp_path / "p.pgm", "--N", 5, "-o", tmp_path / "p.raw")
    levels = nebrix.import_picture(tmp_path / "p.pgm", 5)
    assert levels.tobytes() == (tmp_path / "p.raw").read_bytes()


def test_bad_input_is_refused_with_its_reason(tmp_path, examples):
    ring = examples / "images/ring-64.raw"
    cases = [
        (dict(N=64, vf=-1, source=ring, target=ring), "vf must not be negative"),
        (dict(N=64, dt=float("nan"), source=ring, target=ring), "dt must be a number"),
        (dict(N=-1, source=ring, target=ring), "N must not be negative"),
        (dict(N=64, sigma=1e9, source=ring, target=ring), "sigma"),
        (dict(N=64, source=tmp_path / "none.raw", target=ring), "source"),
        (dict(N=128, source=ring, target=ring), "N*N"),
        (dict(N=4, source=np.zeros((4, 5)), target=np.zeros((4, 4))), "shape (N, N)"),
        (dict(N=2, source=np.full((2, 2), 256.0), target=np.zeros((2, 2))), "levels 0 to 255"),
        (dict(N=2, source=np.full((2, 2), np.nan), target=np.zeros((2, 2))), "levels 0 to 255"),
        (dict(N=2, source=np.zeros((2, 2)), target="x" * 0), "target"),
        (dict(N=2, source=np.zeros((2, 2)), target=np.zeros((2, 2)), threads=0), "threads"),
        (dict(N=64, source=ring, target=ring, gathering="blunt"), 'gathering must be "literal" or "sharp"'),
        (dict(N=64, source=ring, target=ring, gathering="Sharp"), 'gathering must be "literal" or "sharp"'),
        (dict(N=64, source=ring, target=ring, pressure="exact"), 'pressure must be "literal" or "converged"'),
        (dict(N=64, source=ring, target=ring, limiter=""), 'limiter must be "literal" or "standard"'),
        (dict(N=64, source=ring, target=ring, gathering_reach=1.5), "gathering_reach must be 0 to 1"),
        (dict(N=64, source=ring, target=ring, gathering_reach=float("nan")), "gathering_reach must be 0 to 1"),
    ]
    for kwargs, reason in cases:
        with pytest.raises(ValueError) as refused:
            nebrix.Simulation(**kwargs)
        assert reason in str(refused.value), (kwargs, str(refused.value))
    with pytest.raises(TypeError):
        nebrix.Simulation(64, source=ring, target=ring)  # parameters by name only
    (tmp_path / "bad.cfg").write_text("64\n1\nx\n")
    with pytest.raises(ValueError, match="no readable vd"):
        nebrix.Simulation.from_scene(tmp_path / "bad.cfg")
    sim = nebrix.Simulation(N=2, source=np.zeros((2, 2)), target=np.zeros((2, 2)))
    with pytest.raises(ValueError, match="count"):
        sim.step(-1)
    with pytest.raises(ValueError, match="N must be 1"):
        nebrix.import_picture(ring, 0)


def test_step_lets_other_threads_run(examples):
    sim = nebrix.Simulation.from_scene(examples / "blob-to-ring-64.cfg")
    count = 3000
    worker = threading.Thread(target=sim.step, args=(count,))
    seen = set()
    worker.start()
    while worker.is_alive():
        seen.add(sim.steps)
    worker.join()
    assert sim.steps == count
    # Python code ran while the solver was between its first and last step.
    assert any(0 < s < count for s in seen)


def test_an_empty_grid_has_empty_views():
    sim = nebrix.Simulation(N=0, source=np.zeros((0, 0)), target=np.zeros((0, 0)))
    sim.step(3)
    assert sim.interior().shape == (0, 0) and sim.density.shape == (2, 2)
    assert sim.metrics()["mass"] == 0.0
