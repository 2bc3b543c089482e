#!/usr/bin/env bash
# Builds the program (a release build in build/release, without tests or automation) and starts it
# together with the local stand-in service: the stand-in listens on the loopback origin compiled in
# as API_BASE_URL, the program trusts the stand-in's development CA through SSL_CERT_FILE, and the
# stand-in stops when the program exits. The demo account is printed at start (see
# standin/README.md). Without a Secret Service on the session bus, a private one keeps the
# sign-in under the run's data folder (scripts/with-run-keyring.sh). The provider keys that the
# stand-in's models name (apiKeyEnv) reach the stand-in only, never the program.
#
#   bash scripts/run.sh [PROGRAM ARGS...]
#   ZANDREL_API_BASE_URL=https://127.0.0.1:9443 bash scripts/run.sh
#       builds for another origin (the CMake cache variable API_BASE_URL), which later runs keep
set -euo pipefail
# The whole script is read before it runs: editing the file (a pull) while it waits for the
# program or the tests cannot change what the running copy does next.
main() {
here="$(cd "$(dirname "$0")/.." && pwd)"
say() { printf '== %s\n' "$*"; }

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: DISPLAY and WAYLAND_DISPLAY are unset, and the program's window needs one." >&2
  echo "Start this from a desktop session, over ssh -X, or under an X server (for example: xvfb-run -a bash scripts/run.sh)." >&2
  exit 1
fi

data="${ZANDREL_STANDIN_DIR:-$here/standin/.data}"
standin_wait="${ZANDREL_STANDIN_WAIT:-30}"

# Only the stand-in sees the provider keys that its models name (apiKeyEnv in its settings.json),
# its own settings (ZANDREL_DEMO_*, ZANDREL_STANDIN_*) and the tests' (ZANDREL_TEST_*): they are
# taken out of this script's environment here, so that neither the set-up, the build, the keyring
# nor the program and its web engine's processes get them, and handed to the stand-in alone.
key_names="$(node -e '
    const models = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).models;
    for (const m of Array.isArray(models) ? models : []) {
      if (typeof m?.apiKeyEnv === "string" && /^[A-Za-z_][A-Za-z0-9_]*$/.test(m.apiKeyEnv)) console.log(m.apiKeyEnv);
    }
  ' "$data/settings.json" 2>/dev/null || true)"
standin_only=()
for name in $key_names $(compgen -e | grep -E '^ZANDREL_(TEST|DEMO|STANDIN)_' || true); do
  if [ -n "${!name+set}" ]; then
    standin_only+=("$name=${!name}")
    unset "$name"
  fi
done

bash "$here/scripts/setup.sh" --run

build="$here/build/release"
cached_origin() { sed -n 's/^API_BASE_URL:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true; }
settings=()
if [ -n "${ZANDREL_API_BASE_URL:-}" ] && [ "$ZANDREL_API_BASE_URL" != "$(cached_origin)" ]; then
  say "building for the origin $ZANDREL_API_BASE_URL (everything is compiled again)"
  settings=(-DAPI_BASE_URL="$ZANDREL_API_BASE_URL")
fi
bash "$here/scripts/build.sh" --release "${settings[@]}"

program="$build/ZANDREL"
base="$(cached_origin)"
base="${base:-https://127.0.0.1:8787}"
hostport="${base#https://}"
host="${hostport%:*}"
port="${hostport##*:}"
[ "$port" = "$hostport" ] && port=443
keyring=(bash "$here/scripts/with-run-keyring.sh" "$data/keyring")
case "$host" in
  127.0.0.1 | localhost | "[::1]") ;;
  *) say "API_BASE_URL is $base, not a loopback origin: starting the program without the stand-in"
     exec "${keyring[@]}" "$program" "$@" ;;
esac
host="${host#[}"; host="${host%]}"

another_origin="build for another origin with: ZANDREL_API_BASE_URL=https://127.0.0.1:PORT bash scripts/run.sh"
# The stand-in cannot listen where another program already does.
if ! node -e '
    const s = require("net").createServer();
    s.once("error", (e) => process.exit(e.code === "EADDRINUSE" ? 1 : 0));
    s.listen(Number(process.argv[2]), process.argv[1], () => s.close(() => process.exit(0)));
  ' "$host" "$port"; then
  echo "Port $port on $host is already in use by another program, so the stand-in service cannot listen on $base." >&2
  echo "Stop that program (ss -ltnp 'sport = :$port' shows it), or $another_origin" >&2
  exit 1
fi

say "starting the stand-in service on $base"
# The values go through the subshell's own environment, never through a command line.
(
  for assignment in "${standin_only[@]}"; do export "$assignment"; done
  exec node "$here/standin/server.mjs" --host "$host" --port "$port" --data "$data"
) &
standin=$!
trap 'kill "$standin" 2>/dev/null || true; wait "$standin" 2>/dev/null || true' EXIT
# A stop by signal ends the script through its EXIT trap too (after the command it waits for).
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Wait until the stand-in answers over TLS (any HTTP status will do), each try and the whole wait
# with a time limit: a listener that never answers must not hold the run up.
deadline=$((SECONDS + standin_wait))
until [ -f "$data/ca.pem" ] && node -e '
    const [host, port, ca] = process.argv.slice(1);
    const req = require("https").get({ host, port, path: "/api/models", ca: require("fs").readFileSync(ca),
      headers: { "x-zandrel-client": "desktop" }, timeout: 2000 }, () => process.exit(0));
    req.on("timeout", () => req.destroy(new Error("timeout")));
    req.on("error", () => process.exit(1));
  ' "$host" "$port" "$data/ca.pem" 2>/dev/null; do
  if ! kill -0 "$standin" 2>/dev/null; then
    echo "The stand-in service stopped before it answered on $base (its messages are above)." >&2
    echo "If another program holds port $port, stop it, or $another_origin" >&2
    exit 1
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "The stand-in service did not answer over TLS on $base within $standin_wait s." >&2
    echo "If another program holds port $port, stop it, or $another_origin" >&2
    exit 1
  fi
  sleep 0.1
done

say "starting the program"
status=0
SSL_CERT_FILE="$data/ca.pem" "${keyring[@]}" "$program" "$@" || status=$?
exit "$status"
}
main "$@"
