#!/usr/bin/env bash
# What a user gets from `cmake --install` and from the .deb.
#   install_test.sh tree   installs into a temporary prefix and checks the
#                          programs, the examples, the menu entry and the icons,
#                          then renders an installed example with the installed
#                          nebrix-render and, with the Python module, steps the
#                          same scene in the installed module;
#   install_test.sh deb    packs the .deb with cpack into a temporary folder
#                          and checks what it holds and that its programs run.
# Environment: BUILD (the build folder), SOURCE (the source folder), VERSION,
# GUI (ON when the desktop program is built), CMAKE and CPACK (the tools),
# PYTHON (the interpreter the Python module is built for; empty without it).
set -euo pipefail

: "${BUILD:?build folder}" "${SOURCE:?source folder}" "${VERSION:?version}"
CMAKE=${CMAKE:-cmake}
CPACK=${CPACK:-cpack}
GUI=${GUI:-ON}
PYTHON=${PYTHON:-}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/nebrix-install.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

programs=(nebrix-render)
[ "$GUI" = ON ] && programs+=(nebrix)

# The installed layout under $1 (a prefix such as /usr): programs, examples,
# the menu entry and its icon.
check_layout() {
  local prefix=$1
  for program in "${programs[@]}"; do
    [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program is missing or not executable"
  done
  local examples="$prefix/share/nebrix/examples" file
  for file in "$SOURCE"/examples/*.cfg "$SOURCE"/examples/*.toml "$SOURCE"/examples/images/*; do
    local installed="$examples/${file#"$SOURCE"/examples/}"
    cmp -s "$file" "$installed" || fail "example $installed is missing or differs from $file"
  done
  # The licence and the changelog, the manual pages and the completion.
  cmp -s "$SOURCE/packaging/debian/copyright" "$prefix/share/doc/nebrix/copyright" ||
    fail "no copyright file in $prefix/share/doc/nebrix"
  zcmp -s "$SOURCE/packaging/debian/changelog" "$prefix/share/doc/nebrix/changelog.gz" ||
    fail "no changelog.gz in $prefix/share/doc/nebrix"
  cmp -s "$SOURCE/README.md" "$prefix/share/doc/nebrix/README.md" || fail "no README.md in $prefix/share/doc/nebrix"
  local doc
  for doc in "$SOURCE"/docs/*.md; do
    cmp -s "$doc" "$prefix/share/doc/nebrix/docs/$(basename "$doc")" ||
      fail "no docs/$(basename "$doc") in $prefix/share/doc/nebrix"
  done
  cmp -s "$SOURCE/packaging/completion/nebrix-render" "$prefix/share/bash-completion/completions/nebrix-render" ||
    fail "no bash completion of nebrix-render in $prefix/share/bash-completion/completions"
  local page
  for page in "${programs[@]}" nebrix-render-sweep nebrix-render-import nebrix-render-scene-convert; do
    local man="$prefix/share/man/man1/$page.1.gz"
    [ -f "$man" ] || fail "no manual page $man"
    # The page is the program's own help: an option of it is there.
    zcat "$man" | grep -qF -- '\-\-help' || fail "$man does not show the program's options"
  done
  zcat "$prefix/share/man/man1/nebrix-render-sweep.1.gz" | grep -qF -- '\-\-checkpoint\-every' ||
    fail "the sweep's manual page lacks its options"
  [ "$GUI" = ON ] || return 0

  local entry="$prefix/share/applications/nebrix.desktop"
  [ -f "$entry" ] || fail "no menu entry $entry"
  local exec icon
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$prefix/bin/$exec" ] || fail "the menu entry runs '$exec', which is not an installed program"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
  else
    echo "note: desktop-file-validate not installed; the menu entry's syntax is not checked"
  fi
  # Every size of the icon is a PNG of that size.
  local sizes=0 png
  for png in "$prefix"/share/icons/hicolor/*/apps/"$icon".png; do
    [ -f "$png" ] || fail "no icon named '$icon' in $prefix/share/icons/hicolor"
    local folder side header
    folder=$(basename "$(dirname "$(dirname "$png")")")
    side=${folder%%x*}
    header=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
    [ "$header" = 89504e470d0a1a0a ] || fail "$png is not a PNG file"
    read -r -a dims < <(od -An -tu1 -j16 -N8 "$png")
    local width=$(( (dims[0] << 24) | (dims[1] << 16) | (dims[2] << 8) | dims[3] ))
    local height=$(( (dims[4] << 24) | (dims[5] << 16) | (dims[6] << 8) | dims[7] ))
    [ "$folder" = "${width}x${height}" ] && [ "$width" = "$side" ] ||
      fail "$png is ${width}x${height}, not $folder"
    sizes=$((sizes + 1))
  done
  [ -f "$prefix/share/icons/hicolor/48x48/apps/$icon.png" ] ||
    fail "no 48x48 icon, the size menus fall back to"
  echo "icon '$icon' in $sizes sizes"
}

# The programs under $1/bin answer --version; the desktop program does so
# without any display.
check_versions() {
  local bin=$1/bin out
  out=$("$bin/nebrix-render" --version) || fail "nebrix-render --version: exit status $?"
  [ "$out" = "nebrix-render $VERSION" ] || fail "nebrix-render --version printed '$out'"
  if [ "$GUI" = ON ]; then
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/nebrix" --version) ||
      fail "nebrix --version: exit status $?"
    [ "$out" = "nebrix $VERSION" ] || fail "nebrix --version printed '$out'"
  fi
}

# The Python module under $1 lies where the interpreter looks when the prefix
# is /usr (the .deb) or /usr/local (a plain cmake --install), and imports from
# there alone. With a dump ($2, of the scene $3 after 3 steps) it must give
# the same bits as the renderer.
check_python() {
  [ -n "$PYTHON" ] || return 0
  local system=$1 prefix=$2 modules folder
  shift
  modules=("$prefix"/lib/python3*/dist-packages/nebrix*.so)
  [ ${#modules[@]} -eq 1 ] && [ -f "${modules[0]}" ] ||
    fail "no single Python module nebrix*.so in $prefix/lib/python3*/dist-packages: ${modules[*]}"
  folder=$(dirname "${modules[0]#"$prefix"/}")
  "$PYTHON" -I -c '
import sys
folder = sys.argv[1]
sys.exit(0 if sys.argv[2] + "/" + folder in sys.path else 1)' "$folder" "$system" ||
    fail "$PYTHON does not look in $system/$folder"
  "$PYTHON" -I - "$prefix/$folder" "$VERSION" "${2:-}" "${3:-}" <<'EOF' || fail "the installed Python module failed"
import sys
folder, version, dump, scene = sys.argv[1:]
sys.path.insert(0, folder)
import numpy, nebrix
assert nebrix.__file__.startswith(folder), nebrix.__file__
assert nebrix.__version__ == version, nebrix.__version__
if dump:
    sim = nebrix.Simulation.from_scene(scene)
    sim.step(3)
    rendered = numpy.fromfile(dump, dtype="<f8").reshape(sim.density.shape)
    assert numpy.array_equal(rendered.view(numpy.uint64), numpy.ascontiguousarray(sim.density).view(numpy.uint64))
EOF
  echo "Python module in $folder"
}

case "${1:-}" in
tree)
  prefix="$WORK/prefix"
  "$CMAKE" --install "$BUILD" --prefix "$prefix" >"$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log" >&2; fail "cmake --install failed"; }
  check_layout "$prefix"
  check_versions "$prefix"

  # A bundled scene, from the installed examples only, run from elsewhere:
  # its pictures are found beside the scene file. A few steps, then the
  # (N+2)^2 densities as doubles.
  scene="$prefix/share/nebrix/examples/blob-to-ring-64.cfg"
  N=$(head -n 1 "$scene")
  mkdir "$WORK/elsewhere"
  status=0
  (cd "$WORK/elsewhere" &&
    "$prefix/bin/nebrix-render" --config "$scene" --steps 3 --quiet --dump-density "$WORK/density.bin") ||
    status=$?
  [ "$status" -eq 0 ] || fail "the installed nebrix-render ended with status $status on $scene"
  size=$(stat -c %s "$WORK/density.bin")
  [ "$size" -eq $(((N + 2) * (N + 2) * 8)) ] ||
    fail "the density dump holds $size bytes, not (N+2)^2 doubles for N = $N"
  check_python /usr/local "$prefix" "$WORK/density.bin" "$scene"
  echo "install tree: passed"
  ;;
deb)
  for tool in "$CPACK" dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed, no .deb is built"; exit 77; }
  done
  "$CPACK" --config "$BUILD/CPackConfig.cmake" -B "$WORK/package" >"$WORK/cpack.log" 2>&1 ||
    { cat "$WORK/cpack.log" >&2; fail "cpack failed"; }
  debs=("$WORK"/package/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
  deb=${debs[0]}
  dpkg-deb -c "$deb" >"$WORK/contents"
  for program in "${programs[@]}"; do
    grep -Eq " \./usr/bin/$program\$" "$WORK/contents" || fail "the .deb holds no /usr/bin/$program"
  done
  [ "$(dpkg-deb -f "$deb" Package)" = nebrix ] || fail "package name $(dpkg-deb -f "$deb" Package)"
  [ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -q libc6 <<<"$depends" || fail "the .deb does not depend on libc6: '$depends'"
  if [ "$GUI" = ON ]; then
    grep -q libwx <<<"$depends" || fail "the .deb does not depend on wxWidgets: '$depends'"
  fi
  # Unpacked, it is the same layout under /usr, and its programs run.
  dpkg-deb -x "$deb" "$WORK/root"
  check_layout "$WORK/root/usr"
  check_versions "$WORK/root/usr"
  check_python /usr "$WORK/root/usr"
  [ -z "$PYTHON" ] || [ -f "$WORK/root/usr/lib/python3/dist-packages/$(basename "$WORK"/root/usr/lib/python3/dist-packages/nebrix*.so)" ] ||
    fail "the .deb's module is not in /usr/lib/python3/dist-packages"
  if [ -n "$PYTHON" ]; then
    for needed in python3 python3-numpy; do
      grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "the .deb does not depend on $needed: '$depends'"
    done
  fi
  [ "$(dpkg-parsechangelog -l "$SOURCE/packaging/debian/changelog" -S Version)" = "$VERSION" ] ||
    fail "packaging/debian/changelog does not start with version $VERSION"

  # Debian's checks of a package, the pedantic ones included: no error and no
  # warning, none overridden.
  if command -v lintian >/dev/null; then
    lintian --pedantic --display-info --fail-on error,warning "$deb" >"$WORK/lintian.log" 2>&1 ||
      { cat "$WORK/lintian.log" >&2; fail "lintian finds errors or warnings in the .deb"; }
    sed 's/^/lintian: /' "$WORK/lintian.log"
  else
    echo "note: lintian is not installed; the .deb is not checked by it"
  fi

  # Installed for real, used and purged: only where nothing of it is
  # installed already (root, no nebrix package), so no one's files change.
  if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W nebrix >/dev/null 2>&1 && [ "${NEBRIX_TEST_DPKG:-1}" = 1 ]; then
    dpkg -i "$deb" >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log" >&2; fail "dpkg -i failed"; }
    trap 'dpkg --purge nebrix >/dev/null 2>&1; rm -rf "$WORK"' EXIT
    dpkg -L nebrix >"$WORK/installed"
    [ "$(/usr/bin/nebrix-render --version)" = "nebrix-render $VERSION" ] || fail "the installed nebrix-render"
    man -w nebrix-render >/dev/null 2>&1 || ! command -v man >/dev/null || fail "man nebrix-render finds no page"
    if [ -n "$PYTHON" ]; then
      (cd "$WORK" && "$PYTHON" -I -c 'import nebrix; assert nebrix.__file__.startswith("/usr/lib/python3/dist-packages/")') ||
        fail "the installed module does not import from /usr/lib/python3/dist-packages"
    fi
    (cd "$WORK" && /usr/bin/nebrix-render --config /usr/share/nebrix/examples/ring-star-letter-64.toml --steps 2 --quiet) ||
      fail "the installed nebrix-render does not run an installed TOML example"
    dpkg --purge nebrix >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log" >&2; fail "dpkg --purge failed"; }
    trap 'rm -rf "$WORK"' EXIT
    while read -r path; do
      [ -d "$path" ] && [ ! -L "$path" ] && [[ $path != *nebrix* ]] && continue  # folders others share
      [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after the purge"
    done <"$WORK/installed"
    echo "installed, run and purged without a trace"
  fi
  echo "$(basename "$deb"): $(wc -l <"$WORK/contents") entries, depends on: $depends"
  echo "install deb: passed"
  ;;
*)
  echo "usage: install_test.sh tree|deb" >&2
  exit 2
  ;;
esac
