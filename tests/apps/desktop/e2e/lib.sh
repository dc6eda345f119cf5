# Shared steps of the end-to-end tests: a private X server, the program under
# test driven with xdotool as a user would, and waits on conditions (never on
# a fixed sleep alone). The program is $NEBRIX; $WM_DELETE closes windows.
# Source it, then call start_x and start_app.
set -euo pipefail

WORK=$(mktemp -d "${TMPDIR:-/tmp}/nebrix-e2e.XXXXXX")
XVFB_PID=""
APP_PID=""
APP_LOG="$WORK/app.log"

fail() {
  FAILED=1
  echo "FAIL: $*" >&2
  if [ -f "$APP_LOG" ]; then
    echo "--- program's trace ---" >&2
    tail -n 40 "$APP_LOG" >&2
  fi
  if [ -n "${DISPLAY:-}" ] && [ -n "$XVFB_PID" ]; then
    import -window root "$WORK/failure.png" 2>/dev/null &&
      echo "screen kept at $WORK/failure.png" >&2 && KEEP_WORK=1
  fi
  exit 1
}

cleanup() {
  local status=$?
  # A step that failed without fail() (set -e): show what the program and
  # the X server said, and keep the folder.
  if [ "$status" -ne 0 ] && [ "${FAILED:-0}" != 1 ]; then
    echo "FAIL: exit status $status: ${FAILED_COMMAND:-a command} failed" >&2
    [ -f "$APP_LOG" ] && { echo "--- program's trace ---" >&2; tail -n 40 "$APP_LOG" >&2; }
    if [ -n "$XVFB_PID" ] && ! kill -0 "$XVFB_PID" 2>/dev/null; then
      local xvfb_status=0
      wait "$XVFB_PID" || xvfb_status=$?
      echo "the X server had ended (exit status $xvfb_status)" >&2
      XVFB_PID=""
    fi
    [ -f "$WORK/xvfb.log" ] && { echo "--- X server's log ---" >&2; tail -n 20 "$WORK/xvfb.log" >&2; }
    KEEP_WORK=1
    echo "files kept in $WORK" >&2
  fi
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  [ -n "$APP_PID" ] && wait "$APP_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && wait "$XVFB_PID" 2>/dev/null || true
  [ "${KEEP_WORK:-0}" = 1 ] || rm -rf "$WORK"
}
trap cleanup EXIT
set -E
trap 'FAILED_COMMAND="\"$BASH_COMMAND\" (line $LINENO of ${BASH_SOURCE[0]##*/})"' ERR

# Polls a command until it succeeds or the time (seconds) runs out.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.1
  done
}

# A private server on a display number it picks itself, so tests never race
# for one; a large screen because GTK's file chooser is large.
start_x() {
  local fifo="$WORK/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local number
  read -r -t 20 number <"$fifo" || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
  export DISPLAY=":$number"
  wait_until 20 "the X server to answer" xdpyinfo_ok
  # A user of its own: no settings, no accessibility bus, plain X11.
  export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" XDG_CONFIG_HOME="$WORK/home/.config"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GDK_BACKEND=x11 LC_ALL=C.UTF-8
  export NEBRIX_TRACE=1
  unset WAYLAND_DISPLAY
}
xdpyinfo_ok() { xdpyinfo >/dev/null 2>&1; }

# Starts the program in folder $1 and waits for its dialog.
start_app() {
  : "${NEBRIX:?path of the nebrix binary}" "${WM_DELETE:?path of the wm_delete helper}"
  (cd "$1" && exec "$NEBRIX") 2>"$APP_LOG" &
  APP_PID=$!
  wait_for_trace "^nebrix-trace: state idle$" 30
  DIALOG=$(find_window '^Nebrix$')
  read -r DIALOG_X DIALOG_Y < <(window_origin "$DIALOG")
}

# Waits for the program to end (fails after $1 s) and sets APP_STATUS to its
# exit status. Not to be called in a subshell: only this shell can reap it.
wait_app_exit() {
  local seconds=${1:-20}
  wait_until "$seconds" "the program to end" app_ended
  APP_STATUS=0
  wait "$APP_PID" || APP_STATUS=$?
  APP_PID=""
}
app_ended() { ! kill -0 "$APP_PID" 2>/dev/null; }

trace_has() { grep -Eq -- "$1" "$APP_LOG"; }
trace_count() { grep -Ec -- "$1" "$APP_LOG" || true; }
wait_for_trace() { wait_until "${2:-30}" "trace line /$1/" trace_has "$1"; }
# Waits for the n-th occurrence of a trace line.
wait_for_trace_count() {
  wait_until "${3:-30}" "$2 trace lines /$1/" trace_count_at_least "$1" "$2"
}
trace_count_at_least() { [ "$(trace_count "$1")" -ge "$2" ]; }

# The one visible window whose name matches; waits for it to appear.
find_window() {
  local pattern=$1 ids
  wait_until "${2:-30}" "a window named /$pattern/" visible_window "$pattern"
  ids=$(xdotool search --onlyvisible --name "$pattern")
  [ "$(echo "$ids" | wc -l)" -eq 1 ] || fail "more than one window named /$pattern/: $ids"
  echo "$ids"
}
visible_window() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
window_gone() { ! xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
visible_count() { xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l; }

window_origin() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}'
}
window_size() {
  xwininfo -id "$1" | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w, h}'
}

# The rectangle of a dialog control in client pixels, as the program laid it out.
control_rect() {
  local line
  line=$(grep -E "^nebrix-trace: control $1 " "$APP_LOG" | tail -n 1)
  [ -n "$line" ] || fail "no layout for control $1"
  echo "$line" | awk '{print $4, $5, $6, $7}'
}

# Without a window manager keys go to the window under the pointer.
click_control() {
  local x y w h
  read -r x y w h < <(control_rect "$1")
  xdotool mousemove $((DIALOG_X + x + w / 2)) $((DIALOG_Y + y + h / 2)) click 1
}
point_at_window() {
  local x y
  read -r x y < <(window_origin "$1")
  xdotool mousemove $((x + 10)) $((y + 10))
}
set_box() {
  local x y w h
  read -r x y w h < <(control_rect "$1")
  xdotool mousemove $((DIALOG_X + x + w / 2)) $((DIALOG_Y + y + h / 2)) click 1
  xdotool key --clearmodifiers ctrl+a BackSpace
  [ -z "$2" ] || xdotool type --delay 15 -- "$2"
}

# Presses OK on the message box titled $1 (Return on its focused button);
# the dialog itself, titled "Nebrix" too, is never taken for it.
dismiss_box() {
  wait_until 20 "a message box titled $1" message_box_shown "$1"
  local box
  box=$(message_box "$1")
  point_at_window "$box"
  xdotool key Return
  wait_until 20 "the message box to close" message_box_gone "$1"
}
message_box() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "$DIALOG" | head -n 1; }
message_box_shown() { [ -n "$(message_box "$1")" ]; }
message_box_gone() { [ -z "$(message_box "$1")" ]; }

# Frame of the animation window as 128*128 grey bytes.
grab_frame() {
  import -window "$1" -colorspace Gray -depth 8 "gray:$2"
}

# Types a path into the chooser titled $1 and accepts it. GTK's chooser is
# slow to take keys: type slowly and wait for it to close.
choose_path() {
  local chooser
  chooser=$(find_window "^$1\$")
  point_at_window "$chooser"
  if [ "$1" = Open ]; then
    xdotool key ctrl+l
  else
    xdotool key ctrl+a BackSpace
  fi
  xdotool type --delay 40 -- "$2"
  sleep 0.3  # let the chooser settle after the last key
  # GTK may still be busy with the typed path (completion) and miss a Return;
  # press it again while the chooser stays. The pointer rests outside the
  # dialog, so a Return after the chooser has gone reaches no window of ours.
  local tries
  for tries in 1 2 3 4 5; do
    xdotool key Return
    local deadline=$((SECONDS + 3))
    while [ $SECONDS -lt $deadline ]; do
      window_gone "^$1\$" && return 0
      sleep 0.1
    done
  done
  fail "the chooser $1 did not accept $2"
}
save_as() {
  local before
  before=$(trace_count '^nebrix-trace: done 1008 ')
  click_control 1008
  choose_path "Save As" "$1"
  wait_for_trace_count '^nebrix-trace: done 1008 ' $((before + 1))
}
