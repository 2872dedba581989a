#!/bin/sh
# One settings save through the command runner, traced: the temporary file is
# flushed (fsync or fdatasync on its own descriptor) before it is renamed over
# settings.json, so a power cut cannot leave an empty settings.json behind.
# Exit 77 (skipped) when strace is not installed.
set -eu
runner="$1"
command -v strace >/dev/null 2>&1 || { echo "strace not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' '{"id":1,"cmd":"save_settings","args":{"s":{"theme":"light"}}}' |
  PEBBLEHORN_HOME="$work/data" strace -f -qq -y -o "$work/trace" \
    -e trace=fsync,fdatasync,linkat,rename,renameat,renameat2 "$runner" >"$work/reply"
grep -q '"id":1,"ok"' "$work/reply" || { echo "save_settings failed:"; cat "$work/reply"; exit 1; }
grep -q '"theme": "light"' "$work/data/settings.json" || { echo "settings.json was not saved"; exit 1; }
# -y prints each descriptor with its path: "fsync(4</.../settings.123-0.json.tmp>) = 0".
# A temporary file counts as flushed once a flush of its descriptor has started;
# the rename over settings.json must name one that was. A file written without
# a name gets it through linkat("/proc/self/fd/N") once written: it counts as
# flushed when descriptor N was flushed before.
awk '
  / f(data)?sync\(/ && match($0, /<[^>]*\.tmp>/) {
    n = split(substr($0, RSTART + 1, RLENGTH - 2), part, "/"); flushed[part[n]] = 1
  }
  / f(data)?sync\([0-9]+/ && match($0, /sync\([0-9]+/) {
    fd_flushed[substr($0, RSTART + 5, RLENGTH - 5)] = 1
  }
  / linkat\(/ && match($0, /"\/proc\/self\/fd\/[0-9]+"/) {
    fd = substr($0, RSTART + 15, RLENGTH - 16)
    if (match($0, /"[^"]*\.tmp"/) && fd_flushed[fd]) {
      n = split(substr($0, RSTART + 1, RLENGTH - 2), part, "/"); flushed[part[n]] = 1
    }
    delete fd_flushed[fd]
  }
  / rename(at2?)?\(/ && /settings\.json"/ && match($0, /"[^"]*\.tmp"/) {
    n = split(substr($0, RSTART + 1, RLENGTH - 2), part, "/"); renames++
    if (!(part[n] in flushed)) { print "renamed " part[n] " over settings.json before flushing it"; bad = 1 }
  }
  END {
    if (renames != 1) { print "expected one rename over settings.json, saw " renames + 0; exit 1 }
    exit bad
  }' "$work/trace" || { echo "traced calls:"; cat "$work/trace"; exit 1; }
echo "settings.json: temporary file flushed before the rename"
