#!/bin/sh
# Makes <to> (an empty or missing folder) a copy of the Wine prefix <from>.
# Wine's own programs, libraries and tables (about 700 MB, nearly all of a
# prefix) are never written once the prefix is made: where both folders are
# on one file system they are linked, not copied, so that the build's prefix
# and the installer tests' fresh ones side by side do not fill the disk.
# Every other file (the registry, the user's folders, the .ini files) is a
# copy of its own.
#
# usage: wineprefix-copy.sh <from> <to>
set -eu
from=$1
to=$2
mkdir -p "$to"
if cp -al "$from/." "$to/" 2>/dev/null; then
  (cd "$to" && find . -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' \
    -o -iname '*.ocx' -o -iname '*.cpl' -o -iname '*.acm' -o -iname '*.ax' -o -iname '*.ds' -o -iname '*.com' \
    -o -iname '*.tlb' -o -iname '*.nls' -o -iname '*.msstyles' -o -iname '*.fon' -o -iname '*.ttf' \) \
    -exec sh -c 'for f; do cp -p "$f" "$f.own" && mv -f "$f.own" "$f"; done' sh {} +)
else
  # Another file system (or one without links): a whole copy.
  find "$to" -mindepth 1 -delete
  cp -a "$from/." "$to/"
fi
