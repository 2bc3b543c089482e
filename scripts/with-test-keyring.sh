#!/usr/bin/env bash
# Runs a command against a private, unlocked Secret Service on a private session bus, so that
# secret-store tests never touch a user's keyring. The bus and the keyring end with the command.
# The keyring is waited for up to ZANDREL_KEYRING_WAIT seconds (60 unless set).
set -euo pipefail
. "$(dirname "$0")/private-keyring.sh"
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
# An empty password never creates the collection, so a throwaway one is used.
(umask 077 && printf %s "zandrel-test-keyring" > "$XDG_RUNTIME_DIR/keyring-password")
status=0
private_keyring_run "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_RUNTIME_DIR/keyring-password" \
  "${ZANDREL_KEYRING_WAIT:-60}" "" "$@" || status=$?
exit "$status"
