#!/usr/bin/env bash
# Builds the front end into dist/ (only when its sources changed), then the native side.
#
#   bash scripts/build.sh            the test build in build/native: the program with WebDriver
#                                    automation, the unit tests, the headless driver and the
#                                    benchmarks, for the test origin https://127.0.0.1:8797
#   bash scripts/build.sh --release  the program alone in build/release, a release build without
#                                    tests, benchmarks, driver or automation (what run.sh starts)
#
# Further arguments are CMake cache settings for the configure step (e.g. -DAPI_BASE_URL=...).
# ZANDREL_WERROR=1 turns compiler warnings into errors (CI's build).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

kind=test
if [ "${1:-}" = "--release" ]; then kind=release; shift; fi

say() { printf '== %s\n' "$*"; }

# The front end: rebuilt when a file of ui/ (outside node_modules) is newer than the built page.
stamp="$here/dist/index.html"
changed=""
if [ ! -f "$stamp" ]; then
  changed="not built yet"
else
  newer="$(find "$here/ui" \( -name node_modules -o -name test-results \) -prune -o -type f -newer "$stamp" -print -quit)"
  [ -n "$newer" ] && changed="${newer#"$here"/} changed"
fi
if [ -n "$changed" ]; then
  say "building the front end into dist/ ($changed; about 10 s)"
  (cd "$here/ui" && npm run --silent build -- --logLevel warn)
fi

if [ "$kind" = release ]; then
  build="$here/build/release"
  settings=(-DCMAKE_BUILD_TYPE=Release -DZANDREL_TESTS=OFF -DZANDREL_AUTOMATION=OFF)
else
  build="$here/build/native"
  settings=(-DCMAKE_BUILD_TYPE="${ZANDREL_BUILD_TYPE:-RelWithDebInfo}" -DZANDREL_TESTS=ON -DZANDREL_AUTOMATION=ON
            -DAPI_BASE_URL="${ZANDREL_TEST_API_BASE_URL:-https://127.0.0.1:8797}")
fi
werror=OFF
[ "${ZANDREL_WERROR:-0}" = 1 ] && werror=ON
settings+=(-DZANDREL_WERROR="$werror")

# Configure once; later runs leave it to ninja, which configures again when a CMake file changes.
# Settings given as arguments, another warning mode, or another test origin configure again.
origin_changed=false
if [ "$kind" = test ] && [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qxF "API_BASE_URL:STRING=${ZANDREL_TEST_API_BASE_URL:-https://127.0.0.1:8797}" "$build/CMakeCache.txt"; then
  origin_changed=true
fi
if [ ! -f "$build/build.ninja" ] || [ "$#" -gt 0 ] || "$origin_changed" ||
   ! grep -qx "ZANDREL_WERROR:BOOL=$werror" "$build/CMakeCache.txt"; then
  say "configuring the native build in ${build#"$here"/} (CMake, about 10 s)"
  cmake -S "$here/native" -B "$build" -G Ninja "${settings[@]}" "$@" >/dev/null
fi

jobs=()
[ -n "${ZANDREL_BUILD_JOBS:-}" ] && jobs=(-j "$ZANDREL_BUILD_JOBS")
[ -f "$build/ZANDREL" ] || say "building ${build#"$here"/} (the first build takes a few minutes)"
NINJA_STATUS="${NINJA_STATUS:-[%f/%t %p] }" ninja -C "$build" "${jobs[@]}"
