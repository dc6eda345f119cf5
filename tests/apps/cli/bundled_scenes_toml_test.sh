#!/usr/bin/env bash
# Each bundled .cfg scene, converted to TOML with `scene convert`, gives the
# same dump as the .cfg itself: a scene with one target and constant
# parameters runs exactly as before.
set -euo pipefail
examples=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for cfg in "$examples"/*.cfg; do
  name=$(basename "$cfg" .cfg)
  "$NEBRIX_RENDER" scene convert "$cfg" -o "$work/$name.toml" >/dev/null
  "$NEBRIX_RENDER" --config "$cfg" --steps 4 -q --dump-density "$work/$name-cfg.bin" >/dev/null
  "$NEBRIX_RENDER" --config "$work/$name.toml" --steps 4 -q --dump-density "$work/$name-toml.bin" >/dev/null
  if ! cmp -s "$work/$name-cfg.bin" "$work/$name-toml.bin"; then
    echo "FAIL: $name differs as TOML"
    status=1
  fi
done
# The keyframed examples read and run.
for toml in "$examples"/*.toml; do
  "$NEBRIX_RENDER" --config "$toml" --steps 3 -q >/dev/null || { echo "FAIL: $toml"; status=1; }
done
exit $status
