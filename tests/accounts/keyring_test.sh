#!/bin/sh
# Runs the Keyring tests against a gnome-keyring of their own: a private D-Bus
# session and a temporary HOME, so the developer's keyring is never touched.
# Exit 77 (skipped) when the tools are not installed.
set -eu
bin="$1"
command -v dbus-run-session >/dev/null 2>&1 || { echo "dbus-run-session not installed"; exit 77; }
command -v gnome-keyring-daemon >/dev/null 2>&1 || { echo "gnome-keyring-daemon not installed"; exit 77; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
       XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" PB_KEYRING_TEST=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
dbus-run-session -- sh -c '
  printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  gnome-keyring-daemon --start --components=secrets >/dev/null
  exec "$0" --gtest_filter="Keyring*"' "$bin"
