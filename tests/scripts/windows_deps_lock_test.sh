#!/usr/bin/env bash
# scripts/windows-deps.sh shared by runs at once, with its builds stubbed:
# two runs started together on one empty cache both succeed and leave one
# complete prefix, built once, the second saying that it waits; a run killed
# while building leaves nothing in the prefix's place, and the next run builds
# it again; a missing Wine prefix is made again on its own.
#
# usage: windows_deps_lock_test.sh [windows-deps.sh]
set -uo pipefail
script=${1:-$(cd "$(dirname "$0")/../.." && pwd)/scripts/windows-deps.sh}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export STATE=$tmp/state PB_WIN_CACHE=$tmp/cache PB_WIN_DEPS_STUB=$tmp/stub
mkdir -p "$STATE"
failures=0
check() { # condition text, what
  if eval "$1"; then echo "ok - $2"; else echo "FAILED - $2"; failures=$((failures + 1)); fi
}
# Waits up to 60 s for a condition.
wait_for() {
  local i
  for i in $(seq 600); do eval "$1" && return 0; sleep 0.1; done
  echo "# gave up waiting for: $1"
  return 1
}

# The build: counts itself, says it has begun, and holds until the test lets
# it go; it fails when its folder was taken from it meanwhile, and its prefix
# names the folder it was built in, as pkg-config files do.
cat >"$PB_WIN_DEPS_STUB" <<'STUB'
#!/bin/sh
set -e
mkdir -p "$2"
case $1 in
libraries)
  echo build >>"$STATE/builds"
  touch "$2/.begun" "$STATE/building"
  i=0
  while [ ! -e "$STATE/go" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
  rm "$2/.begun" || { echo "the folder being built was removed" >&2; exit 1; }
  mkdir -p "$2/lib/pkgconfig"
  printf 'prefix=%s\n' "$2" >"$2/lib/pkgconfig/stub.pc" ;;
wineprefix)
  echo wineprefix >>"$STATE/wineprefixes"
  echo registry >"$2/system.reg" ;;
esac
STUB
chmod +x "$PB_WIN_DEPS_STUB"

lines() { [ -f "$1" ] && wc -l <"$1" || echo 0; }
waiting() { cat "$tmp"/err* 2>/dev/null | grep -c 'Another run is building the Windows libraries'; }

echo "# two runs at once on an empty cache"
for n in 1 2; do
  (bash "$script" >"$tmp/out$n" 2>"$tmp/err$n"; echo $? >"$tmp/rc$n") &
done
wait_for '[ -e "$STATE/building" ] && [ "$(waiting)" -ge 1 ]'
touch "$STATE/go"
wait
key_dir=$(find "$PB_WIN_CACHE" -mindepth 1 -maxdepth 1 | head -1)
prefix=$key_dir/prefix
check '[ "$(cat "$tmp/rc1")" = 0 ] && [ "$(cat "$tmp/rc2")" = 0 ]' "both runs end with 0 ($(cat "$tmp/rc1") and $(cat "$tmp/rc2"))"
check '[ "$(cat "$tmp/out1")" = "$prefix" ] && [ "$(cat "$tmp/out2")" = "$prefix" ] && [ "$(ls "$PB_WIN_CACHE" | wc -l)" = 1 ]' \
  "both print the one prefix of the cache ($(cat "$tmp/out1") and $(cat "$tmp/out2"))"
check '[ -f "$prefix/.complete" ] && [ -f "$key_dir/wineprefix/system.reg" ]' "the prefix and the Wine prefix are complete"
check '[ "$(lines "$STATE/builds")" = 1 ] && [ "$(lines "$STATE/wineprefixes")" = 1 ]' \
  "the libraries and the Wine prefix were made once ($(lines "$STATE/builds") and $(lines "$STATE/wineprefixes") times)"
check '[ "$(waiting)" = 1 ]' "the run that waited said so in one line ($(waiting) lines)"
check '[ "$(cat "$prefix/lib/pkgconfig/stub.pc" 2>/dev/null)" = "prefix=$prefix" ]' \
  "the prefix's files name its place in the cache ($(cat "$prefix/lib/pkgconfig/stub.pc" 2>/dev/null))"
check '[ "$(ls -A "$key_dir" | tr "\n" " ")" = "prefix versions.txt wineprefix " ]' \
  "nothing else is left in the key's folder ($(ls -A "$key_dir" | tr '\n' ' '))"

echo "# a run killed while building"
rm -rf "$PB_WIN_CACHE" "$STATE"/*
setsid bash "$script" >"$tmp/out3" 2>"$tmp/err3" &
run=$!
disown "$run"
wait_for '[ -e "$STATE/building" ]'
kill -KILL -- -"$run"
wait_for '! kill -0 "$run" 2>/dev/null'
check '[ ! -e "$key_dir/prefix" ]' "nothing half-built is left in the prefix's place"
touch "$STATE/go"
bash "$script" >"$tmp/out4" 2>"$tmp/err4"
rc=$?
check '[ "$rc" = 0 ] && [ "$(cat "$tmp/out4")" = "$prefix" ]' "the next run ends with 0 ($rc)"
check '[ "$(lines "$STATE/builds")" = 2 ] && [ -f "$prefix/.complete" ] && [ -f "$key_dir/wineprefix/system.reg" ]' \
  "the next run builds the prefix again, whole ($(lines "$STATE/builds") builds)"
check '[ "$(ls -A "$key_dir" | tr "\n" " ")" = "prefix versions.txt wineprefix " ]' \
  "what the killed run left is removed ($(ls -A "$key_dir" | tr '\n' ' '))"
bash "$script" >"$tmp/out5" 2>"$tmp/err5"
rc=$?
check '[ "$rc" = 0 ] && [ "$(lines "$STATE/builds")" = 2 ] && [ ! -s "$tmp/err5" ]' \
  "a complete cache is used as it is, without a word ($rc, $(lines "$STATE/builds") builds)"

rm -rf "$key_dir/wineprefix"
bash "$script" >"$tmp/out6" 2>"$tmp/err6"
rc=$?
check '[ "$rc" = 0 ] && [ "$(lines "$STATE/builds")" = 2 ] && [ "$(lines "$STATE/wineprefixes")" = 3 ] && [ -f "$key_dir/wineprefix/system.reg" ]' \
  "a missing Wine prefix is made again alone ($rc, $(lines "$STATE/builds") builds, $(lines "$STATE/wineprefixes") Wine prefixes)"
check '[ "$(ls -A "$key_dir" | tr "\n" " ")" = "prefix versions.txt wineprefix " ]' \
  "and nothing else is left in the key's folder ($(ls -A "$key_dir" | tr '\n' ' '))"

[ "$failures" = 0 ]
