#!/usr/bin/env bash
# Installs the Debian 12 packages Pebblehorn needs to build, run and test.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev nlohmann-json3-dev libzip-dev libssl-dev libfmt-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  xvfb xauth webkit2gtk-driver dbus dbus-x11 gnome-keyring curl openjdk-17-jre-headless openjdk-17-jdk-headless strace minisign zip unzip
  python3 fonts-dejavu-core openssl
)
# Node may come from another packager (whose nodejs already brings npm).
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "==> Installing Debian packages: ${missing[*]}" >&2
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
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
