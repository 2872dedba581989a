#!/usr/bin/env bash
# Builds Pebblehorn for 64-bit Windows (cross build with mingw-w64) and runs
# its tests under Wine: scripts/windows-build.sh [build folder] [ctest args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-win}
shift || true
prefix=$("$here/scripts/windows-deps.sh")
# The WebView2 SDK for the window (empty without dotnet: the window is left out).
webview2=$("$here/scripts/windows-webview2.sh")
# Each build folder runs its tests in its own copy of the Wine prefix: two
# runs on one prefix share one Wine server, and a test run beside another
# build's can hang in test discovery. The copy takes its place once whole: a
# copy cut short would otherwise pass for one.
wineprefix=$build/wineprefix
if [ ! -f "$wineprefix/system.reg" ]; then
  rm -rf "$wineprefix" "$wineprefix.partial"
  mkdir -p "$build"
  sh "$here/scripts/wineprefix-copy.sh" "$(dirname "$prefix")/wineprefix" "$wineprefix.partial"
  mv "$wineprefix.partial" "$wineprefix"
fi
cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DPB_WIN_PREFIX="$prefix" -DPB_WINEPREFIX="$wineprefix" -DPB_WINEPREFIX_CLEAN="$(dirname "$prefix")/wineprefix" \
  -DPB_WEBVIEW2_DIR="$webview2" \
  -DPB_BUILD_HOST=OFF -DPB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
cmake --build "$build" -j"$(nproc)"
# A test that fails is run once more before it counts as failed: on a loaded
# machine Wine now and then fails to start a program at all (it ends within
# a tenth of a second, before the program's first line). Both runs show in the
# log.
(cd "$build" && WINEPREFIX="$wineprefix" ctest -j"$(nproc)" --output-on-failure --repeat until-pass:2 "$@")
