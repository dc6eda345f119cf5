"""What the module does with input that once slipped through: a run that
blows up, a frame named for another format, arrays where paths go, NumPy's
scalars, bytes-like states, numbers too large, and arrivals no run keeps."""
import copy
import pickle

import numpy as np
import pytest

import nebrix


def small(examples, **more):
    images = examples / "images"
    return nebrix.Simulation(N=64, vf=1.0, vd=0.5, vg=0.0, sigma=1.5, dt=0.001, source=images / "blob-64.raw",
                             target=images / "ring-64.raw", quiet=True, **more)


def test_a_run_that_blows_up_raises_as_the_renderer_stops_and_its_metrics_say_nan(tmp_path, examples, render):
    images = examples / "images"
    # The renderer's own words for the same blow-up.
    done = render("--N", 64, "--vf", 1e300, "--vd", 0.5, "--vg", 0, "--sigma", 1.5, "--dt", 0.001,
                  "--source", images / "blob-64.raw", "--target", images / "ring-64.raw", "--steps", 5, check=False)
    assert done.returncode == 3
    sim = small(examples)
    sim.vf = 1e300
    with pytest.raises(FloatingPointError) as raised:
        sim.step(5)
    message = str(raised.value)
    assert message.startswith("the density became non-finite at step ")
    assert message.split("; ", 1)[1] in done.stderr
    m = sim.metrics()
    assert all(np.isnan(m[k]) for k in ("mass", "min", "max")), m
    # It stopped at the step that blew up, as the renderer does.
    assert sim.steps < 5


@pytest.mark.parametrize("name, format, written", [
    ("f.exr", None, b"v/1\x01"),
    ("f.png", None, b"\x89PNG"),
    ("F.EXR", None, b"v/1\x01"),
    ("f.png", "png16", b"\x89PNG"),
    ("f.exr", "exr", b"v/1\x01"),
    ("f.exr", "png", None),
    ("f.png", "exr", None),
    ("f.exr", "png16", None),
    ("frame", None, None),
    ("frame", "png", None),
    ("f.tif", None, None),
])
def test_a_frame_is_written_in_the_format_its_name_says(tmp_path, examples, name, format, written):
    sim = small(examples)
    path = tmp_path / name
    kwargs = {} if format is None else dict(format=format)
    if written is None:
        with pytest.raises(ValueError, match="must end in"):
            sim.save_frame(path, size=16, **kwargs)
        assert list(tmp_path.iterdir()) == []
    else:
        sim.save_frame(path, size=16, **kwargs)
        assert path.read_bytes()[:len(written)] == written


def test_arrays_given_over_a_scene_file_are_taken_as_pictures(examples):
    cfg = examples / "blob-to-ring-64.cfg"
    images = examples / "images"
    by_path = nebrix.Simulation.from_scene(cfg, quiet=True)
    ring = np.fromfile(images / "ring-64.raw", dtype=np.uint8).reshape(64, 64).astype(float)
    blob = np.fromfile(images / "blob-64.raw", dtype=np.uint8).reshape(64, 64).astype(float)
    by_array = nebrix.Simulation.from_scene(cfg, source=blob, target=ring, quiet=True)
    by_path.step(10)
    by_array.step(10)
    assert np.array_equal(by_path.density, by_array.density)


@pytest.mark.parametrize("kind", [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint64])
def test_numpy_integers_go_wherever_an_int_does(tmp_path, examples, kind):
    images = examples / "images"
    sim = nebrix.Simulation(N=kind(64), source=images / "blob-64.raw", target=images / "ring-64.raw", quiet=True,
                            threads=kind(1), gathering_ramp=kind(5), arrive=kind(100), vg=kind(0))
    sim.step(kind(2), every=kind(1))
    sim.set_target(images / "star-64.raw", blend=kind(3))
    sim.save_frame(tmp_path / "f.png", size=kind(16))
    sim.save_frame(tmp_path / "g.png", size=(kind(16), kind(8)))
    assert sim.steps == 2
    for flag in (True, np.True_):
        with pytest.raises(TypeError, match="must be an int"):
            sim.step(flag)
    with pytest.raises(TypeError, match="must be an int"):
        sim.step(np.float64(2.0))


def test_states_come_from_any_bytes_and_bad_values_say_what_is_wrong(tmp_path, examples):
    sim = small(examples)
    sim.step(3)
    state = sim.state()
    for given in (bytearray(state), memoryview(state)):
        again = nebrix.Simulation.from_state(given)
        assert np.array_equal(again.density, sim.density)
    for given in ("state", 7, None):
        with pytest.raises(TypeError, match="from_state takes the bytes"):
            nebrix.Simulation.from_state(given)
    for size in (2 ** 70, -2 ** 70, (2 ** 70, 4)):
        with pytest.raises(ValueError, match="size"):
            sim.save_frame(tmp_path / "f.png", size=size)
    with pytest.raises(ValueError, match="out of range"):
        sim.step(2 ** 64)
    assert list(tmp_path.iterdir()) == []


def scene_file(tmp_path, examples, name, extra):
    images = examples / "images"
    path = tmp_path / name
    path.write_text(
        "N = 64\n[solver]\nvf = 3.0\nvd = 0.8\nvg = 0.05\nsigma = 1.5\ndt = 0.001\n" + extra +
        f'\n[source]\npicture = "{images / "blob-64.raw"}"\n[[targets]]\npicture = "{images / "ring-64.raw"}"\n')
    return path


def test_arrivals_no_run_could_keep_are_refused_as_the_renderer_refuses_them(tmp_path, examples, render):
    literal_arrive = scene_file(tmp_path, examples, "literal-arrive.toml", 'gathering = "literal"\narrive = 40')
    literal = scene_file(tmp_path, examples, "literal.toml", 'gathering = "literal"')
    said = render("--config", literal_arrive, "--steps", 5, check=False)
    assert said.returncode == 2
    for path, kwargs in ((literal_arrive, {}), (literal, dict(arrive=20))):
        with pytest.raises(ValueError, match="needs the sharp gathering") as refused:
            nebrix.Simulation.from_scene(path, quiet=True, **kwargs)
        assert str(refused.value) in said.stderr
    # The sharp gathering given over it runs the arrival.
    assert nebrix.Simulation.from_scene(literal_arrive, gathering="sharp", quiet=True).arrive == 40

    images = examples / "images"
    plain = dict(N=64, source=images / "blob-64.raw", target=images / "ring-64.raw", quiet=True)
    for arrive in (9_000_000_000_000_001, 2 ** 62):
        with pytest.raises(ValueError, match="arrival step must be 1 to 9000000000000000"):
            nebrix.Simulation(arrive=arrive, **plain)
    with pytest.raises(ValueError, match="dt must be 0 or at least"):
        nebrix.Simulation(arrive=300, dt=1e-160, **plain)
    sim = nebrix.Simulation(arrive=300, **plain)
    with pytest.raises(ValueError, match="dt must be 0 or at least"):
        sim.dt = 1e-200
    with pytest.raises(ValueError, match="blend must be at most"):
        sim.set_target(images / "star-64.raw", blend=2 ** 60)
    # The largest arrival taken leaves a state that loads again.
    far = nebrix.Simulation(arrive=9_000_000_000_000_000, **plain)
    far.step(2)
    for again in (pickle.loads(pickle.dumps(far)), copy.deepcopy(far), nebrix.Simulation.from_state(far.state())):
        again.step(1)
