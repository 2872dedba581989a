#!/usr/bin/env bash
# Pebblehorn's two set-up commands:
#   scripts/dev.sh run    install what is needed, build, start the launcher
#   scripts/dev.sh test   install what is needed, build, run every test
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-run}
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
case "$what" in
  run)
    if [ -x build/pebblehorn ]; then
      # No desktop session (a server or CI shell): run the window under Xvfb.
      if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then exec xvfb-run -a build/pebblehorn; fi
      exec build/pebblehorn
    fi
    echo "The desktop window is not built yet; starting the command runner (JSON lines on stdin)." >&2
    exec build/pebblehorn-cmd ;;
  test)
    [ -f frontend/package.json ] && (cd frontend && npm test --silent)
    cd build && ctest --output-on-failure -j"$(nproc)" ;;
  *) echo "usage: scripts/dev.sh run|test" >&2; exit 2 ;;
esac
