#!/usr/bin/env bash
# Installs the Debian 12 packages Pebblehorn needs to build, run and test.
#   scripts/deps.sh            the Linux build
#   scripts/deps.sh --windows  also the Windows cross build: the mingw-w64
#                              compilers, Wine, NSIS (the installer), and a
#                              deb-src entry so that scripts/windows-deps.sh
#                              can fetch Debian's sources
set -euo pipefail
windows=0
[ "${1:-}" = --windows ] && windows=1
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
pkgs=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev nlohmann-json3-dev libzip-dev libssl-dev libfmt-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  xvfb xauth webkit2gtk-driver openbox xdotool x11-utils x11-apps dbus dbus-x11 gnome-keyring curl openjdk-17-jre-headless openjdk-17-jdk-headless strace minisign zip unzip
  python3 fonts-dejavu-core openssl
  btrfs-progs bindfs
)
((windows)) && pkgs+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 nsis dpkg-dev perl make)
# Node may come from another packager (whose nodejs already brings npm).
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "==> Installing Debian packages: ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The Windows libraries are built from Debian's own source packages: the
# archive this machine installs from is asked for sources too.
if ((windows)) && [ -z "$(apt-cache showsrc openssl 2>/dev/null | head -1)" ]; then
  echo "==> Adding deb-src entries for the Debian archive" >&2
  list=/etc/apt/sources.list.d/pebblehorn-deb-src.sources
  {
    # deb822 files: every "Types: deb" stanza of a Debian archive, as deb-src.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$list" ] || continue
      awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[ \t]*deb([ \t]|\n|$)/ && /debian\.org/ {sub(/Types:[ \t]*deb/, "Types: deb-src"); print}' "$f"
    done
  } | $SUDO tee "$list" >/dev/null
  # One-line lists: "deb URI suite ..." becomes "deb-src URI suite ...".
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -E '^deb[[:space:]]' "$f" | grep 'debian\.org' | sed -E 's/^deb[[:space:]]/deb-src /' || true
  done | $SUDO tee /etc/apt/sources.list.d/pebblehorn-deb-src.list >/dev/null
  $SUDO apt-get update -qq
fi
if [ -f frontend/package.json ]; then
  # The front-end tool chain (Vite 7, Vitest 4) needs Node.js 20 or newer.
  node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
  if [ "$node_major" -lt 20 ]; then
    echo "Node.js 20 or newer is needed to build the front end (found: $(node --version 2>/dev/null || echo none))." >&2
    exit 1
  fi
  if ! { [ -d frontend/node_modules ] && [ frontend/node_modules -nt frontend/package-lock.json ]; }; then
    echo "==> Installing the front-end modules (npm ci)" >&2
    (cd frontend && npm ci --no-audit --no-fund)
  fi
fi
