#!/bin/sh
# Runs a Windows test program under Wine in a fresh copy of a Wine prefix,
# removed afterwards: each installer test starts as a user with nothing
# installed, and what it installs goes with the copy. Windows are made by
# Wine's windowless ("null") graphics driver, so no display is needed, and
# Wine's menu builder is off, so a Start menu shortcut adds nothing to this
# machine's own menus.
# A listing of the tests runs in the build's own prefix.
#
# The copy has a small drive X: for the tests of a full disk: a memory file
# system (tmpfs, 128 MiB) mounted in a mount namespace of the test's own (as
# root, or in a user namespace where the system gives an ordinary user one),
# so Wine and all it starts see it and it goes with them. The test finds it
# in PB_TEST_SMALL_DRIVE; where no namespace can be made, that is empty and
# those tests skip.
#
# usage: fresh_prefix.sh <prefix to copy> <build's prefix> <program.exe> [arguments...]
set -eu
clean=$1
shared=$2
shift 2
case " $* " in
  *" --gtest_list_tests "*) exec env WINEPREFIX="$shared" WINEDEBUG=-all wine "$@" ;;
esac
# Beside the prefix it copies: on its file system, where the copy can link
# to Wine's own files (scripts/wineprefix-copy.sh).
fresh=$(mktemp -d "$(dirname "$clean")/fresh-prefix.XXXXXX")
cleanup() {
  WINEPREFIX="$fresh" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$fresh"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
sh "$(dirname "$0")/../../scripts/wineprefix-copy.sh" "$clean" "$fresh"
printf '\n[Software\\\\Wine\\\\Drivers] 1700000000\n"Graphics"="null"\n' >>"$fresh/user.reg"
small=$fresh/small-drive
mkdir "$small"
ln -s "$small" "$fresh/dosdevices/x:"
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  space="unshare -m --propagation private"
elif unshare -Ucm true 2>/dev/null; then
  space="unshare -Ucm --propagation private"
else
  space=""
fi
status=0
WINEPREFIX="$fresh" WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d PB_TEST_SMALL_DRIVE= \
  $space sh -c '
    if [ -n "$0" ] && mount -t tmpfs -o size=128m,mode=0755 pbtest "$1"; then
      export PB_TEST_SMALL_DRIVE=X:
    fi
    shift
    exec wine "$@"' "$space" "$small" "$@" </dev/null || status=$?
exit "$status"
