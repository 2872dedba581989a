#!/usr/bin/env bash
# Builds the C and C++ libraries of the Windows build (OpenSSL, libcurl,
# libzip, GoogleTest, fmt, and the header-only nlohmann-json and cpp-httplib)
# with the mingw-w64 cross compiler, from Debian's source packages, into a
# cache folder outside the clone:
#   ${PB_WIN_CACHE:-~/.cache/pebblehorn-win}/<key>/prefix
# and a Wine prefix for the tests beside it (<key>/wineprefix). The key covers
# the source versions, the compiler and this script.
# A prefix that is complete is reused. Prints the prefix folder on stdout.
#
# Every checkout on the machine shares the cache: a run holds a lock on the
# key's folder while it looks at it or builds, and builds into a private
# folder beside it (<key>/.partial-*) that takes its place only once complete.
# A run that finds another building waits for it and uses what it built; what
# a killed run left half-built is removed and built again.
#
# Needs: the mingw-w64 cross compilers, wine, and a deb-src entry for the
# Debian archive (scripts/deps.sh --windows installs and adds them).
# PB_WIN_DEPS_STUB (tests of this script only): a program run in place of the
# builds, as `STUB libraries <prefix>` and `STUB wineprefix <folder>`; the key
# then covers this script alone.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache_root=${PB_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pebblehorn-win}
jobs=${PB_WIN_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
pkgs=(openssl curl libzip googletest fmtlib nlohmann-json3 cpp-httplib)

log() { echo "==> $*" >&2; }

stub=${PB_WIN_DEPS_STUB:-}

# The newest source version apt knows for each package: the cache key.
declare -A ver
key=""
if [ -z "$stub" ]; then
  for p in "${pkgs[@]}"; do
    v=$(apt-cache showsrc "$p" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1)
    [ -n "$v" ] || { echo "No source package $p: add a deb-src entry (scripts/deps.sh --windows)." >&2; exit 1; }
    ver[$p]=$v
    key+="$p=$v;"
  done
  # The compiler is part of the key too.
  key+=$(${host}-g++-posix -dumpversion)
else
  key="stub;"
fi
# And the recipe (this script).
key=$(printf '%s' "$key$(sha256sum <"$0")" | sha256sum | cut -c1-16)
dir=$cache_root/$key
prefix=$dir/prefix

complete() { [ -f "$prefix/.complete" ] && [ -f "$dir/wineprefix/system.reg" ]; }

# The lock on the key's folder (descriptor 9), held until this script ends.
# Programs that may outlive the script (Wine's server) are started without it.
mkdir -p "$dir"
exec 9<"$dir"
if ! flock -n 9; then
  log "Another run is building the Windows libraries in $dir: waiting for it to finish"
  flock 9
fi
if complete; then
  echo "$prefix"
  exit 0
fi

# A run killed before the end left its private folder: nobody builds in it now.
rm -rf "$dir"/.partial-*
work=$(mktemp -d "$dir/.partial-XXXXXX")
start=$(date +%s)

# The tests' own Wine prefix (a Windows user profile with its registry and
# credential store), made once beside the libraries.
make_wineprefix() { # folder
  log "making the Wine prefix"
  if [ -n "$stub" ]; then "$stub" wineprefix "$1" 9<&-; return; fi
  WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 9<&-
  WINEPREFIX="$1" wineserver -w 9<&-
}

if [ -f "$prefix/.complete" ]; then
  # Only the Wine prefix is missing.
  make_wineprefix "$work/wineprefix" || { echo "The Wine prefix could not be made." >&2; exit 1; }
  rm -rf "$dir/wineprefix"
  mv "$work/wineprefix" "$dir/wineprefix"
  rm -rf "$work"
  echo "$prefix"
  exit 0
fi

# The libraries are built into $into, from sources in $src.
into=$work/prefix
src=$work/src

# Fetches a package's sources. The archive may list a version whose files it
# no longer serves: then the next older version it has is taken.
fetch() {
  local p=$1 v
  for v in ${ver[$p]} $(apt-cache showsrc "$p" | sed -n 's/^Version: //p' | sort -Vr); do
    if (cd "$src" && apt-get source --download-only "$p=$v" >/dev/null 2>&1); then
      echo "$v"; return 0
    fi
    rm -f "$src/${p}_"*
  done
  echo "Could not fetch the sources of $p." >&2
  return 1
}
# Unpacks the upstream tarball of a fetched package into $src/<package>.
unpack() {
  local p=$1 tarball
  tarball=$(ls "$src/${p}_"*.orig.tar.* | grep -v '\.asc$' | head -1)
  mkdir -p "$src/$p"
  tar -xf "$tarball" -C "$src/$p" --strip-components=1
}

toolchain=$here/cmake/mingw-w64-x86_64.cmake
cmake_build() {
  local name=$1; shift
  log "building $name"
  cmake -S "$src/$name" -B "$src/$name/_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$into" -DCMAKE_PREFIX_PATH="$into" -DPB_WIN_PREFIX="$into" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$src/$name.log" 2>&1 || { tail -30 "$src/$name.log" >&2; exit 1; }
  cmake --build "$src/$name/_build" -j"$jobs" >>"$src/$name.log" 2>&1 || { tail -30 "$src/$name.log" >&2; exit 1; }
  cmake --install "$src/$name/_build" >>"$src/$name.log" 2>&1
}

# OPENSSLDIR is where OpenSSL looks for its configuration on the machine the
# program runs on: a folder only administrators can write to.
build_openssl() {
  log "building openssl"
  (cd "$src/openssl" &&
    ./Configure mingw64 --cross-compile-prefix=${host}- no-shared no-module no-tests \
      --prefix="$into" --libdir=lib --openssldir="C:/Program Files/Common Files/SSL" &&
    make -j"$jobs" build_libs && make install_dev) >"$src/openssl.log" 2>&1 || { tail -30 "$src/openssl.log" >&2; exit 1; }
}
# The libraries that do not need OpenSSL build beside it: much of a build is
# configure checks that keep one processor busy.
build_others() {
  cmake_build libzip -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_COMMONCRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  cmake_build googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake_build fmtlib -DFMT_TEST=OFF -DFMT_DOC=OFF
  cmake_build nlohmann-json3 -DJSON_BuildTests=OFF -DJSON_Install=ON
}
build_libraries() {
  mkdir -p "$src" "$into"
  local p got others_job
  for p in "${pkgs[@]}"; do
    got=$(fetch "$p")
    log "$p $got"
    echo "$p $got" >>"$work/versions.txt"
    unpack "$p"
  done
  build_others &
  others_job=$!
  build_openssl
  cmake_build curl -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$into" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DCURL_ZLIB=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON -DHTTP_ONLY=ON
  wait "$others_job" || { echo "A Windows library failed to build (see above)." >&2; exit 1; }

  # cpp-httplib is used header-only here, with its OpenSSL support.
  install -m644 "$src/cpp-httplib/httplib.h" "$into/include/httplib.h"
  cat >"$into/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$into
includedir=\${prefix}/include
Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header-only)
Version: ${ver[cpp-httplib]%%+*}
Requires: openssl
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT
Libs: -lws2_32 -lcrypt32
PC
}

make_wineprefix "$work/wineprefix" &
wine_job=$!
if [ -n "$stub" ]; then
  "$stub" libraries "$into" 9<&-
else
  build_libraries
fi
wait "$wine_job" || { echo "The Wine prefix could not be made." >&2; exit 1; }

# The prefix's own text files (pkg-config and CMake files) name the folder it
# was built in: they name its place in the cache instead.
{ grep -rlIF -- "$into" "$into" || true; } | while IFS= read -r f; do
  FROM="$into" TO="$prefix" perl -pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/g' "$f"
done
echo "built in $(( $(date +%s) - start )) s with $jobs jobs" >>"$work/versions.txt"
touch "$into/.complete"
rm -rf "$prefix" "$dir/wineprefix"
mv "$work/wineprefix" "$dir/wineprefix"
mv "$work/versions.txt" "$dir/versions.txt"
mv "$into" "$prefix"
rm -rf "$work"
log "Windows libraries built in $(( $(date +%s) - start )) s: $prefix"
echo "$prefix"
