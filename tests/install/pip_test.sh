#!/usr/bin/env bash
# `pip install .` from a copy of the source tree into a fresh venv, offline
# (no index, no build isolation: Debian's setuptools builds it), then the
# module imports in that venv and steps a bundled scene to the renderer's bits.
# Environment: SOURCE (the source folder), VERSION, PYTHON (Debian's
# interpreter), RENDER (nebrix-render of the build, for the reference dump).
set -euo pipefail
: "${SOURCE:?source folder}" "${VERSION:?version}" "${PYTHON:?interpreter}" "${RENDER:?nebrix-render}"
{ "$PYTHON" -c 'import setuptools, venv' && "$PYTHON" -m pip --version; } >/dev/null 2>&1 ||
  { echo "SKIP: python3-venv, python3-pip or python3-setuptools is not installed"; exit 77; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/nebrix-pip.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A fresh clone's files: the tree without its builds and history.
mkdir "$WORK/nebrix"
tar -C "$SOURCE" --exclude=./build --exclude=./.git --exclude=./out -cf - . | tar -C "$WORK/nebrix" -xf -

"$PYTHON" -m venv --system-site-packages "$WORK/v"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
(cd "$WORK/nebrix" &&
  PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 CMAKE_ARGS="${launcher[*]}" \
    "$WORK/v/bin/pip" install --no-build-isolation . >"$WORK/pip.log" 2>&1) ||
  { tail -n 40 "$WORK/pip.log" >&2; fail "pip install failed"; }

scene="$SOURCE/examples/blob-to-ring-64.cfg"
"$RENDER" --config "$scene" --steps 3 --quiet --dump-density "$WORK/density.bin"
# From a folder of its own: the source copy's nebrix/ folder beside it would
# import as a namespace package.
mkdir "$WORK/elsewhere"
(cd "$WORK/elsewhere" && "$WORK/v/bin/python" - "$WORK/v" "$VERSION" "$WORK/density.bin" "$scene") <<'PY' ||
import sys
venv, version, dump, scene = sys.argv[1:]
import numpy, nebrix
assert nebrix.__file__.startswith(venv), nebrix.__file__
assert nebrix.__version__ == version, nebrix.__version__
sim = nebrix.Simulation.from_scene(scene)
sim.step(3)
rendered = numpy.fromfile(dump, dtype="<f8").reshape(sim.density.shape)
assert numpy.array_equal(rendered.view(numpy.uint64), numpy.ascontiguousarray(sim.density).view(numpy.uint64))
PY
  fail "the module pip installed does not import or does not step as the renderer does"
# pip knows what it installed, and removes it again.
shown=$("$WORK/v/bin/pip" show nebrix) || fail "pip show nebrix failed"
grep -qx "Version: $VERSION" <<<"$shown" || fail "pip show nebrix: not version $VERSION: $shown"
"$WORK/v/bin/pip" uninstall -y nebrix >/dev/null
if (cd "$WORK/elsewhere" && "$WORK/v/bin/python" -c 'import nebrix' 2>/dev/null); then
  fail "nebrix still imports after pip uninstall"
fi
echo "pip install: passed"
