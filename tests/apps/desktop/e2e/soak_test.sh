#!/usr/bin/env bash
# Random clicks and keys on the dialog, its message boxes and choosers, and the
# animation window for a bounded time (SOAK_SECONDS, default 40). The program
# must stay alive and its dialog must still answer at the end. The sequence is
# repeatable: SOAK_SEED picks it (default 1).
source "$(dirname "$0")/lib.sh"
EXAMPLES=$(cd "$(dirname "$0")/../../../../examples" && pwd)
SECONDS_TO_RUN=${SOAK_SECONDS:-40}
RANDOM=${SOAK_SEED:-1}

start_x
mkdir -p "$WORK/scene/images"
cp "$EXAMPLES"/images/*-64.raw "$WORK/scene/images/"
# Starts the program with a run going, so the animation window is there to be
# poked too.
launch() {
  start_app "$WORK/scene"
  read -r client_w client_h < <(grep -E '^nebrix-trace: dialog at ' "$APP_LOG" | tail -n 1 | awk '{print $7, $8}')
  set_box 1000 images/blob-64.raw
  set_box 1001 images/ring-64.raw
  set_box 1002 3
  set_box 1003 0.8
  set_box 1005 1.5
  set_box 1006 0.001
  set_box 1009 32
  click_control 1012
  wait_for_trace "animation window opened" 30
  ANIM=$(find_window '^Target driven smoke animation$')
}
launch
restarts=0

# The program's own boxes and choosers, by their titles; the dialog shares
# the title "Nebrix" with the number messages, so it is left out by id.
popups() {
  xdotool search --onlyvisible --name '^(Error|Nebrix|Open|Save As)$' 2>/dev/null | grep -vx "$DIALOG" || true
}
# Keys reach the window under the pointer (there is no window manager), and a
# box or chooser sits over the dialog, where Escape and Return close the
# program by design. So boxes get only harmless keys, and they are closed by
# a close request sent to their own window, which cannot stray.
is_shown() { xdotool search --onlyvisible --name '.' 2>/dev/null | grep -qx "$1"; }
key_to() {
  local x y w h
  read -r x y < <(window_origin "$1" 2>/dev/null) || return 0
  read -r w h < <(window_size "$1" 2>/dev/null) || return 0
  [ -n "${w:-}" ] || return 0
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) 2>/dev/null || return 0
  is_shown "$1" || return 0
  xdotool key --clearmodifiers "$2" 2>/dev/null || true
}
close_box() {
  local k
  "$WM_DELETE" "$1" 2>/dev/null || true
  for k in $(seq 30); do
    is_shown "$1" || return 0
    sleep 0.1
  done
}
alive() { kill -0 "$APP_PID" 2>/dev/null; }
close_popups() {
  local w
  w=$(popups | head -n 1)
  [ -z "$w" ] && return 0
  close_box "$w"
  return 1
}

# Return and Escape are left out on the dialog itself: there they are the
# accept and cancel keys, which close it by design.
dialog_keys=(Tab shift+Tab space BackSpace Delete Left Right Home End 0 1 5 9 period minus e a z
             ctrl+a ctrl+c ctrl+v)
other_keys=(Return Escape Tab space Left Right Up Down BackSpace a q 1 period)
# In a chooser, keys that never confirm it (a confirmed chooser is a real
# save or load, which the other tests cover).
popup_keys=(Left Right Up Down BackSpace a q 1 period)

actions=0
deadline=$((SECONDS + SECONDS_TO_RUN))
while [ $SECONDS -lt $deadline ]; do
  if ! alive; then
    wait "$APP_PID" && status=0 || status=$?
    APP_PID=""
    # A normal exit is a user's way out (a key that closes a window, by
    # design); anything else is a crash.
    [ "$status" -eq 0 ] || fail "the program died after $actions actions (exit status $status)"
    restarts=$((restarts + 1))
    [ $restarts -le 20 ] || fail "the program closed more than 20 times"
    launch
    continue
  fi
  open=$(popups | head -n 1)
  if [ -n "$open" ]; then
    # Poke a box or chooser now and then, else close it as a user would.
    if [ $((RANDOM % 3)) -eq 0 ]; then
      key_to "$open" "${popup_keys[RANDOM % ${#popup_keys[@]}]}"
    else
      close_box "$open"
    fi
  else
    case $((RANDOM % 10)) in
      0 | 1 | 2 | 3)
        xdotool mousemove $((DIALOG_X + RANDOM % client_w)) $((DIALOG_Y + RANDOM % client_h)) click 1 ;;
      4 | 5 | 6)
        xdotool mousemove $((DIALOG_X + 1 + RANDOM % (client_w - 2))) $((DIALOG_Y + 1 + RANDOM % (client_h - 2)))
        xdotool key --clearmodifiers "${dialog_keys[RANDOM % ${#dialog_keys[@]}]}" ;;
      7 | 8)
        read -r ax ay < <(window_origin "$ANIM")
        xdotool mousemove $((ax + RANDOM % 128)) $((ay + RANDOM % 128)) click $((1 + RANDOM % 3))
        xdotool key --clearmodifiers "${other_keys[RANDOM % ${#other_keys[@]}]}" ;;
      9)
        # A burst of typing into whatever box has the focus.
        xdotool mousemove $((DIALOG_X + client_w / 2)) $((DIALOG_Y + client_h / 2))
        xdotool type --delay 5 -- "$((RANDOM % 1000))e-$((RANDOM % 400))x" ;;
    esac
  fi
  actions=$((actions + 1))
  [ -z "${SOAK_DEBUG:-}" ] || echo "soak action $actions: $(xdotool getmouselocation 2>/dev/null) popups [$(popups | tr '\n' ' ')] $(tail -n 1 "$APP_LOG")" >&2
done

[ -z "${SOAK_DEBUG:-}" ] || xwininfo -root -tree | grep -E "\"" >&2
# Close whatever is still open, then the dialog must answer a click.
wait_until 30 "the last box or chooser to close" close_popups
alive || fail "the program died at the end of the soak"
state=$(grep -E '^nebrix-trace: (state|done [0-9]+ state) ' "$APP_LOG" | tail -n 1 | awk '{print $NF}')
done_before=$(trace_count '^nebrix-trace: done ')
if [ "$state" = running ]; then click_control 1013; else click_control 1012; fi
answered() {
  [ "$(trace_count '^nebrix-trace: done ')" -gt "$done_before" ] || message_box_shown Error ||
    message_box_shown Nebrix
}
wait_until 30 "the dialog to answer a click" answered
alive || fail "the program died answering the last click"

wait_until 30 "the answer's box to close" close_popups
"$WM_DELETE" "$DIALOG"
wait_app_exit 30
[ "$APP_STATUS" -eq 0 ] || fail "closing the dialog after the soak: exit status $APP_STATUS"
echo "soak_test: $actions actions in ${SECONDS_TO_RUN}s ($restarts normal closes), program alive and answering"
