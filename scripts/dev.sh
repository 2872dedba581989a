#!/usr/bin/env bash
# Pebblehorn's two set-up commands:
#   scripts/dev.sh run    install what is needed, build the launcher (the
#                         program, its page and the launch helper; no test
#                         program), start it
#   scripts/dev.sh test   install what is needed, build everything, run every test: the
#                         Linux build's, then the Windows build's under Wine
#                         (its libraries are built once per machine, beside
#                         the Linux build); PB_TEST_WINDOWS=0 leaves Windows out
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-run}
case "$what" in run|test) ;; *) echo "usage: scripts/dev.sh run|test" >&2; exit 2 ;; esac

step() { printf '\n==> %s\n' "$*" >&2; }

windows=0
[ "$what" = test ] && [ "${PB_TEST_WINDOWS:-1}" = 1 ] && windows=1
if ((windows)); then bash scripts/deps.sh --windows; else bash scripts/deps.sh; fi
logs=build/test-logs
mkdir -p "$logs"
if ((windows)); then
  # The Windows libraries (and the tests' Wine prefix) are made beside the
  # Linux build: much of their build is downloads and configure checks that
  # keep one processor busy. Reused when already built on this machine.
  step "Building the Windows libraries in the background ($logs/windows-deps.log)"
  setsid bash scripts/windows-deps.sh >"$logs/windows-deps.log" 2>&1 &
  win_deps_job=$!
  # A failed Linux build ends the script: the library build (its own process
  # group) ends with it.
  trap 'kill -- -"$win_deps_job" 2>/dev/null || true' EXIT
fi
step "Configuring the build (build/)"
# Line tables only (-g1): enough for backtraces, and a third less compile time.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null

if [ "$what" = run ]; then
  # Only what the launcher needs: the program with its page and the launch
  # helper compiled in, and the module of its web process. The tests are
  # built by `test`.
  if bash scripts/has-window.sh build; then
    step "Building the launcher (the long part on a fresh machine)"
    cmake --build build -j"$(nproc)" --target pebblehorn
    step "Starting Pebblehorn"
    # No desktop session (a server or CI shell): run the window under Xvfb.
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then exec xvfb-run -a build/pebblehorn; fi
    exec build/pebblehorn
  fi
  step "Building the command runner (this build has no desktop window)"
  cmake --build build -j"$(nproc)" --target pebblehorn-cmd
  echo "The desktop window is not built; starting the command runner (JSON lines on stdin)." >&2
  exec build/pebblehorn-cmd
fi

step "Building the launcher, the command runner and the tests (this is the long part on a fresh machine)"
cmake --build build -j"$(nproc)"

fe_status=0
fe_summary="front end: no tests"
if [ -f frontend/package.json ]; then
  step "Running the front-end unit tests (Vitest)"
  set +e
  (cd frontend && npm test --silent) 2>&1 | tee "$logs/vitest.log"
  fe_status=${PIPESTATUS[0]}
  set -e
  fe_summary="front end (Vitest): $(sed 's/\x1b\[[0-9;]*m//g' "$logs/vitest.log" | grep -E '^ +Tests +' | tail -n 1 | sed -E 's/^ +Tests +//')"
  [ "$fe_status" -eq 0 ] || fe_summary="$fe_summary  [FAILED]"
fi

step "Running the native, window and end-to-end tests (CTest)"
set +e
(cd build && ctest --output-on-failure -j"$(nproc)") 2>&1 | tee "$logs/ctest.log"
ct_status=${PIPESTATUS[0]}
set -e

win_status=0
: >"$logs/windows.log"
if ((windows)); then
  step "Building for Windows and running its tests under Wine (build-win/)"
  set +e
  if wait "$win_deps_job"; then
    bash scripts/windows-build.sh "$PWD/build-win" 2>&1 | tee "$logs/windows.log"
    win_status=${PIPESTATUS[0]}
  else
    win_status=1
    tail -n 30 "$logs/windows-deps.log" | tee "$logs/windows.log"
    echo "The Windows libraries could not be built (full log: $logs/windows-deps.log)." | tee -a "$logs/windows.log"
  fi
  set -e
fi

ct_summary() { # log
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$1" | tail -n 1 || true)
  echo "${line:-did not run to the end}"
  if grep -q 'The following tests FAILED:' "$1"; then
    echo "failed:"
    sed -n '/The following tests FAILED:/,$p' "$1" | tail -n +2 | grep -E '^\s+[0-9]+ - ' || true
  fi
}
step "Summary"
echo "$fe_summary"
echo "native (CTest): $(ct_summary "$logs/ctest.log")"
if ((windows)); then echo "Windows under Wine (CTest): $(ct_summary "$logs/windows.log")"; fi
echo "full logs: $logs/"
# One closing line over both runners.
fe_pass=$(echo "$fe_summary" | grep -oE '[0-9]+ passed' | grep -oE '[0-9]+' || echo 0)
fe_fail=$(echo "$fe_summary" | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+' || echo 0)
ct_pass=0 ct_fail=0
for log in "$logs/ctest.log" "$logs/windows.log"; do
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" 2>/dev/null | tail -n 1 || true)
  fail=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of.*/\1/'); fail=${fail:-0}
  all=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/'); all=${all:-0}
  ct_pass=$((ct_pass + all - fail)) ct_fail=$((ct_fail + fail))
done
echo "total: $((fe_pass + ct_pass)) passed, $((fe_fail + ct_fail)) failed"
[ "$fe_status" -eq 0 ] && [ "$ct_status" -eq 0 ] && [ "$win_status" -eq 0 ]
