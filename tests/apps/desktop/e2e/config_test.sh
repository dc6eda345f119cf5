#!/usr/bin/env bash
# Save Configuration and Load Configuration through GTK's real file chooser:
# the file written byte for byte, the default extension, and a load that
# brings every box back.
source "$(dirname "$0")/lib.sh"
EXAMPLES=$(cd "$(dirname "$0")/../../../../examples" && pwd)

start_x
# The choosers open in the program's working folder; names typed relative to
# it keep GTK's path completion out of the way.
mkdir -p "$WORK/configs"
start_app "$WORK/configs"

set_box 1000 images/a.raw
set_box 1001 images/b.raw
set_box 1002 1
set_box 1003 0.5
set_box 1004 0.1
set_box 1005 1.5
set_box 1006 0.0123456789
set_box 1009 64

# Six significant digits, the paths as typed; ".cfg" added to a bare name.
save_as first
[ -f "$WORK/configs/first.cfg" ] || fail "no first.cfg written: $(ls "$WORK/configs")"
printf '64\n1\n0.5\n0.1\n1.5\n0.0123457\nimages/a.raw\nimages/b.raw\n' >"$WORK/expected.cfg"
cmp "$WORK/configs/first.cfg" "$WORK/expected.cfg" || fail "first.cfg: $(cat -A "$WORK/configs/first.cfg")"

# Change every box, then load the file back and save what the boxes show.
for id in 1000 1001; do set_box $id elsewhere.raw; done
for id in 1002 1003 1004 1005 1006 1009; do set_box $id 7; done
click_control 1007
choose_path Open first.cfg
wait_for_trace '^nebrix-trace: done 1007 state idle$'
save_as second.cfg
cmp "$WORK/configs/second.cfg" "$WORK/expected.cfg" || fail "after Load: $(cat -A "$WORK/configs/second.cfg")"

# Saving over an existing file asks first; after Replace the new content
# replaces the old completely.
set_box 1009 32
click_control 1008
chooser=$(find_window "^Save As$")
point_at_window "$chooser"
xdotool key ctrl+a BackSpace
xdotool type --delay 40 second.cfg
sleep 0.3
xdotool key Return
# GTK's question has no title; its Replace button is the right half of its foot.
# The root window and GTK's 1x1 helpers have no title either.
question_window() {
  local w
  for w in $(xdotool search --onlyvisible --name '^$' 2>/dev/null); do
    read -r qw qh < <(window_size "$w")
    if [ "$qw" -gt 100 ] && [ "$qw" -lt 1280 ]; then echo "$w"; return; fi
  done
}
question_shown() { [ -n "$(question_window)" ]; }
wait_until 20 "the question whether to replace second.cfg" question_shown
question=$(question_window)
read -r qx qy < <(window_origin "$question")
read -r qw qh < <(window_size "$question")
cmp -s "$WORK/configs/second.cfg" "$WORK/expected.cfg" || fail "second.cfg changed before the answer"
xdotool mousemove $((qx + qw * 3 / 4)) $((qy + qh - 15)) click 1
wait_for_trace_count '^nebrix-trace: done 1008 ' 3
head -n 1 "$WORK/configs/second.cfg" | grep -qx 32 || fail "overwrite: $(cat -A "$WORK/configs/second.cfg")"
[ -z "$(ls -A "$WORK/configs" | grep -v -e '^first.cfg$' -e '^second.cfg$')" ] ||
  fail "stray files left: $(ls -A "$WORK/configs")"

"$WM_DELETE" "$DIALOG"
wait_app_exit
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
echo "config_test: passed"
