"""The colour mode from Python: pictures read in colour, the colour riding
on the smoke without touching its motion, states that carry it, and frames
that match the renderer's."""
import filecmp
import pickle
import struct
import zlib

import numpy as np
import pytest

import nebrix

N = 32


def write_png(path, pixels):
    """An 8-bit RGB or RGBA PNG of an (h, w, 3 or 4) uint8 array."""
    h, w, c = pixels.shape
    raw = b"".join(b"\x00" + pixels[y].astype(np.uint8).tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    colour_type = {3: 2, 4: 6}[c]
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


@pytest.fixture
def pictures(tmp_path):
    """An orange disc on black (no alpha) and a red bar over a blue one."""
    y, x = np.mgrid[0:64, 0:64]
    disc = np.zeros((64, 64, 3), np.uint8)
    disc[(x - 20) ** 2 + (y - 32) ** 2 < 12 ** 2] = [255, 128, 0]
    logo = np.zeros((64, 64, 3), np.uint8)
    logo[(abs(y - 26) < 6) & (x > 30) & (x < 58)] = [230, 20, 20]
    logo[(abs(y - 40) < 3) & (x > 30) & (x < 58)] = [20, 40, 220]
    write_png(tmp_path / "disc.png", disc)
    write_png(tmp_path / "logo.png", logo)
    return tmp_path / "disc.png", tmp_path / "logo.png"


def run(pictures, steps, vg=0.05, **modes):
    source, target = pictures
    sim = nebrix.Simulation(N=N, vf=1.0, vd=0.5, vg=vg, sigma=1.5, dt=0.002, source=source, target=target,
                            **modes)
    sim.step(steps)
    return sim


# The literal gathering grows without bound for vg > 0: the literal run
# goes without it.
@pytest.mark.parametrize("modes", [{"vg": 0.0}, {"arrive": 150}, {"gathering": "sharp"}])
def test_colour_never_changes_the_motion(pictures, modes):
    grey = run(pictures, 200, **modes)
    for colors in ("carry", "target"):
        coloured = run(pictures, 200, colors=colors, **modes)
        assert np.array_equal(coloured.density, grey.density)
        assert coloured.color.shape == (N + 2, N + 2, 3)
    assert grey.color is None


def test_one_colour_smoke_keeps_its_colour_everywhere(pictures):
    sim = run(pictures, 300, colors="carry", arrive=200)
    density, colour = np.array(sim.density), np.array(sim.color)
    orange = np.array([1.0, ((128 / 255 + 0.055) / 1.055) ** 2.4, 0.0])
    smoke = density > 1e-12
    assert smoke.sum() > 100
    straight = colour[smoke] / density[smoke][:, None]
    assert np.allclose(straight, orange, rtol=1e-9, atol=1e-12)
    # Each channel's total is kept as the mass is.
    assert colour[..., 0].sum() == pytest.approx(density.sum(), rel=1e-9)


def test_target_mode_forms_the_targets_colours(pictures):
    sim = run(pictures, 800, colors="target", arrive=300)
    density, colour, target = np.array(sim.density), np.array(sim.color), np.array(sim.target_color)
    tdensity = np.array(sim.target)
    inside = tdensity > 0.5 * tdensity.max()
    smoke = colour[inside] / np.maximum(density[inside], 1e-300)[:, None]
    wanted = target[inside] / tdensity[inside][:, None]
    assert np.abs(smoke - wanted).max() < 0.1
    metrics = sim.metrics()
    assert metrics["color_error"] <= 5
    assert metrics["color_error_p95"] <= 12
    assert "color_error" not in run(pictures, 10).metrics()


def test_a_state_keeps_the_colour_to_the_bit(pictures):
    sim = run(pictures, 50, colors="target", arrive=100)
    copy = pickle.loads(pickle.dumps(sim))
    sim.step(60)
    copy.step(60)
    assert np.array_equal(sim.density, copy.density)
    assert np.array_equal(sim.color, copy.color)


def test_bad_colour_modes_are_refused(pictures):
    source, target = pictures
    with pytest.raises(ValueError, match="carry"):
        nebrix.Simulation(N=N, source=source, target=target, colors="rainbow")
    with pytest.raises(TypeError):
        nebrix.Simulation(N=N, source=source, target=target, colors=1)


def test_render_gives_the_renderers_colour_frames(tmp_path, pictures, render):
    source, target = pictures
    scene = tmp_path / "scene.toml"
    scene.write_text(f'N = {N}\n[solver]\nvf = 1.0\nvd = 0.5\nvg = 0.05\nsigma = 1.5\ndt = 0.002\n'
                     f'gathering = "sharp"\narrive = 100\ncolors = "target"\n'
                     f'[source]\npicture = "{source.name}"\n[[targets]]\npicture = "{target.name}"\n')
    for fmt in ("png", "exr"):
        render("--config", scene, "--steps", 30, "--every", 10, "--out", tmp_path / f"cli-{fmt}", "--format", fmt)
        sim = nebrix.Simulation.from_scene(scene)
        sim.render(tmp_path / f"py-{fmt}", 30, every=10, format=fmt)
        names = sorted(p.name for p in (tmp_path / f"cli-{fmt}").iterdir() if p.name.startswith("frame_"))
        assert len(names) == 4
        for name in names:
            assert filecmp.cmp(tmp_path / f"cli-{fmt}" / name, tmp_path / f"py-{fmt}" / name, shallow=False)


def test_colour_arrays_of_each_kind_give_the_same_smoke():
    """uint8 and uint16 sRGB with straight alpha and float32 linear with
    premultiplied alpha: one orange half-transparent square three ways."""
    alpha = np.zeros((N, N))
    alpha[8:20, 6:18] = 0.5
    orange_linear = np.array([1.0, ((128 / 255 + 0.055) / 1.055) ** 2.4, 0.0])
    as8 = np.zeros((N, N, 4), np.uint8)
    as8[..., :3] = [255, 128, 0]
    as8[..., 3] = np.round(alpha * 255)
    as16 = as8.astype(np.uint16) * 257
    asfloat = np.zeros((N, N, 4), np.float32)
    asfloat[..., :3] = (orange_linear[None, None, :] * (as8[..., 3:] / 255.0)).astype(np.float32)
    asfloat[..., 3] = as8[..., 3] / 255.0
    target = np.zeros((N, N))
    target[10:22, 10:22] = 255
    sims = [nebrix.Simulation(N=N, vg=0.0, source=s, target=target, colors="carry") for s in (as8, as16, asfloat)]
    for sim in sims:
        density, colour = np.array(sim.density), np.array(sim.color)
        smoke = density > 0
        assert smoke.sum() == 12 * 12
        assert np.allclose(colour[smoke] / density[smoke][:, None], orange_linear, rtol=1e-6)
        assert np.array_equal(density, sims[0].density)
    with pytest.raises(ValueError, match="shape"):
        nebrix.Simulation(N=N, source=np.zeros((N, N, 2), np.uint8), target=target, colors="carry")
    with pytest.raises(TypeError, match="uint8"):
        nebrix.Simulation(N=N, source=np.zeros((N, N, 3), np.int32), target=target, colors="carry")
