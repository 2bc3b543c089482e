#!/usr/bin/env bash
# Builds the front end into dist/, then the native side into build/native.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_type="${ZANDREL_BUILD_TYPE:-RelWithDebInfo}"

(cd "$here/ui" && npm run --silent build)
cmake -S "$here/native" -B "$here/build/native" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "$@" >/dev/null
ninja -C "$here/build/native"
