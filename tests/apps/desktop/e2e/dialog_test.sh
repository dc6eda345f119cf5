#!/usr/bin/env bash
# The control dialog as a new user meets it: its window, the messages of GO
# with bad input (each with its title) and the ways of closing it.
source "$(dirname "$0")/lib.sh"
EXAMPLES=$(cd "$(dirname "$0")/../../../../examples" && pwd)

start_x
start_app "$EXAMPLES"

# A fixed frame of the laid-out client size, titled "Nebrix".
read -r width height < <(window_size "$DIALOG")
grep -q "client $width $height\$" "$APP_LOG" || fail "dialog is ${width}x${height}, not its client size"

expect_message() {  # title, text
  wait_for_trace_count "^nebrix-trace: message \"$1\" \"$2\"\$" "$3"
  dismiss_box "$1"
}

# The initial values pass the check; the empty source path cannot be opened.
click_control 1012
expect_message Error "Cannot open source image." 1
wait_for_trace_count "^nebrix-trace: done 1012 state idle\$" 1

# No integer in N: the framework's message titled "Nebrix", then GO goes on
# with the previous N and stops at the source image.
set_box 1009 abc
click_control 1012
expect_message Nebrix "Please enter an integer." 1
expect_message Error "Cannot open source image." 2

# 12abc is 12; a negative dt is refused before any file is opened.
set_box 1009 12abc
set_box 1000 images/ring-128.raw
set_box 1001 images/star-128.raw
set_box 1006 -0.001
click_control 1012
expect_message Error "All parameters must be nonnegative." 1

# Images shorter than N*N bytes are refused, and the dialog stays idle.
set_box 1006 0.001
set_box 1009 200
click_control 1012
expect_message Error "The source image holds 16384 bytes, but N = 200 needs 40000 \\(N\\*N\\)." 1
set_box 1001 no-such-file.raw
click_control 1012
expect_message Error "Cannot open target image." 1
trace_has "animation window opened" && fail "a refused GO opened the animation window"
[ "$(trace_count '^nebrix-trace: done 1012 state idle$')" -eq 5 ] || fail "a refused GO left the dialog running"

# Esc closes the dialog and ends the program normally.
point_at_window "$DIALOG"
xdotool key Escape
wait_app_exit
[ "$APP_STATUS" -eq 0 ] || fail "Esc: exit status $APP_STATUS"

# So does the close box.
start_app "$EXAMPLES"
"$WM_DELETE" "$DIALOG"
wait_app_exit
[ "$APP_STATUS" -eq 0 ] || fail "close box: exit status $APP_STATUS"

# Return in an edit box is the dialog's accept: with a box holding no number
# it stays open, otherwise it closes and the program ends normally.
start_app "$EXAMPLES"
set_box 1003 x
xdotool key Return
expect_message Nebrix "Please enter a number." 1
visible_window '^Nebrix$' || fail "accept closed the dialog despite a bad box"
set_box 1003 0.5
xdotool key Return
wait_app_exit
[ "$APP_STATUS" -eq 0 ] || fail "accept: exit status $APP_STATUS"

# Closing the animation window while a file chooser or a message box is open
# still ends the program normally.
start_small_run() {
  start_app "$EXAMPLES"
  set_box 1000 images/blob-64.raw
  set_box 1001 images/ring-64.raw
  set_box 1002 3
  set_box 1005 1.5
  set_box 1006 0.001
  set_box 1009 64
  click_control 1012
  wait_for_trace "^nebrix-trace: done 1012 state running$"
  ANIM=$(find_window '^Target driven smoke animation$')
  click_control 1013
  wait_for_trace "^nebrix-trace: done 1013 state idle$"
}
start_small_run
click_control 1010
wait_for_trace "^nebrix-trace: chooser open$"
find_window '^Open$' >/dev/null
"$WM_DELETE" "$ANIM"
wait_app_exit
[ "$APP_STATUS" -eq 0 ] || fail "closed during a chooser: exit status $APP_STATUS"

start_small_run
set_box 1000 ""
click_control 1012
wait_for_trace '^nebrix-trace: message "Error" "Cannot open source image."$'
"$WM_DELETE" "$ANIM"
wait_app_exit
[ "$APP_STATUS" -eq 0 ] || fail "closed during a message box: exit status $APP_STATUS"

# Esc still ends the program after GO and STOP, clicked, were disabled under
# the keyboard focus: once a run has stopped, and while one goes.
start_small_run
point_at_window "$DIALOG"
xdotool key Escape
wait_app_exit
[ "$APP_STATUS" -eq 0 ] || fail "Esc after STOP: exit status $APP_STATUS"
start_small_run
click_control 1012
wait_for_trace_count "^nebrix-trace: done 1012 state running$" 2
point_at_window "$DIALOG"
xdotool key Escape
wait_app_exit
[ "$APP_STATUS" -eq 0 ] || fail "Esc during a run: exit status $APP_STATUS"

echo "dialog_test: passed"
