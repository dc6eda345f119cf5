#!/usr/bin/env bash
# A TOML scene in colour through the dialog: the animation window shows the
# smoke in the source's colours (red, not grey); the same scene without
# colours stays grey in every pixel, as before; a scene's exposure shows its
# smoke brighter, as the renderer's frames do.
source "$(dirname "$0")/lib.sh"
EXAMPLES=$(cd "$(dirname "$0")/../../../../examples" && pwd)

# A red ring to a blue star, as binary PPM pictures (read as sRGB).
python3 - "$EXAMPLES/images" "$WORK" <<'PY'
import sys
images, work = sys.argv[1], sys.argv[2]
for shape, rgb, name in (("ring", (1.0, 0.15, 0.1), "ring-red.ppm"), ("star", (0.15, 0.3, 1.0), "star-blue.ppm")):
    levels = open("%s/%s-64.raw" % (images, shape), "rb").read()[:64 * 64]
    pixels = bytes(int(level * c) for level in levels for c in rgb)
    open("%s/%s" % (work, name), "wb").write(b"P6 64 64 255\n" + pixels)
PY
scene() {  # $1: the file, $2: the [solver] line on colour (or none), $3: a [render] table (or none)
  printf 'N = 64\nsteps = 100000\n[solver]\nvf = 3.0\nvd = 0.8\nvg = 0.05\nsigma = 1.5\ndt = 0.001\ngathering = "sharp"\n%s\n[source]\npicture = "ring-red.ppm"\n[[targets]]\npicture = "star-blue.ppm"\n%s\n' "$2" "${3:-}" >"$WORK/$1"
}
scene colour.toml 'colors = "carry"'
scene grey.toml ''
scene bright.toml '' '[render]
exposure = 0.125'

# Counts of the frame's pixels: lit ones, red ones (red well above blue and
# green) and any with a colour at all (channels unequal).
count_pixels() {
  python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
px = [data[k:k + 3] for k in range(0, len(data) - 2, 3)]
lit = sum(1 for p in px if max(p) > 40)
red = sum(1 for r, g, b in px if r > 40 and r > 3 * g and r > 3 * b)
coloured = sum(1 for r, g, b in px if not (r == g == b))
white = sum(1 for p in px if min(p) >= 250)
print(lit, red, coloured, white)
PY
}

start_x
export NEBRIX_STEPS_REPORT=1
start_app "$WORK"
TITLE='^Target driven smoke animation$'

smoke_shown() {
  import -window "$ANIM" -depth 8 "rgb:$FRAME" && [ "$(count_pixels "$FRAME" | cut -d' ' -f1)" -gt 300 ]
}

run_scene() {  # $1: the scene file; leaves its frame in $WORK/$1.rgb
  local before
  before=$(trace_count '^nebrix-trace: done 1007 ')
  click_control 1007
  choose_path Open "$1"
  wait_for_trace_count '^nebrix-trace: done 1007 ' $((before + 1))
  trace_has "^nebrix-trace: message" && fail "Load showed a message: $(grep message "$APP_LOG")"
  before=$(trace_count '^nebrix-trace: done 1012 state running$')
  click_control 1012
  wait_for_trace_count '^nebrix-trace: done 1012 state running$' $((before + 1))
  ANIM=$(find_window "$TITLE")
  FRAME="$WORK/$1.rgb"
  wait_until 60 "smoke in the animation window" smoke_shown
  before=$(trace_count '^nebrix-trace: done 1013 state idle$')
  click_control 1013
  wait_for_trace_count '^nebrix-trace: done 1013 state idle$' $((before + 1))
}

run_scene colour.toml
read -r lit red coloured white < <(count_pixels "$WORK/colour.toml.rgb")
[ "$red" -gt 200 ] || fail "the colour scene shows $red red pixels of $coloured coloured, $lit lit"

run_scene grey.toml
read -r lit red coloured grey_white < <(count_pixels "$WORK/grey.toml.rgb")
[ "$coloured" -eq 0 ] || fail "the grey scene shows $coloured pixels in colour of $lit lit"

# At an exposure of 1/8 the smoke's body is full white.
run_scene bright.toml
read -r lit red coloured white < <(count_pixels "$WORK/bright.toml.rgb")
[ "$white" -gt $((2 * grey_white + 200)) ] ||
  fail "the scene at exposure 0.125 shows $white white pixels, the plain one $grey_white"

"$WM_DELETE" "$DIALOG" 2>/dev/null || true
echo "colour_test: passed"
