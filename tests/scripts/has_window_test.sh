#!/usr/bin/env bash
# scripts/has-window.sh, the choice `scripts/dev.sh run` makes between the
# window and the command runner: on a configured build folder it gives the
# same answer every time (asked 50 times); a build without the window's target
# (only targets whose names begin like it) and a folder never configured get
# the command runner.
#
# usage: has_window_test.sh has-window.sh build-folder window|runner
#   the third argument is what the build folder builds
set -uo pipefail
script=$1 build=$2 expected=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() { # condition text, what
  if eval "$1"; then echo "ok - $2"; else echo "FAILED - $2"; failures=$((failures + 1)); fi
}
decide() { # build folder
  if bash "$script" "$1"; then echo window; else echo runner; fi
}

wrong=0
for _ in $(seq 50); do
  [ "$(decide "$build")" = "$expected" ] || wrong=$((wrong + 1))
done
check '[ "$wrong" -eq 0 ]' "the configured build folder: $expected 50 times of 50 (other answers: $wrong)"

mkdir "$tmp/runner-only"
cat >"$tmp/runner-only/build.ninja" <<'NINJA'
rule touch
  command = touch $out
build pebblehorn-cmd: touch
build pebblehorn-web-process.so: touch
build pebblehorn_tests: touch
NINJA
check '[ "$(decide "$tmp/runner-only")" = runner ]' "a build without the window's target: the command runner"
mkdir "$tmp/unconfigured"
check '[ "$(decide "$tmp/unconfigured")" = runner ]' "a folder never configured: the command runner"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
