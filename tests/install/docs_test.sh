#!/usr/bin/env bash
# The pages in docs/ as a user meets them, each on its own: every shell block
# a user would copy (```sh, and the "$ " lines of ```console), top to bottom in
# one shell, and every ```python block, in a scratch folder of its own that
# looks like a fresh clone whose build is this build (as readme_test.sh does
# for the README). docs/architecture.md holds no commands to run.
# A block right after a line `<!-- readme-test: skip, WHY -->` is not run (it
# needs a display, a cluster, an interruption by hand or pictures of the
# user's own).
# Environment: SOURCE, BUILD_ROOT (the build folder, which holds default/), PYTHON.
# Arguments: page names to run only those (e.g. python.md); default all.
set -euo pipefail
: "${SOURCE:?source folder}" "${BUILD_ROOT:?folder holding the build}" "${PYTHON:?interpreter}"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/nebrix-docs.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/home"

pages=()
if [ $# -gt 0 ]; then
  for name in "$@"; do pages+=("$SOURCE/docs/$name"); done
else
  for page in "$SOURCE"/docs/*.md; do
    [ "$(basename "$page")" = architecture.md ] || pages+=("$page")
  done
fi
[ ${#pages[@]} -gt 0 ] || { echo "FAIL: no pages in $SOURCE/docs" >&2; exit 1; }

# A fresh clone: its files links into the source tree, build/ a link to the
# build's folder, and the user's own picture the command-line page uses.
make_clone() {
  local clone=$1 entry name
  mkdir -p "$clone"
  for entry in "$SOURCE"/* "$SOURCE"/.[!.]*; do
    name=$(basename "$entry")
    case $name in build | out | .git) continue ;; esac
    ln -s "$entry" "$clone/$name"
  done
  ln -s "$BUILD_ROOT" "$clone/build"
  "$PYTHON" - "$clone/triangle.png" <<'PY'
import struct, sys, zlib
side = 300
rows = b"".join(b"\0" + bytes(255 if abs(x - side / 2) < y / 2 and y > 30 and y < 270 else 0
                                    for x in range(side)) for y in range(side))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
}

# A page's blocks as one script ($2), its Python blocks beside it.
blocks() {
  "$PYTHON" - "$1" "$2" <<'PY'
import pathlib, re, sys
page, script_path = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
text = page.read_text().splitlines()
script = ["set -euo pipefail", "shopt -s expand_aliases"]
skip_next, k, pythons, previous, session, runs = False, 0, 0, None, [], 0
while k < len(text):
    line = text[k]
    if line.startswith("<!-- readme-test: skip"):
        skip_next = True
    fence = re.match(r"^```(\w+)", line)
    if not fence:
        if line.strip():
            skip_next = skip_next and line.startswith("<!--")
        k += 1
        continue
    kind, body = fence.group(1), []
    k += 1
    while not text[k].startswith("```"):
        body.append(text[k])
        k += 1
    k += 1
    if skip_next:
        skip_next, previous = False, None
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
        # Python blocks one after the other are the cells of one session.
        # The session runs once, when its last cell has been read: the
        # cells' files (outputs of render(), say) are made once, as a
        # notebook run top to bottom makes them.
        if before == "python":
            session += body
            del script[-2:]
            runs -= 1
        else:
            session = body
            pythons += 1
        name = script_path.with_name(f"{page.stem}-session{pythons}.py")
        name.write_text("\n".join(session) + "\n")
        lines = [f"PYTHONPATH=build/default/python \"$PYTHON\" {name}"]
    else:
        continue
    runs += 1
    script.append(f"echo '== {page.name}: block ending at line {k}' >&2")
    script.extend(lines)
script_path.write_text("\n".join(script) + "\n")
print(runs)
PY
}

failed=()
for page in "${pages[@]}"; do
  name=$(basename "$page" .md)
  clone="$WORK/$name/nebrix"
  make_clone "$clone"
  runs=$(blocks "$page" "$WORK/$name/run.sh")
  echo "== $name.md: $runs blocks to run in $clone"
  sed 's/^/  /' "$WORK/$name/run.sh"
  status=0
  (cd "$clone" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$WORK/home" PYTHON="$PYTHON" bash "$WORK/$name/run.sh") ||
    status=$?
  [ $status -eq 0 ] || { echo "FAIL: a command of docs/$name.md failed (status $status); see above" >&2; failed+=("$name.md"); }
done
[ ${#failed[@]} -eq 0 ] || { echo "FAIL: ${failed[*]}" >&2; exit 1; }

# What the pages say their commands leave (when those pages ran).
check() { # page, file made in its clone
  [ ! -d "$WORK/$1" ] || [ -e "$WORK/$1/nebrix/$2" ] ||
    { echo "FAIL: the commands of docs/$1.md made no $2" >&2; exit 1; }
}
check command-line out/triangle.csv
check command-line out/triangle.mp4
check command-line triangle.raw
check modes out/flow-sheet.png
check outputs shots/smoke/smoke.1001.exr
check colour colour-frames/scene.toml
check scenes out/square-sheet.png
check sweeps sweep/summary.csv
check sweeps sweep/montage.png
check python shot.csv
echo "docs: passed"
