#!/usr/bin/env bash
# A TOML scene through the dialog: Load Configuration shows its first values,
# GO runs it whole (the sharp mode, keyframes, a target blending in) to the
# renderer's bits, and Save Configuration writes a .toml scene that runs the
# same again.
source "$(dirname "$0")/lib.sh"
EXAMPLES=$(cd "$(dirname "$0")/../../../../examples" && pwd)
: "${NEBRIX_RENDER:?path of nebrix-render}"

# A copy of the examples: the program saves into its working folder.
cp -r "$EXAMPLES" "$WORK/examples"
STEPS=1050  # through the star giving way to the letter N (from step 1000)
"$NEBRIX_RENDER" --config "$WORK/examples/ring-star-letter-64.toml" --steps $STEPS \
  --dump-density "$WORK/renderer.bin" --quiet || fail "the renderer did not run the scene"

start_x
export NEBRIX_DUMP_AT="$STEPS:$WORK/desktop.bin"
start_app "$WORK/examples"

click_control 1007
choose_path Open ring-star-letter-64.toml
wait_for_trace '^nebrix-trace: done 1007 state idle$'
trace_has "^nebrix-trace: message" && fail "Load showed a message: $(grep message "$APP_LOG")"
save_as copy.toml
[ -f "$WORK/examples/copy.toml" ] || fail "no copy.toml written: $(ls "$WORK/examples")"
grep -q '^vd = \[\[0, 0.8\]' "$WORK/examples/copy.toml" || fail "copy.toml lost the keyframes: $(cat "$WORK/examples/copy.toml")"

click_control 1012
wait_for_trace "^nebrix-trace: done 1012 state running$"
wait_for_trace "^nebrix-trace: dumped the density after $STEPS steps$" 120
cmp "$WORK/desktop.bin" "$WORK/renderer.bin" || fail "the desktop run differs from the renderer's"
click_control 1013
wait_for_trace "^nebrix-trace: done 1013 state idle$"

# The saved scene runs to the same bits in the renderer.
"$NEBRIX_RENDER" --config "$WORK/examples/copy.toml" --steps $STEPS --dump-density "$WORK/copy.bin" --quiet ||
  fail "the renderer did not run the saved scene"
cmp "$WORK/copy.bin" "$WORK/renderer.bin" || fail "the saved scene runs differently"

"$WM_DELETE" "$DIALOG" 2>/dev/null || true
echo "scene_test: passed"
