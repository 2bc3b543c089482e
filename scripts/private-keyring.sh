# Sourced by with-run-keyring.sh and with-test-keyring.sh: a private session bus with a
# gnome-keyring of its own, started and waited for, around a command.
#
#   private_keyring_run DATA_HOME RUNTIME_DIR PASSWORD_FILE WAIT_S HINT COMMAND [ARG...]
#
# The bus and the keyring daemon get DATA_HOME and RUNTIME_DIR as XDG_DATA_HOME and
# XDG_RUNTIME_DIR (the keyring file lives in DATA_HOME/keyrings; a daemon that D-Bus starts on
# demand uses the same files); the command gets the caller's folders back. The keyring is unlocked
# with the password in PASSWORD_FILE. A keyring whose login collection is not there and unlocked
# within WAIT_S seconds ends the run with status 91 and a message that ends with HINT; a daemon
# that does not start, with 90. The bus and the daemon end with the command, whose status is
# answered.
private_keyring_run() {
  local data="$1" runtime="$2" password="$3" wait_s="$4" hint="$5"
  shift 5
  ZANDREL_OUTER_DATA_HOME="${XDG_DATA_HOME-unset}" ZANDREL_OUTER_RUNTIME_DIR="${XDG_RUNTIME_DIR-unset}" \
  ZANDREL_KEYRING_PASSWORD_FILE="$password" ZANDREL_KEYRING_WAIT_S="$wait_s" ZANDREL_KEYRING_HINT="$hint" \
  XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$runtime" dbus-run-session -- sh -c '
    gnome-keyring-daemon --unlock --components=secrets < "$ZANDREL_KEYRING_PASSWORD_FILE" >/dev/null || exit 90
    # The daemon answers before its collection exists and is unlocked: wait for both.
    deadline=$(( $(date +%s) + ZANDREL_KEYRING_WAIT_S ))
    until [ -f "$XDG_DATA_HOME/keyrings/login.keyring" ] &&
          gdbus call --session --dest org.freedesktop.secrets \
            --object-path /org/freedesktop/secrets/collection/login \
            --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked \
            2>/dev/null | grep -q "<false>"; do
      if [ "$(date +%s)" -ge "$deadline" ]; then
        echo "the private keyring in $XDG_DATA_HOME could not be unlocked within $ZANDREL_KEYRING_WAIT_S s$ZANDREL_KEYRING_HINT" >&2
        exit 91
      fi
      sleep 0.05
    done
    if [ "$ZANDREL_OUTER_DATA_HOME" = unset ]; then unset XDG_DATA_HOME; else export XDG_DATA_HOME="$ZANDREL_OUTER_DATA_HOME"; fi
    if [ "$ZANDREL_OUTER_RUNTIME_DIR" = unset ]; then unset XDG_RUNTIME_DIR; else export XDG_RUNTIME_DIR="$ZANDREL_OUTER_RUNTIME_DIR"; fi
    unset ZANDREL_OUTER_DATA_HOME ZANDREL_OUTER_RUNTIME_DIR ZANDREL_KEYRING_PASSWORD_FILE ZANDREL_KEYRING_WAIT_S \
      ZANDREL_KEYRING_HINT deadline
    exec "$@"' sh "$@"
}
