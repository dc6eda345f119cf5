#!/usr/bin/env bash
# Runs a command under a private X server: with_xvfb.sh COMMAND [ARGS...]
source "$(dirname "$0")/lib.sh"
start_x
status=0
"$@" || status=$?
exit "$status"
