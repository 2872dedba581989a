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
# Needs: the mingw-w64 cross compilers, wine, and a deb-src entry for the
# Debian archive (scripts/deps.sh --windows installs and adds them).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache_root=${PB_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pebblehorn-win}
jobs=${PB_WIN_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
pkgs=(openssl curl libzip googletest fmtlib nlohmann-json3 cpp-httplib)

log() { echo "==> $*" >&2; }

# The newest source version apt knows for each package: the cache key.
declare -A ver
key=""
for p in "${pkgs[@]}"; do
  v=$(apt-cache showsrc "$p" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1)
  [ -n "$v" ] || { echo "No source package $p: add a deb-src entry (scripts/deps.sh --windows)." >&2; exit 1; }
  ver[$p]=$v
  key+="$p=$v;"
done
# The recipe (this script) and the compiler are part of the key too.
key=$(printf '%s' "$key$(${host}-g++-posix -dumpversion)$(sha256sum <"$0")" | sha256sum | cut -c1-16)
dir=$cache_root/$key
prefix=$dir/prefix

# The tests' own Wine prefix (a Windows user profile with its registry and
# credential store), made once beside the libraries.
make_wineprefix() {
  [ -f "$dir/wineprefix/system.reg" ] && return 0
  log "making the Wine prefix $dir/wineprefix"
  mkdir -p "$dir"
  WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
  WINEPREFIX="$dir/wineprefix" wineserver -w
}

if [ -f "$prefix/.complete" ]; then
  make_wineprefix
  echo "$prefix"
  exit 0
fi

src=$dir/src
rm -rf "$src" "$prefix"
mkdir -p "$src" "$prefix"
start=$(date +%s)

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
for p in "${pkgs[@]}"; do
  got=$(fetch "$p")
  log "$p $got"
  echo "$p $got" >>"$dir/versions.txt"
  unpack "$p"
done

toolchain=$here/cmake/mingw-w64-x86_64.cmake
cmake_build() {
  local name=$1; shift
  log "building $name"
  cmake -S "$src/$name" -B "$src/$name/_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DPB_WIN_PREFIX="$prefix" \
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
      --prefix="$prefix" --libdir=lib --openssldir="C:/Program Files/Common Files/SSL" &&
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
make_wineprefix &
wine_job=$!
build_others &
others_job=$!
build_openssl
cmake_build curl -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DCURL_ZLIB=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON -DHTTP_ONLY=ON
wait "$others_job" || { echo "A Windows library failed to build (see above)." >&2; exit 1; }
wait "$wine_job" || { echo "The Wine prefix could not be made." >&2; exit 1; }

# cpp-httplib is used header-only here, with its OpenSSL support.
install -m644 "$src/cpp-httplib/httplib.h" "$prefix/include/httplib.h"
cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include
Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header-only)
Version: ${ver[cpp-httplib]%%+*}
Requires: openssl
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT
Libs: -lws2_32 -lcrypt32
PC

echo "built in $(( $(date +%s) - start )) s with $jobs jobs" >>"$dir/versions.txt"
log "Windows libraries built in $(( $(date +%s) - start )) s: $prefix"
rm -rf "$src"
touch "$prefix/.complete"
echo "$prefix"
