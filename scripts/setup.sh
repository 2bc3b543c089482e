#!/usr/bin/env bash
# Installs every Debian and npm package that the build and the tests need; with --run, only what
# building and running the program needs. Says what it installs; a failure of apt-get or npm ci
# stops with the tool's own message and a one-line hint.
# Safe to run again: only missing Debian packages are installed, and npm ci runs only when a
# lock file is newer than what is installed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

# What building and running the program needs (bash scripts/setup.sh --run, used by run.sh): the
# compiler and libraries, and a private Secret Service for machines without a desktop keyring.
packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libcurl4-openssl-dev libssl-dev libre2-dev libicu-dev libbrotli-dev nlohmann-json3-dev
  dbus gnome-keyring libglib2.0-bin openssl ca-certificates
)
# What the tests and benchmarks need besides.
if [ "${1:-}" != --run ]; then
  packages+=(
    git patch libgtest-dev libgmock-dev
    xvfb xauth xdotool webkit2gtk-driver dbus-x11 libsecret-tools chromium ripgrep python3
  )
fi

fail() {  # fail WHAT HINT: the tool has printed its own message above
  echo "setup: $1 failed (its messages are above)." >&2
  echo "hint: $2" >&2
  exit 1
}

# One query for all of them: a second run with everything installed takes well under a second.
# dpkg-query exits 1 when any package is unknown or not installed: that is the answer we ask for,
# not a failure, so its status is not looked at; what it prints is.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)"
installed="$(sed -n 's/ install ok installed$//p' <<<"$installed")"
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
      echo "setup: these Debian packages are missing: ${missing[*]}" >&2
      echo "hint: sudo is not installed; as root run: apt-get install --no-install-recommends ${missing[*]}" >&2
      exit 1
    }
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  echo "== installing Debian packages: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq ||
    fail "apt-get update" "check the network and /etc/apt/sources.list, then run this command again"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    fail "apt-get install" "install them by hand (apt-get install --no-install-recommends ${missing[*]}) and run this command again"
fi

npm_install() {  # npm_install FOLDER WHAT
  local dir="$here/$1"
  [ -f "$dir/package-lock.json" ] || return 0
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "== installing $2 npm packages (npm ci in $1/)"
    (cd "$dir" && npm ci --no-audit --no-fund --update-notifier=false) ||
      fail "npm ci in $1/" "check the network and the npm registry, delete $1/node_modules and run this command again"
  fi
}
npm_install ui "the front end's"
npm_install standin "the stand-in's"
