#!/usr/bin/env bash
# Fetches the WebView2 SDK (the NuGet package Microsoft.Web.WebView2, pinned
# below) that the Windows window, pebblehorn.exe, is built with, into the
# Windows library cache:
#   ${PB_WIN_CACHE:-~/.cache/pebblehorn-win}/webview2-<version>/package
# It is restored by the ordinary `dotnet restore` of a throwaway project that
# references the package, into a package folder of its own, and reused once
# complete. Prints the package folder on stdout.
#
# Without dotnet nothing is fetched: one line on stderr says that the window
# is left out, nothing is printed, and the exit code is 0, so the rest of the
# Windows build goes on. A failed restore exits non-zero.
set -euo pipefail

version=1.0.4314.35
package=Microsoft.Web.WebView2
cache_root=${PB_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pebblehorn-win}
dir=$cache_root/webview2-$version
out=$dir/package

if [ -f "$dir/.complete" ]; then
  echo "$out"
  exit 0
fi
if ! command -v dotnet >/dev/null 2>&1; then
  echo "pebblehorn.exe (the Windows window) is left out: dotnet, which fetches the WebView2 SDK from NuGet, is not installed." >&2
  exit 0
fi

mkdir -p "$dir"
# One fetch at a time per cache: a second build waits for the first.
exec 9>"$dir/.lock"
flock 9
if [ -f "$dir/.complete" ]; then
  echo "$out"
  exit 0
fi

export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The project targets the installed SDK's own framework, whose reference pack
# comes with the SDK: the restore fetches the one package and nothing else.
framework="net$(dotnet --version | cut -d. -f1).0"
cat >"$work/webview2-sdk.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>$framework</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="$package" Version="$version" />
  </ItemGroup>
</Project>
EOF
echo "==> fetching $package $version (dotnet restore)" >&2
rm -rf "$dir/nuget" "$out"
NUGET_PACKAGES="$dir/nuget" dotnet restore "$work/webview2-sdk.csproj" >"$work/restore.log" 2>&1 || {
  cat "$work/restore.log" >&2
  echo "The WebView2 SDK could not be restored." >&2
  exit 1
}
got=$dir/nuget/$(echo "$package" | tr 'A-Z' 'a-z')/$version
for f in build/native/include/WebView2.h build/native/x64/WebView2Loader.dll; do
  [ -f "$got/$f" ] || { echo "The restored package has no $f." >&2; exit 1; }
done
# Only what the build reads is kept: the headers, the x64 loader and the
# package's licence texts.
mkdir -p "$out/x64"
cp -r "$got/build/native/include" "$out/include"
cp "$got/build/native/x64/WebView2Loader.dll" "$out/x64/"
cp "$got"/*.txt "$out/" 2>/dev/null || true
rm -rf "$dir/nuget"
touch "$dir/.complete"
echo "$out"
