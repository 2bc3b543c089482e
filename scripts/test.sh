#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test suite. Ends with one line
# "tests: N passed, N failed" (followed by ", N skipped" when single tests were skipped) and a
# non-zero status when anything failed; a suite that could not run counts as failed.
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
skipped=0
status=0
# count NAME PASSED FAILED SKIPPED EXIT: a suite that ended badly without a failed test, or that
# ran no test at all, counts as one failure: a suite that could not run is never a pass.
count() {
  local note=""
  [ "$4" -gt 0 ] && note=", $4 skipped"
  echo "== $1: $2 passed, $3 failed$note (exit $5)"
  passed=$((passed + $2))
  failed=$((failed + $3))
  skipped=$((skipped + $4))
  if [ "$5" -ne 0 ] && [ "$3" -eq 0 ]; then failed=$((failed + 1)); fi
  if [ $(($2 + $3 + $4)) -eq 0 ]; then
    echo "== $1: no test ran (its messages are above in build/test-logs/$1.log)"
    [ "$5" -eq 0 ] && failed=$((failed + 1))
    status=1
  fi
  [ "$5" -ne 0 ] && status=1
  return 0
}

# Native unit tests (GoogleTest through CTest), inside a private Secret Service.
echo "== native unit tests"
(cd build/native && ../../scripts/with-test-keyring.sh ctest --output-on-failure -j"$(nproc)" -L unit) 2>&1 | tee "$logs/native.log"
rc=${PIPESTATUS[0]}
total=$(grep -oE 'tests failed out of [0-9]+' "$logs/native.log" | grep -oE '[0-9]+$' | tail -1)
bad=$(grep -oE '[0-9]+ tests failed' "$logs/native.log" | grep -oE '^[0-9]+' | tail -1)
# A skipped test (GTEST_SKIP) is listed once at the end: "NN - Suite.Name (Skipped)".
skip=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$logs/native.log")
count native $(( ${total:-0} - ${bad:-0} - skip )) "${bad:-0}" "$skip" "$rc"

# Front-end unit tests.
echo "== front-end tests"
(cd ui && npx vitest run --reporter=default) 2>&1 | tee "$logs/ui.log"
rc=${PIPESTATUS[0]}
# "Tests  N failed | N passed | N skipped | N todo (N)"
tests_line="$(sed 's/\x1b\[[0-9;]*m//g' "$logs/ui.log" | grep -E '^ +Tests ' | tail -1)"
figure() { local n; n="$(grep -oE "[0-9]+ $1" <<<"$tests_line" | grep -oE '^[0-9]+' | head -1)"; echo "${n:-0}"; }
count ui "$(figure passed)" "$(figure failed)" "$(( $(figure skipped) + $(figure todo) ))" "$rc"

# Black-box and end-to-end tests (node's test runner): the headless driver, the real window.
echo "== end-to-end tests"
node --test --test-concurrency=2 tests/ 2>&1 | tee "$logs/e2e.log"
rc=${PIPESTATUS[0]}
figure() { grep -E "^# $1 [0-9]+$" "$logs/e2e.log" | grep -oE '[0-9]+' | tail -1; }
ok="$(figure pass)"; bad="$(figure fail)"; cancelled="$(figure cancelled)"; skip="$(figure skipped)"; todo="$(figure todo)"
count e2e "${ok:-0}" "$(( ${bad:-0} + ${cancelled:-0} ))" "$(( ${skip:-0} + ${todo:-0} ))" "$rc"

# Nothing may be left in the temporary folder.
echo "== temporary folder"
left="$(find "$run_tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)"
if [ -n "$left" ]; then
  echo "left behind in the temporary folder by the tests:"
  printf '%s\n' "$left" | sed 's/^/  /'
  count temporary-folder 0 1 0 1
else
  echo "nothing left behind"
fi

summary="tests: $passed passed, $failed failed"
[ "$skipped" -gt 0 ] && summary+=", $skipped skipped"
echo "$summary"
exit $status
}
main "$@"
