#!/usr/bin/env bash
# Runs a command with a Secret Service for the program's secret store.
#
#   scripts/with-run-keyring.sh KEYRING_DIR COMMAND [ARG...]
#
# When the session bus has a Secret Service (a desktop keyring), running or started by D-Bus when
# first asked for (org.freedesktop.secrets among the bus's activatable names), the command uses it
# and this script only runs it. Otherwise (no session bus at all, or a bus without
# org.freedesktop.secrets, running or activatable: a server, a container, an X session without a
# desktop keyring) the command runs on a private session bus with a gnome-keyring of its own,
# which keeps its keyring file in KEYRING_DIR so that a session kept by "Keep me signed in" is
# still there at the next run. The private bus and keyring end with the command; one line on
# standard error says that they are in use. A keyring that cannot be unlocked within
# ZANDREL_KEYRING_WAIT seconds (10 unless set) ends the run with a message.
set -euo pipefail
. "$(dirname "$0")/private-keyring.sh"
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
# The bus daemon's answer to METHOD [ARG...], empty when it gives none within 10 s.
bus_answer() {
  DBUS_SESSION_BUS_ADDRESS="$address" timeout 10 gdbus call --session --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method "org.freedesktop.DBus.$1" "${@:2}" 2>/dev/null || true
}
# A Secret Service that runs now, or one that D-Bus starts when first asked for.
if [ -n "$address" ] &&
   { [ "$(bus_answer NameHasOwner org.freedesktop.secrets)" = "(true,)" ] ||
     [[ "$(bus_answer ListActivatableNames)" == *"'org.freedesktop.secrets'"* ]]; }; then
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
status=0
private_keyring_run "$keyring" "$runtime" "$keyring/password" "${ZANDREL_KEYRING_WAIT:-10}" \
  "; removing that folder starts a new one (sign in again then)" "$@" || status=$?
exit "$status"
