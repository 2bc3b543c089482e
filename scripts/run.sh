#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
exec "$here/build/native/ZANDREL" "$@"
