#!/usr/bin/env bash
# Runs a command against a private, unlocked Secret Service on a private session bus, so that
# secret-store tests never touch a user's keyring. The bus and the keyring end with the command.
set -euo pipefail
if [ -n "${ZANDREL_TEST_HOME:-}" ]; then
  home="$ZANDREL_TEST_HOME"
else
  home="$(mktemp -d "${TMPDIR:-/tmp}/zandrel-keyring-XXXXXX")"
  trap 'rm -rf "$home"' EXIT
fi
# A stop by signal ends the script through its EXIT trap too (after the command it waits for).
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/.runtime" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# gnome-keyring-daemon returns before its collection exists and is unlocked: wait for both.
# An empty password never creates the collection, so a throwaway one is used.
status=0
dbus-run-session -- sh -c '
  printf %s "zandrel-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90
  i=0
  until [ -f "$XDG_DATA_HOME/keyrings/login.keyring" ] &&
        gdbus call --session --dest org.freedesktop.secrets \
          --object-path /org/freedesktop/secrets/collection/login \
          --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked \
          2>/dev/null | grep -q "<false>"; do
    i=$((i+1)); [ $i -gt 200 ] && { echo "keyring not ready after 10 s" >&2; exit 91; }
    sleep 0.05
  done
  exec "$@"' sh "$@" || status=$?
exit "$status"
