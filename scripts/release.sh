#!/usr/bin/env bash
# Builds a release of the launcher, signs it with a minisign Ed25519 key
# (prehashed; the trusted comment names the version and the platform, so a
# signed package cannot be offered as another version) and writes the update
# server's answer for it.
# - linux-x86_64: the single-file program.
# - windows-x86_64: the installer (packaging/windows/installer.nsi), made by
#   the Windows cross build (scripts/windows-deps.sh's libraries, makensis)
#   around the stripped programs; their debug information goes beside the
#   release, in pebblehorn-V-windows-x86_64-debug/, for reading crash reports.
#   It carries the window, pebblehorn.exe: without the WebView2 SDK (fetched
#   by dotnet) there is no release.
#
# usage: scripts/release.sh --key SECRET_KEY_FILE --out DIR [--version V]
#                           [--url URL] [--notes TEXT] [--binary FILE]
#                           [--target pebblehorn|pebblehorn-cmd] [--build-dir DIR]
#                           [--platform linux-x86_64|windows-x86_64]
#
#   --key       a minisign secret key (a password, if it has one, is read by
#               minisign from standard input)
#   --out       where the package (pebblehorn-V-linux-x86_64, or
#               pebblehorn-V-windows-x86_64-setup.exe), its .minisig and
#               update.json go
#   --version   the release version (default: PB_APP_VERSION of CMakeLists.txt)
#   --url       the address the package will be served at (default: the file name)
#   --notes     release notes for update.json
#   --binary    sign this already built file (a program, or for Windows an
#               installer) instead of building
#   --target    what to build for Linux (default pebblehorn, the launcher)
#   --build-dir the release build folder (default build-release-V, or
#               build-release-win-V for Windows)
#   --platform  the package's platform (default linux-x86_64)
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "release.sh: $*" >&2; exit 2; }

key= out= version= url= notes= binary= target=pebblehorn build_dir= platform=linux-x86_64
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --version) version=${2:?}; shift 2 ;;
    --url) url=${2:?}; shift 2 ;;
    --notes) notes=${2?}; shift 2 ;;
    --binary) binary=${2:?}; shift 2 ;;
    --target) target=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --platform) platform=${2:?}; shift 2 ;;
    *) die "unknown option $1 (see the head of this script)" ;;
  esac
done
[ -n "$key" ] || die "--key is required"
[ -n "$out" ] || die "--out is required"
[ -r "$key" ] || die "cannot read the key $key"
command -v minisign >/dev/null || die "minisign is not installed (scripts/deps.sh installs it)"
if [ -z "$version" ]; then
  version=$(sed -nE 's/^set\(PB_APP_VERSION "([^"]+)".*/\1/p' CMakeLists.txt)
fi
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?$ ]] || die "not a version: $version"
case "$platform" in
  linux-x86_64) name="pebblehorn-$version-linux-x86_64" ;;
  windows-x86_64) name="pebblehorn-$version-windows-x86_64-setup.exe" ;;
  *) die "unknown platform $platform (linux-x86_64 or windows-x86_64)" ;;
esac

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
debug_dir=
if [ -z "$binary" ] && [ "$platform" = windows-x86_64 ]; then
  # The WebView2 SDK for the window: a player's installer without it would
  # carry the command runner in its place, which is no release.
  webview2=$(scripts/windows-webview2.sh) || die "the WebView2 SDK could not be fetched"
  [ -n "$webview2" ] || die "a Windows release needs the window (pebblehorn.exe), which needs the WebView2 SDK: install dotnet, which fetches it (scripts/windows-webview2.sh)"
  command -v makensis >/dev/null || die "makensis is not installed (scripts/deps.sh --windows installs it)"
  build_dir=${build_dir:-build-release-win-$version}
  prefix=$(scripts/windows-deps.sh)
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
        -DPB_WIN_PREFIX="$prefix" -DPB_WEBVIEW2_DIR="$webview2" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
        -DPB_APP_VERSION="$version" -DPB_BUILD_TESTS=OFF -DPB_BUILD_BENCH=OFF -DPB_BUILD_HOST=OFF >/dev/null
  cmake --build "$build_dir" --target pebblehorn-setup
  [ -f "$build_dir/pebblehorn.exe" ] || die "the build made no pebblehorn.exe: the installer would not carry the window"
  binary=$build_dir/pebblehorn-setup.exe
  debug_dir=$build_dir/debug
elif [ -z "$binary" ]; then
  build_dir=${build_dir:-build-release-$version}
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
        -DPB_APP_VERSION="$version" -DPB_BUILD_TESTS=OFF -DPB_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build_dir" --target "$target"
  binary=$(find "$build_dir" -maxdepth 2 -type f -name "$target" -perm -u+x | head -n 1)
  [ -n "$binary" ] || die "the build made no $target"
fi
[ -f "$binary" ] || die "no such file: $binary"

mkdir -p "$out"
package="$out/$name"
cp "$binary" "$package"
if [ -n "$debug_dir" ]; then
  rm -rf "$out/pebblehorn-$version-windows-x86_64-debug"
  cp -r "$debug_dir" "$out/pebblehorn-$version-windows-x86_64-debug"
fi
chmod 0755 "$package"
rm -f "$package.minisig"
minisign -S -s "$key" -m "$package" -x "$package.minisig" \
  -t "timestamp:$(date +%s) file:$name version:$version target:$platform" >/dev/null
signature=$(base64 -w0 "$package.minisig")

python3 - "$out/update.json" "$version" "${url:-$name}" "$signature" "$notes" "$platform" <<'PY'
import datetime, json, sys
path, version, url, signature, notes, platform = sys.argv[1:]
doc = {"version": version, "notes": notes,
       "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
       "platforms": {platform: {"url": url, "signature": signature}}}
with open(path, "w", encoding="utf-8") as f:
    json.dump(doc, f, indent=2)
PY
echo "$package"
