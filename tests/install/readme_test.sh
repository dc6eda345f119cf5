#!/usr/bin/env bash
# The README as a new user meets it: every shell block a user would copy
# (```sh, and the "$ " lines of ```console), top to bottom in one shell, and
# every ```python block, in a scratch folder that looks like a fresh clone
# whose build is this build (its files are links into the source tree, its
# build/ a link to this build's folder).
# A block right after a line `<!-- readme-test: skip, WHY -->` is not run
# (it needs a display, an interruption by hand or a cluster); a line that
# runs scripts/test is not run, since that is this suite.
# The pages in docs/ are docs_test.sh's.
# Environment: SOURCE, BUILD_ROOT (the build folder, which holds default/), PYTHON.
set -euo pipefail
: "${SOURCE:?source folder}" "${BUILD_ROOT:?folder holding the build}" "${PYTHON:?interpreter}"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/nebrix-readme.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
clone="$WORK/nebrix"
mkdir -p "$clone" "$WORK/home"
for entry in "$SOURCE"/* "$SOURCE"/.[!.]*; do
  name=$(basename "$entry")
  case $name in build | out | .git) continue ;; esac
  ln -s "$entry" "$clone/$name"
done
ln -s "$BUILD_ROOT" "$clone/build"
# Configuring is this build's own: `cmake --preset` run in the scratch folder
# would point this build at it. The README's configure finds the build
# configured already; every other cmake command is the real one.
mkdir "$WORK/shim"
real_cmake=$(command -v cmake)
cat >"$WORK/shim/cmake" <<SHIM
#!/bin/sh
if [ "\${1:-}" = --preset ]; then
  [ -f build/default/CMakeCache.txt ] || { echo "readme test: build/default is not configured" >&2; exit 1; }
  exit 0
fi
exec "$real_cmake" "\$@"
SHIM
chmod +x "$WORK/shim/cmake"

# The blocks, as one script.
"$PYTHON" - "$SOURCE/README.md" "$WORK" <<'PY'
import pathlib, re, sys
readme, work = pathlib.Path(sys.argv[1]).read_text().splitlines(), pathlib.Path(sys.argv[2])
script = ["set -euo pipefail", "shopt -s expand_aliases"]
skip_next = False
k = 0
pythons = 0
previous = None
session = []
while k < len(readme):
    line = readme[k]
    if line.startswith("<!-- readme-test: skip"):
        skip_next = True
    fence = re.match(r"^```(\w+)", line)
    if not fence:
        if line.strip():
            skip_next = skip_next and line.startswith("<!--")
        k += 1
        continue
    kind = fence.group(1)
    body = []
    k += 1
    while not readme[k].startswith("```"):
        body.append(readme[k])
        k += 1
    k += 1
    if skip_next:
        skip_next = False
        previous = None
        continue
    before, previous = previous, kind
    if kind == "sh":
        lines = body
    elif kind == "console":
        lines, going_on = [], False
        for b in body:
            if b.startswith("$ ") or going_on:
                lines.append(b[2:] if b.startswith("$ ") else b)
                going_on = b.rstrip().endswith("\\")
    elif kind == "python":
        # Python blocks one after the other are the cells of one notebook
        # session: each runs with the cells before it.
        session = (session if before == "python" else []) + body
        pythons += 1
        name = work / f"block{pythons}.py"
        name.write_text("\n".join(session) + "\n")
        lines = [f"PYTHONPATH=build/default/python \"$PYTHON\" {name}"]
    else:
        continue
    lines = [l for l in lines if not re.match(r"^\s*scripts/test\b", l)]
    script.append(f"echo '== README block at line {k}' >&2")
    script.extend(lines)
(work / "readme.sh").write_text("\n".join(script) + "\n")
PY

echo "running the README's blocks in $clone:"
sed 's/^/  /' "$WORK/readme.sh"
status=0
(cd "$clone" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$WORK/home" PYTHON="$PYTHON" PATH="$WORK/shim:$PATH" \
  bash "$WORK/readme.sh") ||
  status=$?
[ $status -eq 0 ] || { echo "FAIL: a README command failed (status $status); see above" >&2; exit 1; }
# What the README says the demo, the quick start and the install leave.
for made in out/demo/contact-sheet.png out/demo/keyframed-sheet.png frames/frame_000239.png smoke.mov smoke.csv \
  "$WORK/home/.local/bin/nebrix-render"; do
  [ -e "$clone/$made" ] || [ -e "$made" ] || { echo "FAIL: the README's commands made no $made" >&2; exit 1; }
done
# The quick start's promise: the star formed at frame 120 (l1 <= 0.1) and
# opaque inside (alpha >= 0.95 over every cell at the star's full level whose
# neighbours are too, each cell the mean of its block of pixels).
"$PYTHON" - "$clone" <<'PY' || { echo "FAIL: the quick start's frame 120 is not the formed, opaque star" >&2; exit 1; }
import csv, pathlib, struct, sys, zlib
clone = pathlib.Path(sys.argv[1])
row = next(r for r in csv.DictReader(open(clone / "smoke.csv")) if r["step"] == "1200")
l1 = float(row["l1"])

def png(path):
    data = path.read_bytes()
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
    assert depth == 8
    ch = {0: 1, 2: 3, 4: 2, 6: 4}[ctype]
    raw, stride, rows, prev = zlib.decompress(idat), w * ch, [], [0] * (w * ch)
    for y in range(h):
        f, line, cur = raw[y * (stride + 1)], raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)], [0] * stride
        for x in range(stride):
            a = cur[x - ch] if x >= ch else 0
            b, c = prev[x], prev[x - ch] if x >= ch else 0
            if f == 0: p = 0
            elif f == 1: p = a
            elif f == 2: p = b
            elif f == 3: p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            cur[x] = (line[x] + p) & 255
        rows.append(cur)
        prev = cur
    return w, h, ch, rows

w, h, ch, rows = png(clone / "frames/frame_000120.png")
N = 64
star = (clone / "examples/images/star-64.raw").read_bytes()
full = [[star[r * N + m] >= 0.9 * max(star) for m in range(N)] for r in range(N)]
worst = 1.0
for r in range(1, N - 1):
    for m in range(1, N - 1):
        if all(full[r + dr][m + dm] for dr in (-1, 0, 1) for dm in (-1, 0, 1)):
            block = [rows[y][x * ch + ch - 1] for y in range(r * h // N, (r + 1) * h // N)
                     for x in range(m * w // N, (m + 1) * w // N)]
            worst = min(worst, sum(block) / len(block) / 255.0)
print(f"quick start, frame 120: l1 {l1:.3f}, least alpha inside the star {worst:.3f}")
sys.exit(0 if l1 <= 0.1 and worst >= 0.95 else 1)
PY
echo "readme: passed"
