#!/bin/sh
# Runs the window's tests (a Windows test program) under Wine in a fresh copy
# of the pristine Wine prefix that scripts/windows-deps.sh made, on a display
# of their own (Xvfb): windows need one, and a Wine session started without a
# display makes none.
#   run_window_tests.sh PRISTINE_PREFIX TEST_PROGRAM [gtest arguments...]
set -eu
pristine=$1
test=$2
shift 2
# Beside the pristine prefix: on its file system, where the copy can link to
# Wine's own files (scripts/wineprefix-copy.sh).
work=$(mktemp -d "$(dirname "$pristine")/fresh-prefix.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
sh "$(dirname "$0")/../../../scripts/wineprefix-copy.sh" "$pristine" "$WINEPREFIX"
# The Wine session ends with the tests, so nothing it started holds their output.
xvfb-run -a -s "-screen 0 1920x1080x24" sh -c 'wine "$@"; rc=$?; wineserver -k >/dev/null 2>&1; exit $rc' sh "$test" "$@"
