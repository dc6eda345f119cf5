#!/usr/bin/env bash
# docs/command-line.md is the reference of nebrix-render: every long option
# that `nebrix-render --help` and its subcommands' --help list must appear
# there, so that an option added to the program without a word in the docs
# fails here.
# Arguments: the nebrix-render program, the source folder.
set -euo pipefail
render=${1:?nebrix-render}
doc=${2:?source folder}/docs/command-line.md
[ -f "$doc" ] || { echo "FAIL: no $doc" >&2; exit 1; }
missing=0
check() { # the subcommand's words, if any
  local help options option before=$missing
  help=$("$render" "$@" --help 2>&1) || { echo "FAIL: nebrix-render $* --help failed" >&2; exit 1; }
  options=$(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u)
  [ -n "$options" ] || { echo "FAIL: nebrix-render $* --help lists no option" >&2; exit 1; }
  for option in $options; do
    if ! grep -qE -- "${option}([^a-z0-9-]|\$)" "$doc"; then
      echo "FAIL: nebrix-render $* --help lists $option, docs/command-line.md does not" >&2
      missing=$((missing + 1))
    fi
  done
  [ $missing -ne $before ] || echo "nebrix-render $* --help: every option in docs/command-line.md"
}
check
check sweep
check import
check scene convert
[ $missing -eq 0 ] || exit 1
echo "cli reference: passed"
