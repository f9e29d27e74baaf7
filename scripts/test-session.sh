#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own unlocked
# gnome-keyring (a real Secret Service) and a throw-away HOME, so tests never
# touch the user's settings or keychain.
set -euo pipefail
if [[ -z "${CORVANE_TEST_SESSION:-}" ]]; then
  exec env CORVANE_TEST_SESSION=1 dbus-run-session -- "$0" "$@"
fi
tmp=$(mktemp -d /tmp/corvane-test-home.XXXXXX)
trap 'if [[ -n "${GNOME_KEYRING_PID:-}" ]]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi; rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
       XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_DATA_HOME/keyrings"
printf login > "$XDG_DATA_HOME/keyrings/default"
# The password creates and unlocks the login keyring, made the default one.
eval "$(printf 'corvane-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL="${GNOME_KEYRING_CONTROL:-}" GNOME_KEYRING_PID="${GNOME_KEYRING_PID:-}"
"$@"
