#!/bin/sh
# Writes one gzipped manual page from a program's own --help (help2man), so
# the page says what the program says:
#   make_page.sh OUT NAME SUMMARY VERSION PROGRAM [SUBCOMMAND...]
# NAME is the page's name; help2man runs a program of that name, so for a
# subcommand ("nebrix-render-sweep") a small script of that name calls the
# program with the subcommand's words.
set -eu
out=$1 name=$2 summary=$3 version=$4 program=$5
shift 5
work=$(mktemp -d "${TMPDIR:-/tmp}/nebrix-man.XXXXXX")
trap 'rm -rf "$work"' EXIT
{
  echo '#!/bin/sh'
  printf 'exec %s' "'$program'"
  for word in "$@"; do printf ' %s' "$word"; done
  echo ' "$@"'
} >"$work/$name"
chmod +x "$work/$name"
# The help must not follow the machine's language or a terminal's width.
# Beside the help: the page's examples (NAME.h2m, where there is one) and
# where the rest is told (common.h2m).
here=$(dirname "$0")
LC_ALL=C.UTF-8 COLUMNS=80 DISPLAY='' WAYLAND_DISPLAY='' help2man --no-info --no-discard-stderr \
  --opt-include="$here/$name.h2m" --include="$here/common.h2m" \
  --version-string="$version" --name="$summary" --section=1 --output="$work/page" "$work/$name"
# A subcommand's help names only the subcommand in its usage line; the page
# shows the whole command.
if [ $# -gt 0 ]; then
  command="$(basename "$program") $*"
  sed -i "/^\.SH SYNOPSIS/{n;s/^\.B .*/.B $command/}" "$work/page"
fi
gzip -9n -c "$work/page" >"$work/page.gz"
mv "$work/page.gz" "$out"
