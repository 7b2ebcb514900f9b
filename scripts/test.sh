#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test: the web interface's
# unit tests, the C++ tests, the core's tests again under AddressSanitizer and UBSan, and the
# end-to-end tests of the real window under Xvfb.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
failed=0
passed_total=0
failed_total=0

step() { echo; echo "=== $*"; }

count_ctest() {
  # "100% tests passed, 0 tests failed out of 12"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
  [ -n "$line" ] || return 0
  local bad total
  bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  total=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')
  passed_total=$((passed_total + total - bad))
  failed_total=$((failed_total + bad))
}

set -e
step "dependencies"
"$here/scripts/install-deps.sh"
set +e

step "web interface: unit tests"
if [ -f "$here/ui/package.json" ]; then
  mkdir -p "$here/build"
  (cd "$here/ui" && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm test) 2>&1 | tee "$here/build/vitest.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || failed=1
  # "Tests  207 passed (207)" or "Tests  2 failed | 205 passed (207)"
  summary=$(sed 's/\x1b\[[0-9;]*m//g' "$here/build/vitest.log" | grep -E '^ *Tests +' | tail -n 1)
  ui_passed=$(echo "$summary" | grep -oE '[0-9]+ passed' | grep -oE '[0-9]+' || true)
  ui_failed=$(echo "$summary" | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+' || true)
  passed_total=$((passed_total + ${ui_passed:-0}))
  failed_total=$((failed_total + ${ui_failed:-0}))
fi

step "build"
"$here/scripts/build.sh" "$here/build" || { echo "build failed"; exit 1; }

step "C++ tests"
ctest --test-dir "$here/build" --output-on-failure -j "$jobs" -LE e2e 2>&1 | tee "$here/build/ctest.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || failed=1
count_ctest "$here/build/ctest.log"

step "core tests under AddressSanitizer and UBSan"
if cmake -S "$here" -B "$here/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORIN_SANITIZE=ON \
    -DVORIN_CORE_ONLY=ON -DVORIN_WERROR="$([ "${CI:-}" = true ] && echo ON || echo OFF)" &&
  ninja -C "$here/build-asan"; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs" -LE 'e2e|integration' 2>&1 |
    tee "$here/build-asan/ctest.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || failed=1
  count_ctest "$here/build-asan/ctest.log"
else
  failed=1
fi

if [ -x "$here/e2e/run.sh" ]; then
  step "end-to-end tests"
  "$here/e2e/run.sh" "$here/build" || failed=1
fi

if [ -x "$here/e2e/update_build.sh" ]; then
  # A build of its own whose GitHub host and update endpoint are loopback servers.
  step "end-to-end tests of the update buttons"
  "$here/e2e/update_build.sh" "$here" "$here/build-update-e2e" || failed=1
fi

echo
echo "tests: ${passed_total} passed, ${failed_total} failed"
exit "$failed"
