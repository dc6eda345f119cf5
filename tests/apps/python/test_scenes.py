"""Scenes run from Python through the scene library, against nebrix-render:
TOML scenes with keyframes and targets, the renderer's own scene.toml,
overrides, setters, new targets, frames, callbacks and pickling."""
import copy
import os
import pickle
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import nebrix


def same_bits(a, b):
    a, b = np.ascontiguousarray(a), np.ascontiguousarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def dump(render, tmp_path, *args, steps):
    """The renderer's density after `steps` steps, with the boundary ring."""
    out = tmp_path / f"dump-{len(list(tmp_path.iterdir()))}.bin"
    render(*args, "--steps", steps, "--dump-density", out, "--quiet")
    data = np.fromfile(out, dtype="<f8")
    side = int(round(len(data) ** 0.5))
    return data.reshape(side, side)


# Each through a keyframe or a target's blend.
@pytest.mark.parametrize("scene, steps", [
    ("ring-star-letter-64.toml", 1250),
    ("blob-to-letter-s-keyframed-128.toml", 300),
    ("ring-star-letter-s-128.toml", 2550),
])
def test_bundled_toml_scenes_run_to_the_renderers_bits(tmp_path, examples, render, scene, steps):
    expected = dump(render, tmp_path, "--config", examples / scene, steps=steps)
    sim = nebrix.Simulation.from_scene(examples / scene)
    sim.step(steps - 7)
    sim.step(7)
    assert sim.steps == steps
    assert same_bits(sim.density, expected)


def test_a_scene_the_renderer_wrote_runs_to_its_bits_and_overrides_are_its_options(tmp_path, examples, render):
    # The demo's .cfg scene with the renderer's options over it.
    cfg = examples / "blob-to-letter-n-64.cfg"
    options = ["--vg", "0.05", "--gathering", "sharp", "--first-order"]
    render("--config", cfg, *options, "--steps", 60, "--out", tmp_path / "run", "--every", 60, "--quiet")
    expected = dump(render, tmp_path, "--config", cfg, *options, steps=60)
    written = nebrix.Simulation.from_scene(tmp_path / "run" / "scene.toml", quiet=True)
    assert (written.vg, written.gathering, written.first_order) == (0.05, "sharp", True)
    written.step(60)
    assert same_bits(written.density, expected)
    said = nebrix.Simulation.from_scene(cfg, vg=0.05, gathering="sharp", first_order=True, quiet=True)
    said.step(60)
    assert same_bits(said.density, expected)


def scene_file(tmp_path, examples, extra="", solver=""):
    """A TOML scene of the bundled N = 64 pictures (paths from its folder)."""
    images = examples / "images"
    text = f"""N = 64
[solver]
vf = 3.0
vd = 0.8
vg = 0.05
sigma = 1.5
dt = 0.001
gathering = "sharp"
{solver}
[source]
picture = "{images / 'ring-64.raw'}"
[[targets]]
picture = "{images / 'star-64.raw'}"
{extra}
"""
    path = tmp_path / f"scene-{len(list(tmp_path.iterdir()))}.toml"
    path.write_text(text)
    return path


def test_setters_and_set_target_give_the_scene_that_says_the_same(tmp_path, examples, render):
    images = examples / "images"
    # vf 3 up to step 10, then 2; dt from step 10 on 0.002; a new target at
    # step 10 blending in over 5 steps.
    said = scene_file(tmp_path, examples,
                      extra=f'[[targets]]\npicture = "{images / "letter-n-64.raw"}"\nstep = 10\nblend = 5\n',
                      solver="")
    said.write_text(said.read_text().replace("vf = 3.0", "vf = [[0, 3.0], [9, 3.0], [10, 2.0]]")
                    .replace("dt = 0.001", "dt = [[0, 0.001], [9, 0.001], [10, 0.002]]"))
    expected = dump(render, tmp_path, "--config", said, steps=30)

    sim = nebrix.Simulation.from_scene(scene_file(tmp_path, examples), quiet=True)
    sim.step(10)
    sim.vf = 2
    sim.dt = 0.002
    sim.set_target(images / "letter-n-64.raw", blend=5, quiet=True)
    sim.step(20)
    assert (sim.vf, sim.dt) == (2.0, 0.002)
    assert same_bits(sim.density, expected)

    # A setter holds in place of the scene's keyframes; bad values are refused.
    keyed = nebrix.Simulation.from_scene(examples / "blob-to-letter-s-keyframed-128.toml", quiet=True)
    keyed.vf = 1.5
    keyed.step(900)
    assert keyed.vf == 1.5
    with pytest.raises(ValueError, match="vf must not be negative"):
        keyed.vf = -1
    with pytest.raises(TypeError, match="vd must be a number"):
        keyed.vd = "fast"
    with pytest.raises(ValueError, match="blend must not be negative"):
        keyed.set_target(np.zeros((128, 128)), blend=-1)
    keyed.limiter = "literal"
    assert keyed.limiter == "literal"


def test_frames_are_the_renderers_files(tmp_path, examples, render):
    cfg = examples / "blob-to-ring-64.cfg"
    looks = [
        ("png", [], dict()),
        ("png", ["--color", "ff8000", "--alpha"], dict(color="#ff8000", alpha=True)),
        ("png16", ["--format", "png16", "--color", "ff8000"], dict(format="png16", color=(255, 128, 0))),
        ("exr", ["--format", "exr"], dict(format="exr")),
    ]
    sim = nebrix.Simulation.from_scene(cfg, quiet=True)
    sim.step(20)
    for k, (kind, options, kwargs) in enumerate(looks):
        folder = tmp_path / f"frames{k}"
        render("--config", cfg, "--steps", 20, "--every", 20, "--size", "64x48", "--out", folder, *options, "--quiet")
        written = sorted(folder.glob("frame_*"))[-1]
        # A folder beside the renderer's: an EXR names its pictures as its
        # own folder reaches them, as the renderer's frames do.
        (tmp_path / f"mine{k}").mkdir()
        mine = tmp_path / f"mine{k}" / f"frame.{'exr' if kind == 'exr' else 'png'}"
        sim.save_frame(mine, size=(64, 48), **kwargs)
        assert mine.read_bytes() == written.read_bytes(), kind
    sim.save_frame(tmp_path / "square.png", size="32x32")
    assert (tmp_path / "square.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    with pytest.raises(ValueError, match="format must be"):
        sim.save_frame(tmp_path / "x.tif", format="tiff")
    with pytest.raises(ValueError, match="is a folder"):
        sim.save_frame(tmp_path)
    with pytest.raises(ValueError, match="size"):
        sim.save_frame(tmp_path / "big.png", size=10000)
    assert not [p for p in tmp_path.iterdir() if p.name.startswith(".")]


def test_a_callback_sees_the_run_and_can_stop_it(examples):
    sim = nebrix.Simulation.from_scene(examples / "blob-to-ring-64.cfg", quiet=True)
    seen = []
    sim.step(10, callback=lambda s: seen.append(s.steps), every=4)
    assert seen == [4, 8, 10]
    sim.step(100, callback=lambda s: s.steps < 15, every=3)  # False at 15 stops the call
    assert sim.steps == 16

    def fails(s):
        raise RuntimeError("stop here")
    with pytest.raises(RuntimeError, match="stop here"):
        sim.step(5, callback=fails)
    assert sim.steps == 17  # the step before the callback is kept
    with pytest.raises(TypeError, match="callable"):
        sim.step(1, callback=3)


def test_state_and_pickle_go_on_to_the_bit(tmp_path, examples):
    images = examples / "images"
    sim = nebrix.Simulation.from_scene(examples / "ring-star-letter-64.toml", quiet=True)
    sim.step(990)  # just before the star gives way to the letter
    sim.vd = 1.1
    copies = [pickle.loads(pickle.dumps(sim)), copy.deepcopy(sim), nebrix.Simulation.from_state(sim.state())]
    sim.step(60)
    for other in copies:
        assert other.steps == 990 and other.vd == 1.1 and other.gathering == "sharp"
        other.step(60)
        assert same_bits(other.density, sim.density) and same_bits(other.u, sim.u)
        assert same_bits(other.target, sim.target)

    # A target set from Python travels along too.
    sim.set_target(images / "square-64.raw", blend=20, quiet=True)
    again = pickle.loads(pickle.dumps(sim))
    sim.step(30)
    again.step(30)
    assert same_bits(again.density, sim.density)

    state = sim.state()
    for damaged in (state[:-1], state[:40] + bytes([state[40] ^ 1]) + state[41:], b"not a state"):
        with pytest.raises(ValueError, match="state"):
            nebrix.Simulation.from_state(damaged)
    with pytest.raises(TypeError, match="bytes"):
        nebrix.Simulation.from_state("text")


def test_wrong_types_say_what_was_wanted_without_the_arrays(examples):
    picture = np.zeros((128, 128))
    cases = [
        (dict(N=128.0, source=picture, target=picture), "N must be an int (got float 128.0)"),
        (dict(N=128, vf="1", source=picture, target=picture), "vf must be a number (got str '1')"),
        (dict(N=128, source=picture, target={"a": 1}), "the target must be a path or an N x N array"),
        (dict(N=128, source=picture, target=picture, threads=2.5), "threads must be an int"),
        (dict(N=128, source=picture, target=picture, shape="ring"), "unexpected keyword argument 'shape'"),
        (dict(N=128, source=picture), "needs source= and target="),
    ]
    for kwargs, reason in cases:
        with pytest.raises(TypeError) as refused:
            nebrix.Simulation(**kwargs)
        message = str(refused.value)
        assert reason in message, message
        assert len(message) < 400 and "0., 0." not in message, message
    with pytest.raises(TypeError, match="gathering_ramp must be an int"):
        nebrix.Simulation.from_scene(examples / "blob-to-ring-64.cfg", gathering_ramp="500")


def test_tiff_and_exr_pictures_and_refused_formats(tmp_path, examples):
    ring = nebrix.import_picture(examples / "images/ring-64.raw", 64)
    # A matte as a 16-bit grey TIFF, written here by hand (one strip, no compression).
    import struct
    levels = (ring.astype(np.uint16) * 257).astype("<u2").tobytes()
    entries = [(256, 3, 1, 64), (257, 3, 1, 64), (258, 3, 1, 16), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 8), (277, 3, 1, 1), (278, 3, 1, 64), (279, 4, 1, len(levels))]
    ifd_at = 8 + len(levels)
    head = b"II*\0" + struct.pack("<I", ifd_at)
    ifd = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
        for tag, kind, count, value in entries) + struct.pack("<I", 0)
    (tmp_path / "ring.tif").write_bytes(head + levels + ifd)
    assert np.array_equal(nebrix.import_picture(tmp_path / "ring.tif", 64), ring)

    (tmp_path / "ring.bmp").write_bytes(b"BM" + bytes(12) + b"\x28\0\0\0" + bytes(4096))
    (tmp_path / "ring.gif").write_bytes(b"GIF89a" + bytes(4096))
    for name, format_name in (("ring.bmp", "BMP"), ("ring.gif", "GIF")):
        with pytest.raises(ValueError, match=f"is a {format_name} picture"):
            nebrix.Simulation(N=64, source=tmp_path / name, target=tmp_path / "ring.tif")
    with pytest.warns(nebrix.RawPictureWarning, match="read as raw levels"):
        nebrix.Simulation(N=64, source=examples / "images/ring-64.raw", target=tmp_path / "ring.tif")


def test_a_fifo_waits_without_the_interpreters_lock(tmp_path, examples):
    fifo = tmp_path / "scene.cfg"
    os.mkfifo(fifo)
    made = []
    worker = threading.Thread(target=lambda: made.append(nebrix.Simulation.from_scene(fifo, quiet=True)))
    worker.start()
    # Python goes on while the module waits for a writer.
    count, until = 0, time.monotonic() + 0.3
    while time.monotonic() < until:
        count += 1
    assert count > 1000 and worker.is_alive()
    images = examples / "images"
    with open(fifo, "w") as f:
        f.write(f"8 1 0.5 0 1.5 0.001 {images / 'ring-64.raw'} {images / 'star-64.raw'}\n")
    worker.join(10)
    assert made and made[0].N == 8


def test_ctrl_c_ends_a_wait_for_a_fifo(tmp_path):
    fifo = tmp_path / "picture"
    os.mkfifo(fifo)
    script = ("import nebrix, numpy as np\n"
              f"nebrix.Simulation(N=8, source={str(fifo)!r}, target=np.zeros((8, 8)))\n")
    child = subprocess.Popen([sys.executable, "-c", script], stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    time.sleep(1.0)
    child.send_signal(signal.SIGINT)
    try:
        _, err = child.communicate(timeout=5)
    except subprocess.TimeoutExpired:
        child.kill()
        pytest.fail("Ctrl-C did not end the wait for the FIFO")
    assert child.returncode != 0 and "KeyboardInterrupt" in err, err


def test_the_type_stubs_name_what_the_module_has():
    import ast
    import pathlib
    stub = pathlib.Path(nebrix.__file__).with_name("nebrix.pyi")
    tree = ast.parse(stub.read_text())
    top = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    simulation = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Simulation")
    members = {n.name for n in simulation.body if isinstance(n, ast.FunctionDef)}
    members |= {n.target.id for n in simulation.body if isinstance(n, ast.AnnAssign)}
    public = lambda names: {n for n in names if not n.startswith("_")}
    assert public(dir(nebrix)) - {"Simulation"} - top <= {"PathLike"}
    assert public(dir(nebrix.Simulation)) == public(members)


@pytest.mark.parametrize("modes", [dict(), dict(gathering="sharp"), dict(gathering="sharp", pressure="converged"),
                                   dict(limiter="standard")])
def test_views_keep_showing_the_fields_in_every_mode_and_across_a_target_switch(examples, modes):
    sim = nebrix.Simulation.from_scene(examples / "ring-star-letter-64.toml", quiet=True, **modes)
    views = {name: getattr(sim, name) for name in ("density", "target", "u", "v")}
    interior = sim.interior()
    sim.step(3)
    sim.set_target(examples / "images/square-64.raw", quiet=True)
    sim.step(2)
    for name, view in views.items():
        assert np.array_equal(view, np.array(getattr(sim, name))), name
    assert np.array_equal(interior, np.array(sim.interior()))


def test_arrive_runs_flow_driven_to_the_renderers_bits_and_pickles_with_its_plan(tmp_path, examples, render):
    # The far scene of the quality table at N = 64: a disc in one corner
    # flows into a letter in the far one, formed by step 300.
    images = examples / "images"
    options = ["--N", 64, "--vf", 3, "--vd", 0.8, "--vg", 0.05, "--sigma", 1.5, "--dt", 0.001,
               "--source", images / "corner-disc-64.raw", "--target", images / "far-letter-64.raw"]
    expected = dump(render, tmp_path, *options, "--arrive", 300, steps=240)
    sim = nebrix.Simulation(N=64, vf=3.0, vd=0.8, vg=0.05, sigma=1.5, dt=0.001, source=images / "corner-disc-64.raw",
                            target=images / "far-letter-64.raw", arrive=300, quiet=True)
    assert sim.arrive == 300 and sim.gathering == "sharp"
    sim.step(200)
    again = pickle.loads(pickle.dumps(sim))
    sim.step(40)
    again.step(40)
    assert same_bits(sim.density, expected) and same_bits(again.density, expected)
    m = sim.metrics()
    assert m["flow_moved"] > m["gathering_moved"] >= 0.0 and 0.0 <= m["haze"] <= 1.0
    assert "flow_moved" not in nebrix.Simulation(N=16, source=images / "ring-64.raw",
                                                 target=images / "star-64.raw", quiet=True).metrics()
    # A frame counts the scene's frames: one every 10 steps unless it says.
    assert nebrix.Simulation(N=16, source=images / "ring-64.raw", target=images / "star-64.raw", arrive="30f",
                             quiet=True).arrive == 300
    for bad in (0, "0f", "-3f", "1.5f", "5s"):
        with pytest.raises(ValueError, match="arrive"):
            nebrix.Simulation(N=16, source=images / "ring-64.raw", target=images / "star-64.raw", arrive=bad,
                              quiet=True)
    with pytest.raises(ValueError, match="arrive"):
        nebrix.Simulation(N=16, source=images / "ring-64.raw", target=images / "star-64.raw", arrive=10,
                          gathering="literal", quiet=True)


def test_an_arrival_without_a_vg_of_its_own_gathers_as_the_renderer_does(tmp_path):
    # The renderer's --arrive takes vg = 0.05 when none is given; so does the
    # module, and a vg given (even 0 for the start) is kept.
    disc = np.zeros((24, 24), dtype=np.uint8)
    disc[4:10, 4:10] = 200
    ring = np.zeros((24, 24), dtype=np.uint8)
    ring[12:20, 12:20] = 150
    sim = nebrix.Simulation(N=24, vf=3, vd=0.8, sigma=1.5, dt=0.002, source=disc, target=ring, arrive=200)
    assert sim.vg == 0.05
    kept = nebrix.Simulation(N=24, vf=3, vd=0.8, vg=0.02, sigma=1.5, dt=0.002, source=disc, target=ring, arrive=200)
    assert kept.vg == 0.02
    plain = nebrix.Simulation(N=24, vf=3, vd=0.8, sigma=1.5, dt=0.002, source=disc, target=ring)
    assert plain.vg == 0.0
