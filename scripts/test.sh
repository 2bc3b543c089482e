#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test suite. Ends with one line
# "tests: N passed, N failed" and a non-zero status when anything failed.
set -uo pipefail
# The whole script is read before it runs: editing the file (a pull) while it waits for the
# program or the tests cannot change what the running copy does next.
main() {
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
logs="$here/build/test-logs"

bash scripts/setup.sh || { echo "setup failed"; exit 1; }
# CI's build treats a compiler warning as an error, so that the build stays without warnings.
if [ "${CI:-}" = true ]; then export ZANDREL_WERROR="${ZANDREL_WERROR:-1}"; fi
bash scripts/build.sh || { echo "build failed"; exit 1; }
mkdir -p "$logs"

# The tests get a temporary folder of their own: whatever a test or a helper leaves in it is
# reported at the end as a failure, and removed.
# Like /tmp, anyone may make folders in it: tests that run a part as the user nobody need that.
run_tmp="$(mktemp -d "${TMPDIR:-/tmp}/zandrel-test-run-XXXXXX")"
chmod 1777 "$run_tmp"
trap 'rm -rf "$run_tmp"' EXIT
export TMPDIR="$run_tmp"

passed=0
failed=0
status=0
count() {  # count NAME PASSED FAILED EXIT
  echo "== $1: $2 passed, $3 failed (exit $4)"
  passed=$((passed + $2))
  failed=$((failed + $3))
  if [ "$4" -ne 0 ] && [ "$3" -eq 0 ]; then failed=$((failed + 1)); fi
  [ "$4" -ne 0 ] && status=1
  return 0
}

# Native unit tests (GoogleTest through CTest), inside a private Secret Service.
echo "== native unit tests"
(cd build/native && ../../scripts/with-test-keyring.sh ctest --output-on-failure -j"$(nproc)" -L unit) 2>&1 | tee "$logs/native.log"
rc=${PIPESTATUS[0]}
total=$(grep -oE 'tests failed out of [0-9]+' "$logs/native.log" | grep -oE '[0-9]+$' | tail -1)
bad=$(grep -oE '[0-9]+ tests failed' "$logs/native.log" | grep -oE '^[0-9]+' | tail -1)
count native $(( ${total:-0} - ${bad:-0} )) "${bad:-0}" "$rc"

# Front-end unit tests.
echo "== front-end tests"
(cd ui && npx vitest run --reporter=default) 2>&1 | tee "$logs/ui.log"
rc=${PIPESTATUS[0]}
ok=$(sed 's/\x1b\[[0-9;]*m//g' "$logs/ui.log" | grep -E '^ +Tests ' | grep -oE '[0-9]+ passed' | grep -oE '[0-9]+' | tail -1)
bad=$(sed 's/\x1b\[[0-9;]*m//g' "$logs/ui.log" | grep -E '^ +Tests ' | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+' | tail -1)
count ui "${ok:-0}" "${bad:-0}" "$rc"

# Black-box and end-to-end tests (node's test runner): the headless driver, the real window.
echo "== end-to-end tests"
node --test --test-concurrency=2 tests/ 2>&1 | tee "$logs/e2e.log"
rc=${PIPESTATUS[0]}
ok=$(grep -E '^# pass ' "$logs/e2e.log" | grep -oE '[0-9]+' | tail -1)
bad=$(grep -E '^# fail ' "$logs/e2e.log" | grep -oE '[0-9]+' | tail -1)
count e2e "${ok:-0}" "${bad:-0}" "$rc"

# Nothing may be left in the temporary folder.
echo "== temporary folder"
left="$(find "$run_tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)"
if [ -n "$left" ]; then
  echo "left behind in the temporary folder by the tests:"
  printf '%s\n' "$left" | sed 's/^/  /'
  count temporary-folder 0 1 1
else
  echo "nothing left behind"
fi

echo "tests: $passed passed, $failed failed"
exit $status
}
main "$@"
