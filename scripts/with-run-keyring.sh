#!/usr/bin/env bash
# Runs a command with a Secret Service for the program's secret store.
#
#   scripts/with-run-keyring.sh KEYRING_DIR COMMAND [ARG...]
#
# When the session bus has a Secret Service (a desktop keyring), the command uses it and this
# script only runs it. Otherwise (no session bus at all, or a bus without org.freedesktop.secrets:
# a server, a container, an X session without a desktop keyring) the command runs on a private
# session bus with a gnome-keyring of its own, which keeps its keyring file in KEYRING_DIR so that
# a session kept by "Keep me signed in" is still there at the next run. The private bus and keyring
# end with the command; one line on standard error says that they are in use. A keyring that
# cannot be unlocked within ZANDREL_KEYRING_WAIT seconds (10 unless set) ends the run with a message.
set -euo pipefail
[ "$#" -ge 2 ] || { echo "usage: $0 KEYRING_DIR COMMAND [ARG...]" >&2; exit 2; }
keyring="$1"
shift

# The session bus, when there is one: DBUS_SESSION_BUS_ADDRESS or the usual per-user socket.
# Never let GLib start a bus of its own here (it would try dbus-launch on an X display).
address="${DBUS_SESSION_BUS_ADDRESS:-}"
if [ -z "$address" ]; then
  socket="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus"
  [ -S "$socket" ] && address="unix:path=$socket"
fi
if [ -n "$address" ] &&
   DBUS_SESSION_BUS_ADDRESS="$address" timeout 10 gdbus call --session --dest org.freedesktop.DBus \
     --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets \
     2>/dev/null | grep -q true; then
  # The command finds the same bus, also where only the per-user socket told of it.
  export DBUS_SESSION_BUS_ADDRESS="$address"
  exec "$@"
fi

for tool in dbus-run-session gnome-keyring-daemon gdbus; do
  command -v "$tool" >/dev/null || {
    echo "no Secret Service on the session bus, and $tool is missing to start one (bash scripts/setup.sh installs it)" >&2
    exit 1
  }
done

mkdir -p "$keyring"
chmod 700 "$keyring"
keyring="$(cd "$keyring" && pwd)"
# The keyring file is encrypted with a password made at the first run and kept beside it,
# readable by the owner only.
if [ ! -s "$keyring/password" ]; then
  (umask 077 && head -c 24 /dev/urandom | base64 > "$keyring/password")
fi
# The daemon's control socket lives in a short private folder (socket paths are limited in length).
runtime="$(mktemp -d "${TMPDIR:-/tmp}/zandrel-keyring-run-XXXXXX")"
trap 'rm -rf "$runtime"' EXIT
# A stop by signal ends the script through its EXIT trap too (after the command it waits for).
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

echo "No Secret Service on the session bus: using a private one for this run, its keyring kept in $keyring" >&2
# The bus itself gets the keyring's folders, so that a keyring daemon that D-Bus starts on demand
# uses the same files; the command gets the caller's folders back.
status=0
ZANDREL_OUTER_DATA_HOME="${XDG_DATA_HOME-unset}" ZANDREL_OUTER_RUNTIME_DIR="${XDG_RUNTIME_DIR-unset}" \
XDG_DATA_HOME="$keyring" XDG_RUNTIME_DIR="$runtime" dbus-run-session -- sh -c '
  gnome-keyring-daemon --unlock --components=secrets < "$XDG_DATA_HOME/password" >/dev/null || exit 90
  # The daemon answers before its collection exists and is unlocked: wait for both.
  wait_s="${ZANDREL_KEYRING_WAIT:-10}"
  deadline=$(( $(date +%s) + wait_s ))
  until [ -f "$XDG_DATA_HOME/keyrings/login.keyring" ] &&
        gdbus call --session --dest org.freedesktop.secrets \
          --object-path /org/freedesktop/secrets/collection/login \
          --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked \
          2>/dev/null | grep -q "<false>"; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "the private keyring in $XDG_DATA_HOME could not be unlocked within $wait_s s; removing that folder starts a new one (sign in again then)" >&2
      exit 91
    fi
    sleep 0.05
  done
  if [ "$ZANDREL_OUTER_DATA_HOME" = unset ]; then unset XDG_DATA_HOME; else export XDG_DATA_HOME="$ZANDREL_OUTER_DATA_HOME"; fi
  if [ "$ZANDREL_OUTER_RUNTIME_DIR" = unset ]; then unset XDG_RUNTIME_DIR; else export XDG_RUNTIME_DIR="$ZANDREL_OUTER_RUNTIME_DIR"; fi
  unset ZANDREL_OUTER_DATA_HOME ZANDREL_OUTER_RUNTIME_DIR wait_s deadline
  exec "$@"' sh "$@" || status=$?
exit "$status"
