#!/usr/bin/env bash
# Builds Pebblehorn for 64-bit Windows (cross build with mingw-w64) and runs
# its tests under Wine: scripts/windows-build.sh [build folder] [ctest args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-win}
shift || true
prefix=$("$here/scripts/windows-deps.sh")
cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DPB_WIN_PREFIX="$prefix" -DPB_WINEPREFIX="$(dirname "$prefix")/wineprefix" \
  -DPB_BUILD_HOST=OFF -DPB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && WINEPREFIX="$(dirname "$prefix")/wineprefix" ctest -j"$(nproc)" --output-on-failure "$@")
