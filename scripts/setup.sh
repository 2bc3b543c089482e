#!/usr/bin/env bash
# Installs every Debian and npm package that the build and the tests need; with --run, only what
# building and running the program needs.
# Safe to run again: apt-get skips what is installed, npm ci restores the lock file.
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

# One query for all of them: a second run with everything installed takes well under a second.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | sed -n 's/ install ok installed$//p')"
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  echo "== installing Debian packages: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f "$here/ui/package-lock.json" ]; then
  if [ ! -d "$here/ui/node_modules" ] || [ "$here/ui/package-lock.json" -nt "$here/ui/node_modules/.package-lock.json" ]; then
    echo "== installing the front end's npm packages (npm ci, about 30 s)"
    (cd "$here/ui" && npm ci --no-audit --no-fund --update-notifier=false)
  fi
fi
if [ -f "$here/standin/package-lock.json" ]; then
  if [ ! -d "$here/standin/node_modules" ] || [ "$here/standin/package-lock.json" -nt "$here/standin/node_modules/.package-lock.json" ]; then
    echo "== installing the stand-in's npm packages (npm ci)"
    (cd "$here/standin" && npm ci --no-audit --no-fund --update-notifier=false)
  fi
fi
