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
for made in out/demo/contact-sheet.png out/demo/keyframed-sheet.png frames/frame_000200.png smoke.mp4 \
  "$WORK/home/.local/bin/nebrix-render"; do
  [ -e "$clone/$made" ] || [ -e "$made" ] || { echo "FAIL: the README's commands made no $made" >&2; exit 1; }
done
echo "readme: passed"
