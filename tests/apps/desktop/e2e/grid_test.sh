#!/usr/bin/env bash
# A scene with a W x H grid through the dialog: GO opens an animation window
# of the grid's proportion and runs the scene to the renderer's bits.
source "$(dirname "$0")/lib.sh"
EXAMPLES=$(cd "$(dirname "$0")/../../../../examples" && pwd)
: "${NEBRIX_RENDER:?path of nebrix-render}"

cp -r "$EXAMPLES" "$WORK/examples"
cat >"$WORK/examples/wide.toml" <<'TOML'
grid = [48, 27]
[solver]
vf = 2.0
vd = 0.5
vg = 0.0
sigma = 1.5
dt = 0.002
[source]
picture = "images/blob-wide.pgm"
[[targets]]
picture = "images/logo-wide.pgm"
TOML
STEPS=40
"$NEBRIX_RENDER" --config "$WORK/examples/wide.toml" --steps $STEPS --dump-density "$WORK/renderer.bin" --quiet ||
  fail "the renderer did not run the scene"

start_x
export NEBRIX_DUMP_AT="$STEPS:$WORK/desktop.bin"
start_app "$WORK/examples"

click_control 1007
choose_path Open wide.toml
wait_for_trace '^nebrix-trace: done 1007 state idle$'
trace_has "^nebrix-trace: message" && fail "Load showed a message: $(grep message "$APP_LOG")"

click_control 1012
wait_for_trace "^nebrix-trace: done 1012 state running$"
ANIM=$(find_window '^Target driven smoke animation$')
# 48 x 27 cells: 128 pixels down, 228 across (16:9).
[ "$(window_size "$ANIM")" = "228 128" ] || fail "animation window is $(window_size "$ANIM"), not 228 128"
wait_for_trace "^nebrix-trace: dumped the density after $STEPS steps$" 120
cmp "$WORK/desktop.bin" "$WORK/renderer.bin" || fail "the desktop run differs from the renderer's"
click_control 1013
wait_for_trace "^nebrix-trace: done 1013 state idle$"

"$WM_DELETE" "$DIALOG" 2>/dev/null || true
echo "grid_test: passed"
