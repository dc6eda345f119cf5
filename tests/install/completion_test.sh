#!/usr/bin/env bash
# The bash completion of nebrix-render, as bash-completion loads it, with the
# program it asks found on PATH:
#   completion_test.sh COMPLETION_FILE PROGRAM_FOLDER
set -euo pipefail
completion=${1:?completion file} bin=${2:?folder of nebrix-render}
for f in /usr/share/bash-completion/bash_completion; do
  [ -f "$f" ] || { echo "SKIP: bash-completion is not installed"; exit 77; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/nebrix-completion.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/scenes/deeper"
touch "$WORK/scenes/ring.toml" "$WORK/scenes/star.cfg"

# Completes the words of a command line whose last word is being typed; prints
# the candidates one a line, sorted.
cat >"$WORK/complete.sh" <<'SCRIPT'
set +o posix
. /usr/share/bash-completion/bash_completion
. "$COMPLETION"
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
_nebrix_render
printf '%s\n' "${COMPREPLY[@]}" | sort
SCRIPT
complete() {
  (cd "$WORK" && PATH="$bin:$PATH" COMPLETION="$completion" bash "$WORK/complete.sh" "$@")
}
failures=0
expect() {
  local want=$1
  shift
  local got
  got=$(complete "$@" | paste -sd ' ')
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$*' completes to '$got', not '$want'" >&2
    failures=$((failures + 1))
  fi
}
common_prefix() {
  local first
  first=$(complete "$@" | head -n 1)
  local prefix=$first word
  while read -r word; do
    while [ "${word#"$prefix"}" = "$word" ]; do prefix=${prefix%?}; done
  done < <(complete "$@")
  echo "$prefix"
}

# --gath<TAB> gives --gathering, the common start of the options it can be.
[ "$(common_prefix nebrix-render --gath)" = --gathering ] ||
  { echo "FAIL: --gath completes to '$(common_prefix nebrix-render --gath)'" >&2; failures=$((failures + 1)); }
expect "--gathering --gathering-ramp --gathering-reach" nebrix-render --gath
expect "literal sharp" nebrix-render --gathering ""
expect "converged" nebrix-render --pressure c
expect "exr png png16" nebrix-render --format ""
expect "float half" nebrix-render --exr-type ""
expect "dwaa none piz zip" nebrix-render --exr-compression ""
expect "carry off target" nebrix-render --colors ""
expect "auto target" nebrix-render --exposure ""
expect "import scene sweep" nebrix-render ""
expect "convert" nebrix-render scene ""
expect "--checkpoint-every --collect" nebrix-render sweep s.toml --c
# After a sweep's --, the render options again.
expect "--threads" nebrix-render sweep s.toml --vary vf=1 -- --thr
expect "scenes/ring.toml" nebrix-render --config scenes/r
expect "scenes/deeper" nebrix-render --out scenes/d
expect "scenes/deeper scenes/ring.toml scenes/star.cfg" nebrix-render sweep scenes/
# A number is the user's to type.
expect "" nebrix-render --steps 1
[ $failures -eq 0 ] || exit 1
echo "completion: passed"
