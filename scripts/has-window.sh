#!/usr/bin/env bash
# Whether a configured build folder builds the desktop window: exits 0 when
# its build has the `pebblehorn` target, 1 when it has not (configured with
# PB_BUILD_HOST=OFF, or a checkout without the window host: the command
# runner only).
#
# usage: scripts/has-window.sh [build folder]
#
# Ninja is asked for the one target. Its whole list read through a pipe would
# not do: a reader that stops at the first match (grep -q) can end ninja by
# SIGPIPE while it is still writing, and the answer would then depend on
# timing.
set -uo pipefail
build=${1:-build}
[ -f "$build/build.ninja" ] || exit 1
ninja -C "$build" -t query pebblehorn >/dev/null 2>&1
