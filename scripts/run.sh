#!/usr/bin/env bash
# Builds the program and starts it together with the local stand-in service: the stand-in
# listens on the loopback origin compiled in as API_BASE_URL, the program trusts the stand-in's
# development CA through SSL_CERT_FILE, and the stand-in stops when the program exits.
# The demo account is printed at start (see standin/README.md).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"

program="$here/build/native/ZANDREL"
base="$(sed -n 's/^API_BASE_URL:STRING=//p' "$here/build/native/CMakeCache.txt")"
base="${base:-https://127.0.0.1:8787}"
hostport="${base#https://}"
host="${hostport%:*}"
port="${hostport##*:}"
[ "$port" = "$hostport" ] && port=443
case "$host" in
  127.0.0.1 | localhost | "[::1]") ;;
  *) echo "API_BASE_URL is $base, not a loopback origin: starting the program without the stand-in"
     exec "$program" "$@" ;;
esac
host="${host#[}"; host="${host%]}"

data="${ZANDREL_STANDIN_DIR:-$here/standin/.data}"
node "$here/standin/server.mjs" --host "$host" --port "$port" --data "$data" &
standin=$!
trap 'kill "$standin" 2>/dev/null || true; wait "$standin" 2>/dev/null || true' EXIT

# Wait until the stand-in answers over TLS (any HTTP status will do).
for _ in $(seq 1 100); do
  kill -0 "$standin" 2>/dev/null || { echo "the stand-in service did not start" >&2; exit 1; }
  if [ -f "$data/ca.pem" ] && node -e '
      const [host, port, ca] = process.argv.slice(1);
      require("https").get({ host, port, path: "/api/models", ca: require("fs").readFileSync(ca),
        headers: { "x-zandrel-client": "desktop" } }, () => process.exit(0)).on("error", () => process.exit(1));
    ' "$host" "$port" "$data/ca.pem" 2>/dev/null; then
    break
  fi
  sleep 0.1
done

status=0
SSL_CERT_FILE="$data/ca.pem" "$program" "$@" || status=$?
exit "$status"
