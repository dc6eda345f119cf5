"""Simulation.render(): the renderer's --out, --video and --metrics from
Python, through the same outputs library, byte for byte."""
import filecmp
import shutil

import pytest

import nebrix

SCENE = "blob-to-ring-64.cfg"


def files_of(folder):
    return sorted(p.name for p in folder.iterdir() if p.is_file() and p.name != "scene.toml")


@pytest.mark.parametrize("fmt", [None, "png16", "exr"])
def test_render_writes_the_renderers_frames_and_metrics(tmp_path, examples, render, fmt):
    cli_out, py_out = tmp_path / "cli", tmp_path / "py"
    extra = ["--format", fmt] if fmt else []
    render("--config", examples / SCENE, "--steps", 25, "--every", 10, "--out", cli_out,
           "--metrics", tmp_path / "cli.csv", *extra)
    sim = nebrix.Simulation.from_scene(examples / SCENE)
    sim.render(py_out, 25, every=10, format=fmt, metrics=tmp_path / "py.csv")
    assert files_of(cli_out) == files_of(py_out)
    assert len(files_of(py_out)) == 4  # steps 0, 10, 20 and the end at 25
    for name in files_of(cli_out):
        assert filecmp.cmp(cli_out / name, py_out / name, shallow=False), name
    assert (tmp_path / "cli.csv").read_bytes() == (tmp_path / "py.csv").read_bytes()
    assert (tmp_path / "cli-plot.png").read_bytes() == (tmp_path / "py-plot.png").read_bytes()
    assert sim.metrics()["step"] == 25


@pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="needs ffmpeg")
def test_render_video_matches_the_renderer(tmp_path, examples, render):
    render("--config", examples / SCENE, "--steps", 20, "--every", 5, "--video", tmp_path / "cli.gif")
    sim = nebrix.Simulation.from_scene(examples / SCENE)
    sim.render(steps=20, every=5, video=tmp_path / "py.gif")
    assert (tmp_path / "cli.gif").read_bytes() == (tmp_path / "py.gif").read_bytes()


def test_render_takes_times_in_frames_and_seconds_and_the_exposure_as_the_renderer_does(tmp_path, examples, render):
    # Frame 5 at a frame every 6 steps is step 30; so is 1.25 s at 4 fps.
    cli_out = tmp_path / "cli"
    render("--config", examples / SCENE, "--gathering", "sharp", "--vg", 0.05, "--steps", "5f", "--every", 6,
           "--exposure", "target", "--out", cli_out)
    for name, steps, kwargs in (("frames", "5f", {}), ("seconds", "1.25s", dict(fps=4))):
        sim = nebrix.Simulation.from_scene(examples / SCENE, gathering="sharp", vg=0.05)
        sim.render(tmp_path / name, steps, every=6, exposure="target", **kwargs)
        assert sim.metrics()["step"] == 30
        assert files_of(cli_out) == files_of(tmp_path / name)
        for frame in files_of(cli_out):
            assert filecmp.cmp(cli_out / frame, tmp_path / name / frame, shallow=False), (name, frame)
    # save_frame shows the same exposure as the last frame.
    sim.save_frame(tmp_path / "last.png", exposure="target")
    plain = tmp_path / "plain.png"
    sim.save_frame(plain)
    assert (tmp_path / "last.png").read_bytes() != plain.read_bytes()
    for steps, kwargs, message in (("5s", {}, "give fps"), ("1.5f", {}, "decimal digits"), ("-3f", {}, "negative"),
                                   (30, dict(exposure="bright"), "exposure"), (30, dict(exposure=0), "exposure")):
        with pytest.raises(ValueError, match=message):
            sim.render(tmp_path / "refused", steps, **kwargs)
        assert not (tmp_path / "refused").exists()


def test_render_calls_back_as_step_does_and_stops_on_false(tmp_path, examples):
    sim = nebrix.Simulation.from_scene(examples / SCENE)
    seen = []

    def progress(s):
        seen.append(s.metrics()["step"])
        return len(seen) < 2

    sim.render(tmp_path / "out", 50, every=10, callback=progress)
    assert seen == [10, 20]
    # The frames up to where it stopped are complete and in place.
    assert files_of(tmp_path / "out") == ["frame_000000.png", "frame_000001.png", "frame_000002.png"]


def test_render_refuses_bad_requests_and_writes_nothing(tmp_path, examples):
    sim = nebrix.Simulation.from_scene(examples / SCENE)
    out = tmp_path / "out"
    cases = [
        (dict(steps=10), ValueError, "give at least one"),
        (dict(out=out, steps=-1), ValueError, "steps"),
        (dict(out=out, steps=10, every=0), ValueError, "every"),
        (dict(out=out, steps=10, format="tiff"), ValueError, "png, png16 or exr"),
        (dict(steps=10, video=tmp_path / "v.avi"), ValueError, ".mp4"),
        (dict(out=out, steps=10, callback=3), TypeError, "callable"),
        (dict(steps=10, metrics=examples / "images" / "blob-64.raw"), ValueError, "overwrite the source"),
    ]
    for kwargs, error, words in cases:
        with pytest.raises(error, match=words):
            sim.render(**kwargs)
    assert not out.exists()
    assert sim.metrics()["step"] == 0


def test_render_keeps_an_earlier_sequence_unless_asked(tmp_path, examples):
    sim = nebrix.Simulation.from_scene(examples / SCENE)
    sim.render(tmp_path / "out", 10, every=5)
    before = (tmp_path / "out" / "frame_000001.png").read_bytes()
    with pytest.raises(ValueError, match="already holds frames"):
        sim.render(tmp_path / "out", 10, every=5)
    assert (tmp_path / "out" / "frame_000001.png").read_bytes() == before
    sim.render(tmp_path / "out", 10, every=5, overwrite=True)
    assert sim.metrics()["step"] == 20
