#!/usr/bin/env bash
# A run from the dialog: the animation window's place, size and title, the
# smoke taking the target's shape, STOP keeping the last frame, a second GO in
# the same window, and the end of the program when that window is closed.
source "$(dirname "$0")/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
EXAMPLES=$(cd "$HERE/../../../../examples" && pwd)
SOURCE="$EXAMPLES/images/ring-128.raw"
TARGET="$EXAMPLES/images/star-128.raw"

start_x
export NEBRIX_STEPS_REPORT=1
start_app "$EXAMPLES"

set_box 1000 images/ring-128.raw
set_box 1001 images/star-128.raw
set_box 1002 3
set_box 1003 0.8
set_box 1004 0
set_box 1005 2
set_box 1006 0.0005
set_box 1009 128
click_control 1012
wait_for_trace "^nebrix-trace: done 1012 state running$"
trace_has "^nebrix-trace: message" && fail "GO showed a message"

TITLE='^Target driven smoke animation$'
ANIM=$(find_window "$TITLE")
[ "$(window_origin "$ANIM")" = "0 0" ] || fail "animation window at $(window_origin "$ANIM"), not 0 0"
[ "$(window_size "$ANIM")" = "128 128" ] || fail "animation window is $(window_size "$ANIM"), not 128 128"

similarity() { python3 "$HERE/similarity.py" "$1" "$2"; }
# The picture resembles the target more than it does the source it came from.
resembles_target() {
  grab_frame "$ANIM" "$WORK/frame.raw" || return 1
  local to_target to_source
  to_target=$(similarity "$WORK/frame.raw" "$TARGET")
  to_source=$(similarity "$WORK/frame.raw" "$SOURCE")
  echo "similarity to target $to_target, to source $to_source" >"$WORK/similarity"
  python3 -c "import sys; t, s = map(float, sys.argv[1:]); sys.exit(0 if t >= 0.5 and t > s + 0.1 else 1)" \
    "$to_target" "$to_source"
}
wait_until 240 "the smoke to take the target's shape" resembles_target
cat "$WORK/similarity"

# STOP: the window keeps showing the last frame, which does not change.
click_control 1013
wait_for_trace "^nebrix-trace: done 1013 state idle$"
grab_frame "$ANIM" "$WORK/stopped-1.raw"
sleep 1  # time for many redraws; the frame must stay as it is
grab_frame "$ANIM" "$WORK/stopped-2.raw"
cmp -s "$WORK/stopped-1.raw" "$WORK/stopped-2.raw" || fail "the frame changed after STOP"
python3 -c "import sys; sys.exit(0 if max(open(sys.argv[1], 'rb').read()) > 100 else 1)" \
  "$WORK/stopped-1.raw" || fail "the frame went black after STOP"

# A second GO starts again from the source in the same window.
click_control 1012
wait_for_trace_count "^nebrix-trace: done 1012 state running$" 2
frame_changed() {
  grab_frame "$ANIM" "$WORK/again.raw" && ! cmp -s "$WORK/again.raw" "$WORK/stopped-1.raw"
}
wait_until 30 "the second run to draw" frame_changed
[ "$(visible_count "$TITLE")" -eq 1 ] || fail "a second animation window opened"
[ "$(trace_count 'animation window opened')" -eq 1 ] || fail "the window was opened again"

grep -E "steps/s" "$APP_LOG" | tail -n 3 || true

# Closing the animation window ends the program normally.
"$WM_DELETE" "$ANIM"
wait_app_exit
[ "$APP_STATUS" -eq 0 ] || fail "closing the animation window: exit status $APP_STATUS"

echo "animation_test: passed"
