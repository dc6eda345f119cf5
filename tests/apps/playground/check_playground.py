#!/usr/bin/env python3
"""The browser gives the renderer's bits.

Builds the playground (scripts/playground --build), serves it on a free
loopback port and opens /?example=NAME&steps=300 in headless Chromium for a
literal, a sharp and a flow-driven example scene. The SHA-256 the page writes
into #digest must be that of the renderer's --dump-density after the same
steps, and the scene the page saves (#scene) must run in the renderer to the
same digest. A screenshot of the page is kept in --out for a person to look
at. Exits 77 (skipped) only when Emscripten or Chromium is missing.
"""
import argparse
import hashlib
import importlib.machinery
import struct
import zlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

STEPS = 300
# A literal, a sharp and a flow-driven scene (the arrival's far force and
# plan use exp, pow and log, whose last bits the two C libraries must share).
# The last again with the colour carried and pulled (the density must not
# notice; the colour's own arrays run beside it).
SCENES = [("blob-to-letter-s-128", []), ("ring-star-letter-s-128", []), ("ring-star-blobs-letter-arrive-128", []),
          ("ring-star-blobs-letter-arrive-128", ["--colors", "target"])]


def chromium():
    for name in ("chromium", "chromium-browser"):
        if shutil.which(name):
            return shutil.which(name)
    return None


def browser_page(browser, url, profile, extra):
    """The page's DOM once its work is done (virtual time lets the page's
    timers and fetches finish before the DOM is taken)."""
    command = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
               f"--user-data-dir={profile}", "--virtual-time-budget=120000"] + extra + [url]
    done = subprocess.run(command, capture_output=True, text=True, timeout=600)
    return done.stdout


def element(dom, name):
    m = re.search(r'id="' + name + r'"[^>]*>([^<]*)<', dom)
    return m.group(1) if m else None


def native_digest(render, scene, workdir, steps, extra=()):
    dump = os.path.join(workdir, "dump.bin")
    if os.path.exists(dump):
        os.remove(dump)
    done = subprocess.run([render, "--config", scene, "--steps", str(steps), "--dump-density", dump, *extra],
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"nebrix-render failed on {scene}:\n{done.stderr}")
    with open(dump, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_png(path, width, height, alpha, pixel):
    """A PNG of 8-bit RGB or RGBA samples, pixel(x, y) giving (r, g, b, a)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)[:4 if alpha else 3]) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
                chunk(b"IEND", b""))


def own_pictures(root, base, render, work, failures):
    """Two pictures given to the page as a user picks them (through the
    DevTools protocol), grey and in colour: the page's density after some
    steps, and the scene it saves, run by the renderer beside the same
    pictures, must agree to the bit."""
    tools = importlib.machinery.SourceFileLoader(
        "bench_playground", os.path.join(root, "scripts", "bench-playground")).load_module()
    disc = lambda x, y: (255, 60 + y % 7, 30, 255) if (x - 90) ** 2 + (y - 80) ** 2 < 45 ** 2 else (0, 0, 0, 0)
    ring = lambda x, y: (30, 120, 255, 200) if 50 ** 2 < (x - 150) ** 2 + (y - 120) ** 2 < 80 ** 2 else (0, 0, 0, 0)
    for colors, alpha in (("off", False), ("carry", True)):
        folder = os.path.join(work, "own-" + colors)
        os.makedirs(folder)
        write_png(os.path.join(folder, "source.png"), 300, 260, alpha, disc)
        write_png(os.path.join(folder, "target.png"), 300, 260, alpha, ring)
        b = tools.Browser("about:blank", os.path.join(work, "profile-own"))
        try:
            page = None
            while page is None:
                page = next((t["targetId"] for t in b.call("Target.getTargets")["targetInfos"]
                             if t["type"] == "page"), None)
            s = b.call("Target.attachToTarget", {"targetId": page, "flatten": True})["sessionId"]

            def ev(expression):
                r = b.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, s, may_fail=True)
                return r and r["result"].get("value")
            b.call("Page.navigate", {"url": base}, s)
            deadline = time.monotonic() + 60
            while not ev("typeof run === 'object' && run !== null && run.open()") and time.monotonic() < deadline:
                time.sleep(0.2)
            ev(f'document.getElementById("colors").value = "{colors}"; document.getElementById("N").value = 96; 1')
            document = b.call("DOM.getDocument", {}, s)["root"]["nodeId"]
            for selector, name in (("#sourceFile", "source.png"), ("#targetFile", "target.png")):
                node = b.call("DOM.querySelector", {"nodeId": document, "selector": selector}, s)["nodeId"]
                b.call("DOM.setFileInputFiles", {"nodeId": node, "files": [os.path.join(folder, name)]}, s)
                time.sleep(0.5)
            while (ev("opened && opened.kind === 'pictures' ? run.done() : -1") or -1) < 100:
                if time.monotonic() > deadline:
                    said = ev("document.getElementById('message').textContent")
                    failures.append(f"own pictures ({colors}): the page did not run them: {said!r}")
                    break
                time.sleep(0.2)
            else:
                ev("playing = false; 1")
                time.sleep(0.3)
                done, page_digest = ev("(async () => [run.done(), hex(await crypto.subtle.digest('SHA-256', "
                                       "run.densityBytes().slice()))])()")
                with open(os.path.join(folder, "saved.toml"), "w") as f:
                    f.write(ev('run.sceneToml("")'))
                native = native_digest(render, os.path.join(folder, "saved.toml"), folder, done)
                print(f"own pictures ({colors}), step {done}: browser {page_digest}, renderer {native}", flush=True)
                if page_digest != native:
                    failures.append(f"own pictures ({colors}): the page gave {page_digest} at step {done}, "
                                    f"the renderer {native}")
        finally:
            b.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    browser = chromium()
    missing = [what for what, found in (("emscripten (emcc)", shutil.which("emcc")), ("chromium", browser))
               if not found]
    if missing:
        print("SKIPPED: the playground's test needs " + " and ".join(missing) +
              " (scripts/deps --playground installs them)")
        return 77
    render = os.environ["NEBRIX_RENDER"]
    os.makedirs(args.out, exist_ok=True)
    script = os.path.join(args.root, "scripts", "playground")

    started = time.monotonic()
    subprocess.run([sys.executable, script, "--build"], check=True)
    print(f"the wasm build took {time.monotonic() - started:.0f} s", flush=True)

    server = subprocess.Popen([sys.executable, script, "--no-build", "--port", "0"], stdout=subprocess.PIPE, text=True)
    failures = []
    try:
        line = server.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not m:
            sys.exit("scripts/playground did not say where it serves: " + line)
        base = f"http://127.0.0.1:{m.group(1)}/"
        examples = os.path.join(args.root, "examples")
        with tempfile.TemporaryDirectory() as work:
            # The saved scenes name their pictures as the examples do.
            os.symlink(os.path.join(examples, "images"), os.path.join(work, "images"))
            for name, options in SCENES:
                colours = f"&colors={options[1]}" if options else ""
                scene = next(os.path.join(examples, name + ext) for ext in (".toml", ".cfg")
                             if os.path.exists(os.path.join(examples, name + ext)))
                t0 = time.monotonic()
                dom = browser_page(browser, f"{base}?example={name}&steps={STEPS}{colours}", os.path.join(work, "profile"),
                                   ["--dump-dom"])
                seconds = time.monotonic() - t0
                page = element(dom, "digest")
                native = native_digest(render, scene, work, STEPS, options)
                print(f"{name}{colours}: browser {page} ({seconds:.1f} s), renderer {native}", flush=True)
                if page != native:
                    failures.append(f"{name}: the page gave {page} ({element(dom, 'message')!r}), "
                                    f"the renderer {native}")
                    continue
                # The scene as the page saves it, run by the renderer.
                saved = os.path.join(work, "saved.toml")
                with open(saved, "w") as f:
                    f.write(element(dom, "scene").replace("&quot;", '"').replace("&amp;", "&")
                            .replace("&lt;", "<").replace("&gt;", ">"))
                again = native_digest(render, saved, work, STEPS)
                if again != native:
                    failures.append(f"{name}: the page's saved scene runs to {again}, not {native}")
            # What the page says to what it cannot run: a message, and the
            # page still answering (the DOM comes back).
            for query, said in [("example=no-such-scene&steps=1", "no example scene is called no-such-scene"),
                                ("example=blob-to-letter-n-64&steps=1&N=4096", "beyond this page's limit"),
                                ("example=blob-to-letter-n-64&steps=400&dt=0.5&vf=50", "blew up")]:
                dom = browser_page(browser, f"{base}?{query}", os.path.join(work, "profile"), ["--dump-dom"])
                page = element(dom, "digest") or ""
                print(f"{query}: {page}", flush=True)
                if not page.startswith("error: ") or said not in page.replace("&#39;", "'"):
                    failures.append(f"{query}: the page said {page!r}, not an error with {said!r}")
            own_pictures(args.root, base, render, work, failures)
            shot = os.path.join(args.out, "screenshot.png")
            browser_page(browser, f"{base}?example={SCENES[1][0]}&steps={STEPS}", os.path.join(work, "profile"),
                         [f"--screenshot={shot}", "--window-size=900,1000"])
            print(f"screenshot: {shot}" if os.path.exists(shot) else "no screenshot was taken", flush=True)
    finally:
        server.terminate()
        server.wait(timeout=10)
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
