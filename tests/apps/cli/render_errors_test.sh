#!/usr/bin/env bash
# End-to-end checks of nebrix-render's exit codes, messages and dump format.
set -u
render=${NEBRIX_RENDER:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # name expected_status command...
    local name=$1 expected=$2; shift 2
    "$@" >"$work/out" 2>"$work/err"
    local status=$?
    if [ "$status" != "$expected" ]; then
        echo "FAIL $name: status $status, expected $expected"; cat "$work/err"; failures=$((failures + 1))
    fi
}
expect_one_line() {  # name pattern
    if [ "$(wc -l <"$work/err")" != 1 ] || ! grep -q -- "$2" "$work/err"; then
        echo "FAIL $1: stderr was:"; cat "$work/err"; failures=$((failures + 1))
    fi
}

python3 - "$work" <<'PY'
import sys, os
w = sys.argv[1]
n = 8
src = bytes(200 if 2 <= r <= 5 and 2 <= c <= 5 else 0 for r in range(n) for c in range(n))
tgt = bytes(180 if r in (1, 6) or c in (1, 6) else 0 for r in range(n) for c in range(n))
open(os.path.join(w, "a.raw"), "wb").write(src)
open(os.path.join(w, "b.raw"), "wb").write(tgt)
open(os.path.join(w, "short.raw"), "wb").write(src[:63])
m = 40
open(os.path.join(w, "a40.raw"), "wb").write(bytes(min(255, max(0, 250 - 12 * abs(r - 18) - 9 * abs(c - 21))) for r in range(m) for c in range(m)))
open(os.path.join(w, "b40.raw"), "wb").write(bytes(200 if (r - 20) ** 2 + (c - 20) ** 2 < 150 and (r - 20) ** 2 + (c - 20) ** 2 > 60 else 0 for r in range(m) for c in range(m)))
PY
mkdir "$work/dir"
base=(--N 8 --vf 1 --vd 0.5 --vg 0 --sigma 1.5 --dt 0.001 --source "$work/a.raw" --target "$work/b.raw" --steps 20)

check ok 0 "$render" "${base[@]}" --dump-density "$work/d.bin"
[ "$(stat -c %s "$work/d.bin")" = $((10 * 10 * 8)) ] || { echo "FAIL dump size"; failures=$((failures + 1)); }
grep -q '^steps 20, ' "$work/out" || { echo "FAIL summary line"; cat "$work/out"; failures=$((failures + 1)); }

# A second thread changes the speed, never a bit of the result.
check threads 0 "$render" "${base[@]}" --N 40 --source "$work/a40.raw" --target "$work/b40.raw" --threads 2 --dump-density "$work/t2.bin"
check one_thread 0 "$render" "${base[@]}" --N 40 --source "$work/a40.raw" --target "$work/b40.raw" --threads 1 --dump-density "$work/t1.bin"
cmp -s "$work/t1.bin" "$work/t2.bin" || { echo "FAIL threads changed the result"; failures=$((failures + 1)); }
check zero_threads 2 "$render" "${base[@]}" --threads 0
expect_one_line zero_threads "threads"

check first_order 0 "$render" "${base[@]}" --first-order --dump-density "$work/d1.bin"
cmp -s "$work/d.bin" "$work/d1.bin" && { echo "FAIL first order gave the same dump"; failures=$((failures + 1)); }

for case in \
    "missing source|--source $work/none.raw|cannot open source" \
    "directory target|--target $work/dir|cannot open target" \
    "short source|--source $work/short.raw|63 bytes" \
    "negative dt|--dt -0.001|dt must not be negative" \
    "negative N|--N -1|N must not be negative" \
    "huge N|--N 2147483647|too large" \
    "bad number|--vf abc|vf" \
    "unknown option|--frobnicate|frobnicate" \
    "nan sigma|--sigma nan|sigma" \
    "hex threads|--threads 0x10|--threads: must be a whole number in decimal digits, without leading zeros (got '0x10')" \
    "octal-looking steps|--steps 010|--steps: must be a whole number in decimal digits" \
    "hex every|--every 0x2|--every: must be a whole number in decimal digits" \
    "hex arrive|--arrive 0x40|--arrive: must be a whole number in decimal digits" \
    "dt too small for an arrival|--dt 1e-160 --arrive 40|dt must be 0 or at least 1e-150 with an arrival step" \
    "arrival past the state|--arrive 9007199254740993|arrival step must be 1 to 9000000000000000" ; do
    IFS='|' read -r name args pattern <<<"$case"
    # shellcheck disable=SC2086
    check "$name" 2 "$render" "${base[@]}" $args --dump-density "$work/bad.bin"
    expect_one_line "$name" "$pattern"
    [ -e "$work/bad.bin" ] && { echo "FAIL $name left a dump"; failures=$((failures + 1)); rm -f "$work/bad.bin"; }
done

check unwritable_dump 2 "$render" "${base[@]}" --dump-density "$work/dir/missing/d.bin"
expect_one_line unwritable_dump "cannot"

# Gathering as designed is unbounded: the run must say where it broke.
check diverges 3 "$render" "${base[@]}" --vg 50 --steps 5000 --dump-density "$work/div.bin"
grep -q 'non-finite at step [0-9]' "$work/err" || { echo "FAIL divergence message"; cat "$work/err"; failures=$((failures + 1)); }
[ -e "$work/div.bin" ] && { echo "FAIL divergent run left a dump"; failures=$((failures + 1)); }

# Pictures of formats that are not read are refused by name, not run as
# raw bytes of header and compressed data; a raw file says it is one.
printf 'GIF89a\010\000\010\000%.0s' $(seq 20) >"$work/t.gif"
{ printf 'RIFF\100\000\000\000WEBPVP8 '; head -c 100 /dev/zero; } >"$work/t.webp"
{ printf 'BM'; head -c 12 /dev/zero; printf '\050\000\000\000'; head -c 100 /dev/zero; } >"$work/t.bmp"
for kind in gif:GIF webp:WebP bmp:BMP; do
    check "refused_${kind%%:*}" 2 "$render" "${base[@]}" --target "$work/t.${kind%%:*}"
    expect_one_line "refused_${kind%%:*}" "is a ${kind#*:} picture, which is not read"
done
check raw_note 0 "$render" "${base[@]}"
[ "$(grep -c 'read as raw levels (not a PNG, JPEG, PGM/PPM, TIFF or OpenEXR picture)' "$work/err")" = 2 ] ||
    { echo "FAIL raw_note"; cat "$work/err"; failures=$((failures + 1)); }
check raw_quiet 0 "$render" "${base[@]}" --quiet
[ ! -s "$work/err" ] || { echo "FAIL raw_quiet"; cat "$work/err"; failures=$((failures + 1)); }

# A sweep's checkpoint interval is told in sane words, not a 309-digit range.
check sweep_checkpoint_zero 2 "$render" sweep --config /dev/null --out "$work/sw" --vary vf=1,2 --checkpoint-every 0
expect_one_line sweep_checkpoint_zero "--checkpoint-every"
[ "$(wc -c <"$work/err")" -lt 160 ] || { echo "FAIL sweep_checkpoint_zero: a long message"; cat "$work/err"; failures=$((failures + 1)); }
check sweep_task_hex 2 "$render" sweep --config /dev/null --out "$work/sw" --vary vf=1,2 --task 0x1
expect_one_line sweep_task_hex "decimal digits"

check help 0 "$render" --help
grep -q -- '--dump-density' "$work/out" || { echo "FAIL help"; failures=$((failures + 1)); }

if [ $failures -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "all checks passed"
