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
